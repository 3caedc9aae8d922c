#include "identify.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "file_hash.h"
#include "keyed_symbols.h"
#include "short_code.h"
#include "trace_read.h"

namespace zor::issuing {

namespace {

struct book_reading {
    ledger::book book;
    engine::trace_reading reading;
};

// A stored master record the engine cannot parse is damage of the ledger, not of the suspect.
engine::trace_master master_of(const ledger::issuance_ledger& ledger, const ledger::book& b) {
    try {
        return engine::parse_trace_master(*b.master_info);
    } catch (const engine::processing_failure& e) {
        throw ledger::ledger_failure(
            ledger::failure_kind::damaged,
            fmt::format("발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: {} ({})",
                        ledger.path().string(), e.what()));
    }
}

std::vector<book_reading> read_books(ledger::issuance_ledger& ledger, const std::filesystem::path& suspect) {
    std::vector<book_reading> out;
    for (ledger::book& b : ledger.books()) {
        if (!b.master_info || b.master_info->empty()) continue;
        engine::trace_reading r = engine::read_trace(suspect, master_of(ledger, b));
        out.push_back({std::move(b), std::move(r)});
    }
    // An empty ledger still answers the suspect's own faults with the engine's messages.
    if (out.empty()) engine::read_trace(suspect, engine::trace_master{});
    return out;
}

// The weak layer's copy IDs in Info, XMP and the short codes (each checked by its own CRC or form).
std::set<uint64_t> weak_ids(const engine::trace_reading& r) {
    std::set<uint64_t> ids;
    for (const std::string* hex : {&r.info_copy, &r.xmp_copy})
        if (auto id = ledger::copy_id::from_hex(*hex)) ids.insert(id->value);
    for (const std::string& code : r.codes)
        if (auto id = ledger::decode_short_code(code)) ids.insert(id->value);
    return ids;
}

copy_layers layers_of(const engine::trace_reading& r, const ledger::copy_record& copy,
                      const engine::symbol_source& symbol) {
    copy_layers l;
    const std::string hex = copy.id.hex();
    l.document_id = engine::copy_id_of_document_id(r.document_id, symbol) == copy.id.value;
    l.info = r.info_copy == hex;
    l.xmp = r.xmp_copy == hex;
    l.short_code = std::any_of(r.codes.begin(), r.codes.end(),
                               [&](const std::string& c) { return ledger::decode_short_code(c) == copy.id; });
    return l;
}

void note_evidence(identify_evidence& e, const engine::trace_reading& r, const ledger::book& b,
                   const ledger::copy_record& copy) {
    e.pages_matched = int(r.pages.size());
    e.master_pages = 0;
    try {
        e.master_pages = nlohmann::json::parse(copy.settings_json).value("content_pages", 0);
    } catch (const nlohmann::json::exception&) {
    }
    std::set<int> shown;
    int last = -1;
    for (const auto& p : r.pages) {
        shown.insert(p.master_page);
        if (p.master_page < last) e.pages_reordered = true;
        last = p.master_page;
    }
    e.pages_missing = e.master_pages > 0 && int(shown.size()) < e.master_pages;
    bool had_legal = true;
    try {
        had_legal = nlohmann::json::parse(copy.settings_json).value("add_legal", true);
    } catch (const nlohmann::json::exception&) {
    }
    e.legal_pages_missing = had_legal && r.suspect_pages - int(r.pages.size()) < 2;
    e.metadata_stripped = r.info_copy.empty() && r.xmp_copy.empty();
    (void)b;
}

bool any_layer(const engine::trace_term&) { return true; }
bool mark_layer(const engine::trace_term& t) { return !engine::text_layer_term(t); }

ledger::verdict judge_terms(const std::vector<engine::trace_term>& terms, std::size_t candidates, std::size_t readings,
                            bool (*layer)(const engine::trace_term&)) {
    std::vector<ledger::soft_symbol> read;
    std::vector<std::int8_t> expected;
    read.reserve(terms.size());
    expected.reserve(terms.size());
    for (const auto& t : terms) {
        if (!layer(t)) continue;
        read.push_back({t.y, t.w});
        expected.push_back(std::int8_t(t.x));
    }
    return ledger::judge(read, expected, candidates, readings);
}

// Each matched page of the suspect, with the named copies' scores on it alone, by layer.
void note_pages(identify_evidence& e, const engine::trace_reading& r, const std::vector<identified_copy>& named,
                const ledger::symbol_key& key) {
    std::vector<engine::symbol_source> symbols;
    for (const identified_copy& c : named) symbols.push_back(ledger::symbol_function(key, c.record.id));
    for (const engine::trace_page& page : r.pages) {
        identify_evidence::page p;
        p.suspect_page = page.suspect_page + 1;
        p.master_page = page.master_page + 1;
        engine::trace_reading one;
        one.pages.push_back(page);
        for (size_t k = 0; k < named.size(); ++k) {
            const std::vector<engine::trace_term> terms = engine::trace_terms(one, symbols[k]);
            identify_evidence::page_copy pc;
            pc.copy_id = named[k].record.id.hex();
            pc.mark_score = judge_terms(terms, 1, 1, mark_layer).z;
            pc.text_score = judge_terms(terms, 1, 1, engine::text_layer_term).z;
            pc.mark = pc.mark_score >= PAGE_LAYER_SCORE;
            pc.text = pc.text_score >= PAGE_LAYER_SCORE;
            p.copies.push_back(std::move(pc));
        }
        e.pages.push_back(std::move(p));
    }
}

}  // namespace

identification identify(ledger::issuance_ledger& ledger, const std::filesystem::path& suspect) {
    identification out;
    std::vector<book_reading> books = read_books(ledger, suspect);
    // Only after the engine has opened it: the suspect is then a regular file (never a pipe to block on).
    const std::optional<ledger::copy_record> exact = ledger.find_by_output(ledger::sha256_file(suspect));
    const std::size_t candidates = std::max<std::size_t>(1, ledger.copy_count());
    std::size_t readings = 0;
    for (const auto& b : books) readings += b.reading.pages.empty() ? 0 : 1;
    readings = std::max<std::size_t>(1, readings);

    const ledger::symbol_key key(ledger.secret());
    std::set<uint64_t> named, weak;
    const book_reading* evidence_book = nullptr;
    for (const book_reading& b : books) {
        const bool exact_here = exact && exact->source_sha256 == b.book.source_sha256;
        if (b.reading.pages.empty() && !exact_here) continue;
        if (!evidence_book || b.reading.pages.size() > evidence_book->reading.pages.size()) evidence_book = &b;
        out.evidence.suspect_pages = b.reading.suspect_pages;
        for (uint64_t id : weak_ids(b.reading)) weak.insert(id);
        // The document ID counts only with its keyed check, which no one without the secret can make.
        if (const auto claimed = engine::claimed_copy_id(b.reading.document_id))
            if (engine::copy_id_of_document_id(b.reading.document_id, ledger::symbol_function(key, {*claimed})) == claimed)
                weak.insert(*claimed);
        for (ledger::copy_record& copy : ledger.copies_of_source(b.book.source_sha256)) {
            const engine::symbol_source symbol = ledger::symbol_function(key, copy.id);
            const std::vector<engine::trace_term> terms = engine::trace_terms(b.reading, symbol);
            // The mark's and the text's symbols together make the claim (one score, one bound);
            // each layer alone, under the same bound, says which layers would have made it too.
            ledger::verdict v = judge_terms(terms, candidates, readings, any_layer);
            const bool exact_copy = exact_here && exact->id == copy.id;
            if (!v.claimed && !exact_copy) continue;
            identified_copy c;
            c.layers = layers_of(b.reading, copy, symbol);
            c.layers.geometry = judge_terms(terms, candidates, readings, mark_layer).claimed;
            c.layers.text = judge_terms(terms, candidates, readings, engine::text_layer_term).claimed;
            c.layers.exact_file = exact_copy;
            c.verdict = v;
            c.pages_matched = b.reading.pages.size();
            c.record = std::move(copy);
            named.insert(c.record.id.value);
            out.copies.push_back(std::move(c));
        }
    }
    std::sort(out.copies.begin(), out.copies.end(),
              [](const identified_copy& a, const identified_copy& b) { return a.verdict.z > b.verdict.z; });

    identify_evidence& e = out.evidence;
    if (evidence_book && !out.copies.empty()) {
        note_evidence(e, evidence_book->reading, evidence_book->book, out.copies.front().record);
        note_pages(e, evidence_book->reading, out.copies, key);
        const bool marked = std::any_of(evidence_book->reading.pages.begin(), evidence_book->reading.pages.end(),
                                        [](const engine::trace_page& p) { return !p.tiles.empty(); });
        e.stamp_removed = !marked && std::any_of(out.copies.begin(), out.copies.end(),
                                                 [](const identified_copy& c) { return c.layers.text; });
    }
    else if (!books.empty())
        e.suspect_pages = books.front().reading.suspect_pages;
    for (uint64_t id : weak) {
        e.weak_copy_ids.push_back(ledger::copy_id{id}.hex());
        if (!named.count(id)) e.weak_layer_disagrees = true;
    }
    const auto any = [&](bool copy_layers::*layer) {
        return std::any_of(out.copies.begin(), out.copies.end(), [&](const identified_copy& c) { return c.layers.*layer; });
    };
    const std::pair<const char*, bool copy_layers::*> layer_names[] = {
        {"exact_file", &copy_layers::exact_file}, {"document_id", &copy_layers::document_id},
        {"info", &copy_layers::info},             {"xmp", &copy_layers::xmp},
        {"short_code", &copy_layers::short_code}, {"geometry", &copy_layers::geometry},
        {"text", &copy_layers::text}};
    for (const auto& [name, layer] : layer_names)
        if (any(layer)) e.layers_found.push_back(name);
    return out;
}

nlohmann::ordered_json issued_copy_object(const ledger::copy_record& copy) {
    return {{"copy_id", copy.id.hex()},          {"short_code", ledger::short_code(copy.id)},
            {"buyer", copy.buyer},               {"order", copy.order},
            {"issued", copy.issued},             {"issued_at", copy.issued_at},
            {"source", copy.source_name},        {"source_sha256", copy.source_sha256},
            {"output_name", copy.output_name},   {"output_sha256", copy.output_sha256}};
}

std::string identification_json(const identification& result, int indent) {
    return identification_object(result).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json identification_object(const identification& result) {
    nlohmann::ordered_json j;
    j["identified"] = result.identified();
    j["copies"] = nlohmann::ordered_json::array();
    for (const identified_copy& c : result.copies) {
        nlohmann::ordered_json copy;
        copy["copy_id"] = c.record.id.hex();
        copy["buyer"] = c.record.buyer;
        copy["order"] = c.record.order;
        copy["issued"] = c.record.issued;
        copy["issued_at"] = c.record.issued_at;
        copy["source"] = c.record.source_name;
        copy["score"] = c.verdict.z;
        copy["false_match_bound"] = c.verdict.false_match_bound;
        copy["pages_matched"] = c.pages_matched;
        copy["effective_symbols"] = c.verdict.effective_symbols;
        copy["layers"] = {{"exact_file", c.layers.exact_file}, {"document_id", c.layers.document_id},
                          {"info", c.layers.info},             {"xmp", c.layers.xmp},
                          {"short_code", c.layers.short_code}, {"geometry", c.layers.geometry},
                          {"text", c.layers.text}};
        j["copies"].push_back(std::move(copy));
    }
    const identify_evidence& e = result.evidence;
    j["evidence"] = {{"suspect_pages", e.suspect_pages},
                     {"pages_matched", e.pages_matched},
                     {"master_pages", e.master_pages},
                     {"legal_pages_missing", e.legal_pages_missing},
                     {"metadata_stripped", e.metadata_stripped},
                     {"pages_missing", e.pages_missing},
                     {"pages_reordered", e.pages_reordered},
                     {"layers_found", e.layers_found},
                     {"weak_layer_copy_ids", e.weak_copy_ids},
                     {"weak_layer_disagrees", e.weak_layer_disagrees},
                     {"stamp_removed", e.stamp_removed}};
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const identify_evidence::page& p : e.pages) {
        nlohmann::ordered_json copies = nlohmann::ordered_json::array();
        for (const identify_evidence::page_copy& c : p.copies) {
            nlohmann::ordered_json layers = nlohmann::ordered_json::array();
            if (c.mark) layers.push_back("geometry");
            if (c.text) layers.push_back("text");
            copies.push_back({{"copy_id", c.copy_id}, {"geometry_score", c.mark_score}, {"text_score", c.text_score},
                              {"layers", layers}});
        }
        pages.push_back({{"suspect_page", p.suspect_page}, {"master_page", p.master_page}, {"copies", copies}});
    }
    j["evidence"]["pages"] = std::move(pages);
    return j;
}

}  // namespace zor::issuing
