/*
 * Turns the arguments of one tool call into a batch of copies, one per buyer, and reports the
 * outcomes as text and as JSON. The buyers array becomes checked rows, which join the shared
 * settings in a request; preparing it yields a plan, and issuing the plan yields outcomes that
 * point back into it by index. A refusal raised while reading rows or preparing ends the call with
 * an error answer before issuing starts, whereas a copy that fails during issuing gets its own
 * line beside the others.
 */
#include "batch_tool.h"

#include <fmt/format.h>

#include "batch.h"
#include "buyer_list.h"
#include "issue_copy.h"
#include "job.h"
#include "source_check.h"
#include "watermark_tool.h"

namespace zor::mcp {
namespace {

// The buyer list's refusals in the words of this front end; the list's own are in Korean for the
// person who made it.
std::string english_problem(const engine::buyer_list_problem& p, std::size_t entry) {
    using kind = engine::buyer_problem_kind;
    // The index is the zero-based array position, so the third entry is named buyers[2] although
    // its row number is 3.
    const std::string where = fmt::format("buyers[{}]", entry);
    switch (p.kind) {
        case kind::empty_buyer: return fmt::format("{}: buyer is empty", where);
        case kind::control_character:
            return fmt::format("{}: {} holds a line break or another control character", where, p.column);
        case kind::not_utf8: return fmt::format("{}: {} is not valid UTF-8", where, p.column);
        case kind::bad_legal_lang: return fmt::format("{}: legal_lang must be ko, en or both", where);
        // Kinds without a wording above keep the list's own message, whatever its language.
        default: return fmt::format("{}: {}", where, p.message);
    }
}

// The entry's string member, or nullopt when it is absent; anything but a string is refused.
std::optional<std::string> member(const json& entry, const char* name, std::size_t index, bool required) {
    const auto found = entry.find(name);
    // A JSON null counts as absent, so a required member set to null is reported as missing, not
    // as a wrong type.
    if (found == entry.end() || found->is_null()) {
        if (required) throw engine::processing_failure(fmt::format("buyers[{}]: {} is missing", index, name));
        return std::nullopt;
    }
    if (!found->is_string()) throw engine::processing_failure(fmt::format("buyers[{}]: {} must be a string", index, name));
    return found->get<std::string>();
}

// The entries as rows of a list, each checked as a row of a list is; row numbers count from 1.
std::vector<engine::buyer_row> rows_of(const json& buyers) {
    // Both size checks come before the loop, so an oversized array is refused without reading its
    // entries.
    if (buyers.empty()) throw engine::processing_failure("buyers is empty: give one entry per copy");
    if (buyers.size() > engine::MAX_BUYER_ROWS)
        throw engine::processing_failure(fmt::format("more than {} buyers", engine::MAX_BUYER_ROWS));
    std::vector<engine::buyer_row> rows;
    for (std::size_t i = 0; i < buyers.size(); ++i) {
        const json& entry = buyers[i];
        if (!entry.is_object())
            throw engine::processing_failure(fmt::format("buyers[{}]: expected an object with buyer and order", i));
        engine::buyer_row row;
        row.row = i + 1;
        // Dereferencing is valid because a required member throws instead of returning nullopt. An
        // empty string still passes here and is left to check_buyer_row.
        row.buyer = *member(entry, "buyer", i, true);
        row.order = *member(entry, "order", i, true);
        row.issued = member(entry, "issued", i, false);
        row.legal_lang = member(entry, "legal_lang", i, false);
        const auto problems = engine::check_buyer_row(row);
        // Only the first problem of the first bad entry is reported; the throw drops the rows
        // gathered so far.
        if (!problems.empty()) throw engine::processing_failure(english_problem(problems.front(), i));
        rows.push_back(std::move(row));
    }
    return rows;
}

json nullable(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

tool_result watermark_pdf_batch(const json& arguments, const std::filesystem::path& base,
                                const std::optional<std::filesystem::path>& ledger) {
    // Relies on the schema check: a missing or mistyped property throws a JSON exception that the
    // handlers below don't catch.
    const auto text = [&](const char* name) { return arguments.at(name).get<std::string>(); };
    engine::batch_request request;
    request.common.source = text("input_path");
    request.common.base = base;
    request.common.text = text("text");
    request.common.opacity = arguments.at("opacity").get<double>();
    request.common.fontsize = arguments.at("fontsize").get<double>();
    request.common.step = arguments.at("step").get<double>();
    // The argument is negative and the setting positive, so no_legal = true gives add_legal =
    // false.
    request.common.add_legal = !arguments.at("no_legal").get<bool>();
    request.common.legal_lang = text("legal_lang");
    request.common.no_print = arguments.at("no_print").get<bool>();
    request.common.no_copy = arguments.at("no_copy").get<bool>();
    request.output_dir = text("output_dir");

    // Declared outside the try block because issuing and reporting both need it afterwards.
    issuing::batch_issue batch;
    try {
        request.rows = rows_of(arguments.at("buyers"));
        batch = issuing::prepare_batch(request, engine::MCP_POLICY, ledger);
    } catch (const engine::job_failure& e) {
        return {failure_answer(e)};
    } catch (const engine::processing_failure& e) {
        return {fmt::format("ERROR: {}", e.what())};
    } catch (const issuing::issued_copy_source& e) {
        return {fmt::format("ERROR: {}", e.what())};
    }
    const std::vector<engine::copy_outcome> outcomes = issuing::issue_batch(batch);
    // A reference into batch, which must therefore outlive the loop below.
    const engine::batch_plan& plan = batch.plan;
    const bool studio_copy = batch.studio_copy_source();
    std::string answer;
    json copies = json::array();
    std::size_t made = 0;
    for (const engine::copy_outcome& c : outcomes) {
        // Buyer, order and path come from the plan, so a failed copy can still be named in full.
        const engine::job_plan& copy = plan.copies[c.index];
        if (c.info) {
            ++made;
            answer += fmt::format("OK {}\n", c.info->output);
        } else {
            answer += fmt::format("FAILED {}: {}\n", copy.settings.buyer, c.error);
        }
        // The output path is listed for failed copies too; error tells whether the copy was made.
        copies.push_back({{"buyer", copy.settings.buyer},
                          {"order", copy.settings.order},
                          {"filename", copy.output.filename().string()},
                          {"download", nullptr},
                          {"output", copy.output.string()},
                          {"error", nullable(c.error)}});
    }
    answer += fmt::format("made: {}, failed: {}", made, outcomes.size() - made);
    if (studio_copy) answer += fmt::format("\n{}", issuing::STUDIO_COPY_WARNING_EN);
    // Failed copies count as done: with three outcomes and two made, total is 3, done 3 and failed
    // 1.
    json structured = {{"total", outcomes.size()},
                       {"done", outcomes.size()},
                       {"failed", outcomes.size() - made},
                       {"copies", std::move(copies)}};
    if (studio_copy) structured["warning"] = issuing::STUDIO_COPY_WARNING_EN;
    return {answer, false, std::move(structured)};
}

}  // namespace zor::mcp
