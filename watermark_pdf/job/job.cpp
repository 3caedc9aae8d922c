/*
 * Turns a front end's request into a complete plan and runs it. plan_job resolves the source path,
 * refuses a missing file or a wrong extension, then names the output and fills the settings from
 * the request, the shared defaults and the policy. run_plan hands that plan to process_pdf and
 * turns its failure into a job_failure that carries the source; run_job is the two in a row. How
 * the front ends differ comes from the job_policy passed in.
 */
#include "job.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "job_inputs.h"
#include "platform.h"
#include "utf8.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

// A text value with its default: missing, or empty where the policy says empty means missing,
// takes the default.
std::string value_or_default(const std::optional<std::string>& value, std::string_view fallback,
                             const job_policy& policy) {
    // Nothing is trimmed here: " " counts as a given value under every policy.
    if (!value || (policy.empty_is_missing && value->empty())) return std::string(fallback);
    return *value;
}

// The order of trimming and defaulting shows only for a text of blanks: trimmed first, " " becomes
// empty and takes the default; defaulted first, it counts as given and is then trimmed to "".
std::string mark_of(const std::optional<std::string>& text, const job_policy& policy) {
    if (policy.trim_before_default) {
        std::string mark = trim_white_space(text.value_or(std::string(DEFAULT_MARK)));
        return mark.empty() ? std::string(DEFAULT_MARK) : mark;
    }
    return trim_white_space(value_or_default(text, DEFAULT_MARK, policy));
}

// An exact match: "EN" and " en" are not in the list.
bool is_legal_language(std::string_view lang) {
    return std::find(std::begin(LEGAL_LANGUAGES), std::end(LEGAL_LANGUAGES), lang) != std::end(LEGAL_LANGUAGES);
}

double step_of(const std::optional<double>& step, const job_policy& policy) {
    double value = step.value_or(DEFAULT_STEP);
    // Both limits must be set for either to apply. With limits of 70 and 220, a step of 50 becomes
    // 70.
    if (policy.min_step && policy.max_step) value = std::clamp(value, *policy.min_step, *policy.max_step);
    return value;
}

fs::path output_of(const job_request& request, const job_policy& policy, const fs::path& source) {
    // Where empty does not mean missing, an empty output is resolved like any other path against
    // the request's base.
    if (request.output && !(policy.empty_is_missing && request.output->empty()))
        return platform::resolve_user_path(*request.output, request.base);
    const std::string name = text::utf8_of(source.filename());
    return source.parent_path() / text::path_from_utf8(std::string(stem_of(name)) + std::string(policy.output_suffix));
}

}  // namespace

job_plan plan_job(const job_request& request, const job_policy& policy) {
    job_plan plan;
    plan.source = platform::resolve_user_path(request.source, request.base);
    // With an error code, a path that cannot be examined is reported as missing instead of
    // throwing a filesystem_error.
    std::error_code ec;
    // A folder or a named pipe passes here; the engine refuses whatever is not a regular file
    // when it opens the source.
    if (!fs::exists(plan.source, ec))
        throw job_failure(failure_kind::source_missing, plan.source,
                          fmt::format("입력 파일 없음: {}", text::utf8_of(plan.source)));
    if (!has_pdf_extension(text::utf8_of(plan.source.filename())))
        throw job_failure(failure_kind::not_pdf, plan.source,
                          "PDF 파일만 지원합니다.");
    plan.output = output_of(request, policy, plan.source);

    watermark_settings& s = plan.settings;
    s.text = mark_of(request.text, policy);
    s.buyer = value_or_default(request.buyer, DEFAULT_BUYER, policy);
    s.order = value_or_default(request.order, DEFAULT_ORDER, policy);
    // An empty date is taken as missing whatever the policy says.
    s.issued = request.issued && !request.issued->empty() ? *request.issued : today_local_date();
    s.opacity = request.opacity.value_or(DEFAULT_OPACITY);
    s.fontsize = request.fontsize.value_or(DEFAULT_FONTSIZE);
    s.step = step_of(request.step, policy);
    s.add_legal = request.add_legal.value_or(true);
    s.legal_lang = request.legal_lang.value_or(std::string(DEFAULT_LEGAL_LANG));
    s.no_print = request.no_print.value_or(false);
    s.no_copy = request.no_copy.value_or(false);
    // Checked after the default is filled in, so only a language the request named, "" included,
    // can be unknown here.
    if (!is_legal_language(s.legal_lang)) {
        if (policy.refuse_unknown_language)
            throw job_failure(failure_kind::unknown_language, plan.source,
                              fmt::format("법률 페이지 언어는 ko, en, both 가운데 하나여야 합니다: {}", s.legal_lang));
        s.legal_lang = DEFAULT_LEGAL_LANG;
    }
    return plan;
}

job_result run_plan(job_plan plan, const job_policy& policy) {
    // The plan is moved into the result first; from here on it must be read through result.plan,
    // also in the handler below.
    job_result result{std::move(plan), {}, policy.name};
    try {
        result.info = process_pdf(result.plan.source, result.plan.output, result.plan.settings);
    } catch (const processing_failure& e) {
        throw job_failure(failure_kind::processing, result.plan.source, e.what());
    }
    return result;
}

job_result run_job(const job_request& request, const job_policy& policy) {
    return run_plan(plan_job(request, policy), policy);
}

}  // namespace zor::engine
