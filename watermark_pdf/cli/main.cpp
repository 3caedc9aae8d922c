// watermark_pdf: stamps one PDF file named on the command line and inserts the legal pages; with a
// ledger (--ledger or ZOR_WM_LEDGER) the copy is traced and recorded. --identify names the copy
// behind a suspect file from the ledger.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "batch.h"
#include "buyer_list.h"
#include "engine.h"
#include "identification_text.h"
#include "identify.h"
#include "issue_copy.h"
#include "job.h"
#include "ledger_access.h"
#include "platform.h"
#include "source_check.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using zor::engine::DEFAULT_MARK;

// What the command line gave; an option not given leaves its field missing, and the job layer
// puts the default in its place.
struct arguments {
    std::string input;
    std::optional<std::string> output, text, buyer, order, issued, legal_lang, buyers;
    std::optional<double> opacity, fontsize, step;
    bool no_legal = false, no_print = false, no_copy = false;
    std::optional<std::string> ledger, identify;
    bool json = false;
};

std::vector<std::string> legal_language_choices() {
    return {std::begin(zor::engine::LEGAL_LANGUAGES), std::end(zor::engine::LEGAL_LANGUAGES)};
}

// Infinite and not-a-number values would make the stamp's grid unbounded or empty.
const CLI::Validator finite_number(
    [](std::string& value) -> std::string {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) return {};  // not a number: CLI11's own conversion reports it
        // strtod gives infinity for "inf" and for values beyond the double range, such as 1e999.
        return std::isfinite(v) ? std::string{} : fmt::format("유한한 숫자여야 합니다: {}", value);
    },
    "");

// The options that take a value. "--buyer=" is an empty value, but the parser reads it as a missing
// one and takes the next argument instead; spelt as two arguments it stays empty.
constexpr const char* VALUE_OPTIONS[] = {"--output", "--text", "--buyer", "--order", "--issued",
                                         "--opacity", "--fontsize", "--step", "--legal-lang",
                                         "--buyers", "--ledger", "--identify"};

// The arguments after the program's name, in the reverse order the parser consumes them.
std::vector<std::string> parser_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") options_end = true;
        bool empty_value = false;
        if (!options_end && arg.size() > 1 && arg.back() == '=') {
            for (const char* name : VALUE_OPTIONS) empty_value = empty_value || arg == std::string(name) + "=";
        }
        if (empty_value) {
            args.push_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else {
            args.push_back(std::move(arg));
        }
    }
    return {args.rbegin(), args.rend()};
}

// Whether the command asks to identify a suspect (then no source is needed).
bool asks_identify(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--identify" || arg.starts_with("--identify=")) return true;
    }
    return false;
}

// The options, each bound to its field of `a`; the source is required unless a suspect is
// identified instead.
void add_options(CLI::App& app, arguments& a, bool identifying) {
    // An option given twice takes its last value, as people retyping a command line expect.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* input = app.add_option("input", a.input, "원본 PDF 경로");
    if (!identifying) input->required();
    app.add_option("-o,--output", a.output, "출력 PDF (--buyers와 함께: 사본 폴더)");
    app.add_option("--buyers", a.buyers, "구매자 목록 CSV: 행마다 사본 한 부 (열: buyer, order, issued, legal_lang, text)");
    app.add_option("--text", a.text, fmt::format("사선 워터마크 문구 (기본: \"{}\")", DEFAULT_MARK));
    app.add_option("--buyer", a.buyer, "구매자/수신자 표기");
    app.add_option("--order", a.order, "주문·식별번호");
    app.add_option("--issued", a.issued, "발급일 YYYY-MM-DD");
    app.add_option("--opacity", a.opacity, "사선 워터마크 불투명도 (기본 0.10)")->check(finite_number);
    app.add_option("--fontsize", a.fontsize, "사선 워터마크 글자 크기 (기본 26, 전체 채움용)")->check(finite_number);
    app.add_option("--step", a.step, "사선 간격 (기본 110, 작을수록 촘촘·페이지 전체 채움)")->check(finite_number);
    app.add_flag("--no-legal", a.no_legal, "법률 전용 페이지 생략");
    app.add_flag("--no-print", a.no_print, "인쇄 금지 (원본의 제한은 언제나 유지)");
    app.add_flag("--no-copy", a.no_copy, "복사 금지: 글자와 그림을 복사할 수 없게 (원본의 제한은 언제나 유지)");
    app.add_option("--legal-lang", a.legal_lang)->check(CLI::IsMember(legal_language_choices()));
    app.add_option("--ledger", a.ledger, "발급 기록 파일 (기본: ZOR_WM_LEDGER); 주면 사본마다 추적 표시와 기록");
    auto* identify_option = app.add_option("--identify", a.identify, "유출본 PDF: 발급 기록에서 사본을 찾습니다");
    app.add_flag("--json", a.json, "--identify의 결과를 JSON으로")->needs(identify_option);
    input->excludes(identify_option);
}

// A command line the parser refuses: the usage, then why, on standard error; status 2.
int usage_error(const CLI::App& app, const std::string& why) {
    std::cerr << CLI::Formatter().make_usage(&app, app.get_name()) << why << "\n";
    return 2;
}

// Parses the command line into the options' fields; nullopt when the command is to run, else the
// status to end with (help asked for, or the command line refused).
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(parser_arguments(argc, argv));
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }
    return std::nullopt;
}

// The ledger named on the command line, else by ZOR_WM_LEDGER (empty: none).
std::optional<zor::issuing::ledger_location> ledger_of(const arguments& a) {
    std::optional<std::string> given = a.ledger;
    if (!given) given = zor::platform::get_env("ZOR_WM_LEDGER");
    if (!given || given->empty()) return std::nullopt;
    return zor::platform::resolve_user_path(*given, fs::current_path());
}

