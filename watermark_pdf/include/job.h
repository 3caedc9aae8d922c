// One watermark job as the front ends describe it, and the one place its defaults and rules live.
//
// A front end (the command-line tool, the web service, the MCP tool) fills a job_request with what
// it received, leaving out what it was not given, and hands it with its policy to the issuing
// layer's door (issuing/issue_copy.h), which plans it here and runs it, traced or plain. plan_job
// applies the defaults and the front end's rules and validates; run_plan runs process_pdf and
// returns what was done. The front end keeps only its transport and its own messages:
// job_failure's kind() tells it which of its messages to show, and what() carries the job layer's
// or the engine's own words for every other kind.
//
// A new front end gets a policy of its own here (or uses one of the three); a new kind of job
// (a batch of licensees, a traced copy) builds on plan_job and the phases of process_pdf, and
// records job_result, which holds everything a ledger row needs.
//
// Threads: plan_job, run_plan and run_job may be called from any number of threads at once (the
// web service runs a job on each of its request threads). Each call works on its own request,
// plan and MuPDF context; what calls share is the engine's pool of threads (writer/work_pool.h),
// which takes their compressions and page readings in turn, and today's date, read under a lock.
// A call blocks its thread until the job is done, and a busy pool only slows it down.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace zor::engine {

// Defaults shared by every front end.
inline constexpr std::string_view DEFAULT_BUYER = "LICENSED USER";
inline constexpr std::string_view DEFAULT_ORDER = "N/A";
inline constexpr double DEFAULT_OPACITY = 0.1;
inline constexpr int DEFAULT_FONTSIZE = 26;  // points; whole numbers, as the MCP tool's schema lists them
inline constexpr int DEFAULT_STEP = 110;     // points
inline constexpr std::string_view DEFAULT_LEGAL_LANG = "ko";
// The languages of the legal pages a job can ask for by name.
inline constexpr std::string_view LEGAL_LANGUAGES[] = {"ko", "en", "both"};

// How a front end's inputs become a job, where the front ends' contracts differ.
struct job_policy {
    std::string_view name;  // the front end, as a ledger would record it: "cli", "web", "mcp"
    // The ending of the default output name, after the source's stem, beside the source.
    std::string_view output_suffix;
    // An empty text value (mark, buyer, order, output path) counts as not given and takes its
    // default; otherwise an empty value stays empty (an empty output path is then resolved).
    bool empty_is_missing;
    // The mark is trimmed of white space before its default applies (so blanks only become the
    // default mark); otherwise the default applies first and the result is trimmed (blanks only
    // become an empty mark).
    bool trim_before_default;
    // A legal-page language outside LEGAL_LANGUAGES is refused (failure_kind::unknown_language);
    // otherwise it becomes DEFAULT_LEGAL_LANG.
    bool refuse_unknown_language;
    // The tile spacing is limited to [min_step, max_step] when both are set.
    std::optional<double> min_step, max_step;
};

// watermark_pdf on its command line: "_watermarked.pdf"; empty values stay; trims, then defaults;
// an unknown language is refused (the parser refuses it first, with its usage message).
inline constexpr job_policy CLI_POLICY{"cli", "_watermarked.pdf", false, true, true, std::nullopt, std::nullopt};
// The browser page's form: "_ZOR_watermarked.pdf"; empty fields take defaults; defaults, then
// trims; unknown languages become Korean; the step is limited to [70, 220].
inline constexpr job_policy WEB_POLICY{"web", "_ZOR_watermarked.pdf", true, false, false, 70.0, 220.0};
// The MCP watermark tool: as the web page, but the step is used as given.
inline constexpr job_policy MCP_POLICY{"mcp", "_ZOR_watermarked.pdf", true, false, false, std::nullopt, std::nullopt};

// A job as a front end received it: every field but the source may be missing.
struct job_request {
    std::string source;                 // UTF-8 path as given: "~" expanded, made absolute against base
    std::optional<std::string> output;  // likewise; missing: the source's stem + the policy's suffix beside it
    std::filesystem::path base;         // where relative paths start (the CLI's working folder, the bundle)
    std::optional<std::string> text;    // the mark
    std::optional<std::string> buyer;
    std::optional<std::string> order;
    std::optional<std::string> issued;  // missing or empty: today's local date, "YYYY-MM-DD"
    std::optional<double> opacity;
    std::optional<double> fontsize;
    std::optional<double> step;
    std::optional<bool> add_legal;
    std::optional<std::string> legal_lang;
    // Restrictions added to the source's own (kept whatever these say); missing: none added.
    std::optional<bool> no_print;
    std::optional<bool> no_copy;
};

// A job with its defaults and rules applied: what process_pdf is asked to do.
struct job_plan {
    std::filesystem::path source;  // resolved, checked to exist with a ".pdf" extension
    std::filesystem::path output;  // resolved
    watermark_settings settings;
};

// A finished job: the plan it carried out, the engine's report, and the front end's policy name.
// This is what the issuance ledger records for each copy.
struct job_result {
    job_plan plan;
    process_info info;
    std::string_view front_end;
};

// What a job_failure is, so that a front end picks its own message without reading the text.
enum class failure_kind {
    source_missing,    // nothing at the source path
    not_pdf,           // the source's extension is not ".pdf" in any letter case
    unknown_language,  // refused by the policy
    processing,        // the engine failed; what() says why
};

// A refusal of the job layer or a failure of the engine. kind() picks the front end's message;
// what() is the job layer's or the engine's message for the user, in Korean ("입력 파일 없음:
// {source}", "PDF 파일만 지원합니다.", the engine's own words). The path is the resolved source.
class job_failure : public processing_failure {
public:
    job_failure(failure_kind kind, std::filesystem::path source, const std::string& message)
        : processing_failure(message), kind_(kind), source_(std::move(source)) {}
    failure_kind kind() const { return kind_; }
    const std::filesystem::path& source() const { return source_; }

private:
    failure_kind kind_;
    std::filesystem::path source_;
};

// Applies the defaults and the policy's rules, resolves and checks the paths. Throws job_failure
// for a missing or non-PDF source and a refused language; zor::platform::platform_error when "~"
// is used and there is no home directory. Writes nothing.
job_plan plan_job(const job_request& request, const job_policy& policy);

// process_pdf on a plan (one from plan_job, perhaps with a copy's trace added). Throws job_failure
// of kind processing carrying the engine's message when the engine fails.
job_result run_plan(job_plan plan, const job_policy& policy);

// plan_job, then run_plan. Throws as each of them does.
job_result run_job(const job_request& request, const job_policy& policy);

}  // namespace zor::engine
