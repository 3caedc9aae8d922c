/*
 * Turns a watermark_pdf call into a job request, has the copy issued and words the outcome as
 * text. The small formatters supply parts of that text, and failure_answer words job failures for
 * the ledger tools as well. Failures of the job, the ledger or the source come back as "ERROR: "
 * strings; other exceptions pass to the caller.
 */
#include "watermark_tool.h"

#include <fmt/format.h>

#include "copy_permissions.h"
#include "issue_copy.h"
#include "job.h"
#include "source_check.h"

namespace zor::mcp {

// Pages 2 and 12 give "[2, 12]"; no pages give "[]".
std::string format_page_list(const std::vector<int>& pages) {
    return fmt::format("[{}]", fmt::join(pages, ", "));
}

std::string restrictions_line(const engine::process_info& info) {
    const auto forbidden = engine::restrictions_of(info.permissions);
    if (forbidden.empty()) return "";
    // The first "no" stands in the format and the others come from the separator, so two names a
    // and b read "no a, no b". The line brings its own leading line break, which lets an empty
    // result vanish from the answer.
    return fmt::format("\nrestrictions: no {} (encrypted, opens without a password)", fmt::join(forbidden, ", no "));
}

std::string failure_answer(const engine::job_failure& e) {
    using kind = engine::failure_kind;
    if (e.kind() == kind::source_missing) return fmt::format("ERROR: file not found: {}", e.source().string());
    if (e.kind() == kind::not_pdf) return "ERROR: only PDF files are supported";
    return fmt::format("ERROR: {}", e.what());
}

std::string watermark_pdf(const json& arguments, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& ledger_path) {
    // at() throws for an absent argument, so the schema's defaults must already be filled in.
    const auto text = [&](const char* name) { return arguments.at(name).get<std::string>(); };
    engine::job_request request;
    request.source = text("input_path");
    request.output = text("output_path");
    request.base = base;
    request.text = text("text");
    request.buyer = text("buyer");
    request.order = text("order");
    request.opacity = arguments.at("opacity").get<double>();
    request.fontsize = arguments.at("fontsize").get<double>();
    request.step = arguments.at("step").get<double>();
    // The tool's switch is negative and the request's field positive, hence the inversion.
    request.add_legal = !arguments.at("no_legal").get<bool>();
    request.legal_lang = text("legal_lang");
    request.no_print = arguments.at("no_print").get<bool>();
    request.no_copy = arguments.at("no_copy").get<bool>();

    issuing::issued_copy copy;
    try {
        copy = issuing::issue_copy(request, engine::MCP_POLICY, ledger_path);
    } catch (const engine::job_failure& e) {
        return failure_answer(e);
    } catch (const ledger::ledger_failure& e) {
        return fmt::format("ERROR: {}", e.what());
    } catch (const issuing::issued_copy_source& e) {
        return fmt::format("ERROR: {}", e.what());
    }
    std::string copy_line;
    // The copy's ID is given only if the issue left a record.
    if (copy.record) copy_line = "\ncopy: " + copy.record->id.hex();
    if (copy.studio_copy_source) copy_line += fmt::format("\n{}", issuing::STUDIO_COPY_WARNING_EN);
    const engine::process_info& info = copy.job.info;
    // The last two parts follow the mark directly because each starts with its own line break when
    // it is not empty. With 12 pages, 10 of them content, the second line reads "pages: 12
    // (content 10 + legal)".
    return fmt::format(
        "OK watermarked PDF\n"
        "output: {}\n"
        "pages: {} (content {} + legal)\n"
        "legal_pages: {}\n"
        "mark: {}{}{}",
        info.output, info.pages, info.content_pages, format_page_list(info.legal_pages_1based), *request.text,
        restrictions_line(info), copy_line);
}

}  // namespace zor::mcp