// The job the options describe, as the job layer takes it: what was not given stays missing.
zor::engine::job_request request_of(const arguments& a) {
    zor::engine::job_request request;
    request.source = a.input;
    // A given output is resolved even when empty (the working folder, which the job then cannot
    // write over); only a missing one takes the default name.
    request.output = a.output;
    request.base = fs::current_path();
    request.text = a.text;
    request.buyer = a.buyer;
    request.order = a.order;
    request.issued = a.issued;
    request.opacity = a.opacity;
    request.fontsize = a.fontsize;
    request.step = a.step;
    request.add_legal = !a.no_legal;
    request.legal_lang = a.legal_lang;
    request.no_print = a.no_print;
    request.no_copy = a.no_copy;
    return request;
}

// --identify: the report of the copy behind the suspect, as text or JSON; status 0 when a copy is
// named, 3 when none is.
int identify_command(const arguments& a, const zor::issuing::ledger_location& ledger) {
    const fs::path suspect = zor::platform::resolve_user_path(*a.identify, fs::current_path());
    const zor::issuing::identification result = zor::issuing::identify(ledger, suspect);
    std::cout << (a.json ? zor::issuing::identification_json(result, 2) + "\n" : zor::cli::identification_text(result));
    return result.identified() ? 0 : 3;
}

// --buyers: one copy per row of the list, a line per copy as it is finished (its path, or why it
// failed), then the number made and failed. A list that cannot be used is refused before any copy.
int batch_command(const zor::engine::job_request& common, const arguments& a,
                  const std::optional<zor::issuing::ledger_location>& ledger) {
    namespace engine = zor::engine;
    const fs::path list_path = zor::platform::resolve_user_path(*a.buyers, common.base);
    const engine::buyer_list_review review = engine::review_buyer_list(engine::read_buyer_list_file(list_path));
    if (!review.problems.empty()) {
        for (const engine::buyer_list_problem& p : review.problems) std::cerr << p.message << "\n";
        std::cerr << fmt::format("구매자 목록을 쓸 수 없어 사본을 만들지 않았습니다: {}\n", list_path.string());
        return 1;
    }
    engine::batch_request request;
    request.common = common;
    request.output_dir = a.output;
    request.rows = review.rows;
    const zor::issuing::batch_issue batch = zor::issuing::prepare_batch(request, engine::CLI_POLICY, ledger);
    if (batch.studio_copy_source()) std::cerr << zor::issuing::STUDIO_COPY_WARNING << "\n";
    const engine::batch_plan& plan = batch.plan;
    size_t made = 0, failed = 0;
    zor::issuing::issue_batch(batch, [&](const engine::copy_outcome& copy) {
        const engine::job_plan& p = plan.copies[copy.index];
        if (copy.info) {
            ++made;
            std::cout << copy.info->output << std::endl;
        } else {
            ++failed;
            std::cout << fmt::format("실패: {}행 {} ({}): {}", plan.rows[copy.index], p.settings.buyer,
                                     p.output.string(), copy.error)
                      << std::endl;
        }
    });
    std::cout << fmt::format("사본 {}개 발급, {}개 실패", made, failed) << std::endl;
    return failed == 0 ? 0 : 1;
}

// One copy: the five-line summary, and its copy ID when it is recorded in a ledger.
int copy_command(const zor::engine::job_request& request, const arguments& a,
                 const std::optional<zor::issuing::ledger_location>& ledger) {
    const zor::issuing::issued_copy copy = zor::issuing::issue_copy(request, zor::engine::CLI_POLICY, ledger);
    if (copy.studio_copy_source) std::cerr << zor::issuing::STUDIO_COPY_WARNING << "\n";
    // The summary shows the mark as typed, untrimmed, and the opacity as parsed, unclamped.
    const std::string mark = a.text.value_or(std::string(DEFAULT_MARK));
    std::cout << zor::cli::cli_summary(copy.job.info, mark, copy.job.plan.settings.opacity);
    if (copy.record) std::cout << zor::cli::copy_line(copy.record->id.hex());
    return 0;
}

// The command the options ask for.
int dispatch(const CLI::App& app, const arguments& a) {
    const std::optional<zor::issuing::ledger_location> ledger = ledger_of(a);
    if (a.identify) {
        if (!ledger) return usage_error(app, "--identify needs a ledger: --ledger PATH or ZOR_WM_LEDGER");
        return identify_command(a, *ledger);
    }
    const zor::engine::job_request request = request_of(a);
    if (a.buyers) return batch_command(request, a, ledger);
    return copy_command(request, a, ledger);
}

// The one place a failure becomes the tool's message: one line on standard error, status 1.
int report_failure(const std::exception& e) {
    using kind = zor::engine::failure_kind;
    const auto* job = dynamic_cast<const zor::engine::job_failure*>(&e);
    if (job && job->kind() == kind::source_missing)
        std::cerr << "입력 파일 없음: " << job->source().string() << "\n";
    else if (job && job->kind() == kind::not_pdf)
        std::cerr << "PDF 파일만 지원합니다.\n";
    else
        std::cerr << e.what() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    zor::platform::use_utf8_console();
    arguments a;
    CLI::App app{"PDF 사선 텍스트 워터마크 + 전용 법률 페이지(2p·마지막) 삽입"};
    app.name(argc > 0 ? argv[0] : "watermark_pdf");
    add_options(app, a, asks_identify(argc, argv));
    if (const std::optional<int> status = parse(app, argc, argv)) return *status;
    try {
        return dispatch(app, a);
    } catch (const std::exception& e) {
        return report_failure(e);
    }
}
