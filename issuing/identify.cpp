#include "identify.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "file_hash.h"
#include "job.h"
#include "keyed_symbols.h"
#include "page_evidence.h"
#include "short_code.h"
#include "trace_read.h"
#include "utf8.h"

namespace zor::issuing {

namespace {

// One master record of a book, the suspect read against it, and the copies issued with it.
struct master_reading {
    const ledger::book* book = nullptr;
    std::shared_ptr<const std::string> record;
    engine::trace_master master;
    engine::trace_reading reading;
    std::vector<ledger::copy_record> copies;  // filled only for the books the suspect may come from
};

// A copy that clears the bound or is the file itself, with the master reading it was scored on.
struct named_copy {
    identified_copy copy;
    const master_reading* from = nullptr;  // null: exact, and no master of the ledger reads it
};

// A stored master record the engine cannot parse is damage of the ledger, not of the suspect.
engine::trace_master parse_master(const ledger::issuance_ledger& ledger, const std::string& record) {
    try {
        return engine::parse_trace_master(record);
    } catch (const engine::processing_failure& e) {
        throw ledger::ledger_failure(
            ledger::failure_kind::damaged,
            fmt::format("발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: {} ({})",
                        ledger.name(), e.what()));
    }
}

// Every master record of every book, parsed.
std::vector<master_reading> masters_of(const ledger::issuance_ledger& ledger, const std::vector<ledger::book>& books) {
    std::vector<master_reading> out;
    for (const ledger::book& b : books)
        for (const auto& record : b.masters) {
            if (!record || record->empty()) continue;
            out.push_back({&b, record, parse_master(ledger, *record), {}, {}});
        }
    return out;
}

// The suspect read once, each page measured against every master.
engine::suspect_reading read_against(const std::filesystem::path& suspect, std::vector<master_reading>& masters,
                                     const identify_options& options) {
    std::vector<engine::trace_master> parsed;
    parsed.reserve(masters.size());
    for (const master_reading& m : masters) parsed.push_back(m.master);
    engine::suspect_reading file = engine::read_suspect(suspect, parsed, {options.max_pages, options.pictures});
    for (std::size_t k = 0; k < masters.size(); ++k) masters[k].reading = std::move(file.readings[k]);
    file.readings.clear();
    return file;
}

// The copies of each book whose pages the suspect shows (or whose copy it is byte for byte), each
// given to the master record it was issued with. Copies with the same record share one string
// as the ledger reads them back, so each distinct string is compared with the masters once.
void attach_copies(ledger::issuance_ledger& ledger, std::vector<master_reading>& masters,
                   const std::optional<ledger::copy_record>& exact) {
    std::set<std::string> books;
    for (const master_reading& m : masters)
        if (!m.reading.pages.empty()) books.insert(m.book->source_sha256);
    if (exact) books.insert(exact->source_sha256);
    for (const std::string& book : books) {
        std::map<const std::string*, master_reading*> master_of_record;
        for (ledger::copy_record& copy : ledger.copies_of_source(book)) {
            auto [at, fresh] = master_of_record.try_emplace(copy.master_info.get(), nullptr);
            if (fresh)
                for (master_reading& m : masters)
                    if (m.book->source_sha256 == book && copy.master_info && *m.record == *copy.master_info) at->second = &m;
            if (at->second) at->second->copies.push_back(std::move(copy));
        }
    }
}

// Compares the reading with one copy's own ID. The document ID is checked with that copy's
// symbols, while Info and XMP must equal the hex form exactly. geometry and exact_file stay false
// here; identify sets them, as they depend on the score and the file's digest.
copy_layers layers_of(const engine::trace_reading& r, const ledger::copy_record& copy,
                      const engine::symbol_source& symbol) {
    copy_layers l;
    const std::string hex = copy.id.hex();
    l.document_id = engine::copy_id_of_document_id(r.document_id, symbol) == copy.id.value;
    l.info = r.info_copy == hex;
    l.xmp = r.xmp_copy == hex;
    // A code that does not decode gives an empty optional, which never equals an ID.
    l.short_code = std::any_of(r.codes.begin(), r.codes.end(),
                               [&](const std::string& c) { return ledger::decode_short_code(c) == copy.id; });
    return l;
}

// Every copy of the attached books scored against its own master's reading, in the order of the
// masters and their copies. The mark's and the text's symbols together make the claim (one score,
// one bound). A ledger of thousands of copies costs a thousand scores of a whole book's symbols,
// so the copies are shared among the machine's cores, each thread with its own key.
std::vector<ledger::verdict> verdicts_of(const std::vector<master_reading>& masters, const ledger::symbol_key& key,
                                         std::size_t candidates, std::size_t tries) {
    std::vector<std::pair<const master_reading*, const ledger::copy_record*>> work;
    for (const master_reading& m : masters)
        for (const ledger::copy_record& copy : m.copies) work.push_back({&m, &copy});
    std::vector<ledger::verdict> out(work.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto worker = [&](const ledger::symbol_key own) {
        try {
            for (std::size_t k; (k = next++) < work.size();) {
                const auto& [m, copy] = work[k];
                out[k] = score_copy(m->reading, ledger::symbol_function(own, copy->id), candidates, tries);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = work.size();
        }
    };
    // A thread for every 64 copies at most: a small ledger is scored at once on this thread.
    const std::size_t helpers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1, work.size() / 64);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(worker, key);
    worker(key);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}

// The pages of a reading read from their text, or those read from their pixels.
engine::trace_reading pages_read(const engine::trace_reading& r, bool from_pixels) {
    engine::trace_reading out;
    out.suspect_pages = r.suspect_pages;
    for (const engine::trace_page& p : r.pages)
        if (p.picture == from_pixels) out.pages.push_back(p);
    return out;
}

// Every copy of the attached books scored against its own master's reading; those that clear the
// bound, and the exact file's copy, are named. Highest score first.
std::vector<named_copy> score_copies(const std::vector<master_reading>& masters,
                                     const std::optional<ledger::copy_record>& exact, const ledger::symbol_key& key,
                                     std::size_t candidates, std::size_t tries, const engine::trace_reading& weak) {
    std::vector<named_copy> out;
    bool exact_named = false;
    const std::vector<ledger::verdict> verdicts = verdicts_of(masters, key, candidates, tries);
    std::size_t next = 0;
    for (const master_reading& m : masters) {
        std::optional<engine::trace_reading> from_text, from_pixels;
        for (const ledger::copy_record& copy : m.copies) {
            const engine::symbol_source symbol = ledger::symbol_function(key, copy.id);
            const ledger::verdict& v = verdicts[next++];
            const bool exact_copy = exact && exact->id == copy.id;
            if (!v.claimed && !exact_copy) continue;
            named_copy n;
            n.from = &m;
            n.copy.layers = layers_of(m.reading, copy, symbol);
            n.copy.layers.geometry = score_copy(m.reading, symbol, candidates, tries, scored_layers::mark).claimed;
            // The text layer read from glyphs and read from pixels, each alone.
            if (!from_text) from_text = pages_read(m.reading, false), from_pixels = pages_read(m.reading, true);
            n.copy.layers.text = score_copy(*from_text, symbol, candidates, tries, scored_layers::text).claimed;
            n.copy.layers.raster = score_copy(*from_pixels, symbol, candidates, tries, scored_layers::text).claimed;
            n.copy.layers.exact_file = exact_copy;
            n.copy.verdict = v;
            n.copy.record = copy;
            exact_named = exact_named || exact_copy;
            out.push_back(std::move(n));
        }
    }
    // A copy whose master record no reading could use is still the file it was issued as.
    if (exact && !exact_named) {
        named_copy n;
        n.copy.layers = layers_of(weak, *exact, ledger::symbol_function(key, exact->id));
        n.copy.layers.exact_file = true;
        n.copy.record = *exact;
        out.push_back(std::move(n));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const named_copy& a, const named_copy& b) { return a.copy.verdict.z > b.copy.verdict.z; });
    return out;
}

// The file's own facts with the short codes every master's reading found: what the weak layer
// is read from.
engine::trace_reading weak_layer(const engine::suspect_reading& file, const std::vector<master_reading>& masters) {
    engine::trace_reading weak;
    weak.suspect_pages = file.suspect_pages;
    weak.document_id = file.document_id;
    weak.info_copy = file.info_copy;
    weak.xmp_copy = file.xmp_copy;
    for (const master_reading& m : masters) weak.codes.insert(weak.codes.end(), m.reading.codes.begin(), m.reading.codes.end());
    return weak;
}

// The weak layer's copy IDs: Info, XMP and the short codes (each checked by its own CRC or form),
// and the document ID only with its keyed check.
std::set<uint64_t> weak_ids(const engine::trace_reading& r, const ledger::symbol_key& key) {
    std::set<uint64_t> ids;
    for (const std::string* hex : {&r.info_copy, &r.xmp_copy})
        if (auto id = ledger::copy_id::from_hex(*hex)) ids.insert(id->value);
    for (const std::string& code : r.codes)
        if (auto id = ledger::decode_short_code(code)) ids.insert(id->value);
    if (const auto claimed = engine::claimed_copy_id(r.document_id))
        if (engine::copy_id_of_document_id(r.document_id, ledger::symbol_function(key, {*claimed})) == claimed)
            ids.insert(*claimed);
    return ids;
}

// The weak layer's copies that the ledger holds and that no named copy is.
std::vector<unproven_copy> unproven_copies(ledger::issuance_ledger& ledger, const std::set<uint64_t>& weak,
                                           const std::vector<named_copy>& named, const engine::trace_reading& r,
                                           const ledger::symbol_key& key) {
    std::vector<unproven_copy> out;
    for (uint64_t id : weak) {
        if (std::any_of(named.begin(), named.end(), [&](const named_copy& n) { return n.copy.record.id.value == id; }))
            continue;
        std::optional<ledger::copy_record> record = ledger.find(ledger::copy_id{id});
        if (!record) continue;
        unproven_copy u;
        u.layers = layers_of(r, *record, ledger::symbol_function(key, record->id));
        u.record = std::move(*record);
        out.push_back(std::move(u));
    }
    return out;
}

// Whether the file shows anything this studio puts into a copy.
bool shows_studio_marks(const engine::suspect_reading& file, const std::vector<master_reading>& masters) {
    if (file.stamped || !file.info_copy.empty() || !file.xmp_copy.empty()) return true;
    for (const master_reading& m : masters) {
        if (!m.reading.codes.empty()) return true;
        for (const engine::trace_page& p : m.reading.pages)
            if (!p.tiles.empty()) return true;
    }
    return false;
}

// What the suspect shows of one book, from the reading of one of its masters.
void note_pages(identify_evidence& e, const master_reading& m) {
    std::set<int> shown;
    int last = -1;
    for (const auto& p : m.reading.pages) {
        shown.insert(p.master_page);
        if (p.master_page < last) e.pages_reordered = true;
        last = p.master_page;
    }
    e.pages_matched = int(shown.size());
    e.master_pages = int(m.master.signatures.size());
    e.pages_missing = e.master_pages > 0 && int(shown.size()) < e.master_pages;
}

void note_evidence(identify_evidence& e, const engine::trace_reading& weak, const std::vector<master_reading>& masters,
                   const std::vector<named_copy>& named) {
    e.suspect_pages = weak.suspect_pages;
    e.metadata_stripped = weak.info_copy.empty() && weak.xmp_copy.empty();
    const master_reading* shown = nullptr;
    if (!named.empty()) {
        shown = named.front().from;
    } else {
        for (const master_reading& m : masters)
            if (!m.reading.pages.empty() && (!shown || m.reading.pages.size() > shown->reading.pages.size())) shown = &m;
    }
    if (!shown) return;
    note_pages(e, *shown);
    if (named.empty()) return;
    bool had_legal = true;
    try {
        had_legal = nlohmann::json::parse(named.front().copy.record.settings_json).value("add_legal", true);
    } catch (const nlohmann::json::exception&) {
    }
    e.legal_pages_missing = had_legal && shown->reading.suspect_pages - int(shown->reading.pages.size()) < 2;
}

void note_layers_found(identify_evidence& e, const std::vector<identified_copy>& copies) {
    const auto any = [&](bool copy_layers::*layer) {
        return std::any_of(copies.begin(), copies.end(), [&](const identified_copy& c) { return c.layers.*layer; });
    };
    const std::pair<const char*, bool copy_layers::*> layer_names[] = {
        {"exact_file", &copy_layers::exact_file}, {"document_id", &copy_layers::document_id},
        {"info", &copy_layers::info},             {"xmp", &copy_layers::xmp},
        {"short_code", &copy_layers::short_code}, {"geometry", &copy_layers::geometry},
        {"text", &copy_layers::text},             {"raster", &copy_layers::raster}};
    for (const auto& [name, layer] : layer_names)
        if (any(layer)) e.layers_found.push_back(name);
}

// The per-page record: every master's reading, and each named copy with the reading it was scored on.
pages_found note_pages_evidence(const std::vector<master_reading>& masters, const std::vector<named_copy>& named,
                                const ledger::symbol_key& key) {
    std::vector<read_master> read;
    for (const master_reading& m : masters) read.push_back({&m.reading, m.book->source_name, m.book->source_sha256});
    std::vector<named_reading> scored;
    for (const named_copy& n : named) {
        if (!n.from) continue;
        scored.push_back({std::size_t(n.from - masters.data()), ledger::symbol_function(key, n.copy.record.id),
                          n.copy.record.id.value, n.copy.verdict.claimed});
    }
    pages_found found = pages_evidence(read, scored);
    // The page record's copy indexes are those of `named`, which copies without a reading break.
    std::vector<std::size_t> index_of;
    for (std::size_t k = 0; k < named.size(); ++k)
        if (named[k].from) index_of.push_back(k);
    for (page_evidence& p : found.pages)
        for (page_copy_evidence& c : p.copies) c.copy = index_of[c.copy];
    return found;
}

// Which layers spoke for the named copies, each once, in the answer's fixed order.
std::vector<std::string> layers_spoken(const std::vector<identified_copy>& copies, const std::vector<page_evidence>& pages) {
    std::set<std::string> from_pages;
    for (const page_evidence& p : pages)
        for (const page_copy_evidence& c : p.copies) from_pages.insert(c.layers.begin(), c.layers.end());
    const auto any = [&](bool copy_layers::*layer) {
        return std::any_of(copies.begin(), copies.end(), [&](const identified_copy& c) { return c.layers.*layer; });
    };
    // The text layer clearing the bound alone speaks for the copy even where no page alone does.
    if (any(&copy_layers::text)) from_pages.insert("text");
    if (any(&copy_layers::raster)) from_pages.insert("raster");
    std::vector<std::string> out;
    if (any(&copy_layers::exact_file)) out.push_back("exact_file");
    if (any(&copy_layers::geometry) || from_pages.count("mark")) out.push_back("mark");
    for (const std::string& layer : from_pages)
        if (layer != "mark" && layer != "short_code") out.push_back(layer);
    if (any(&copy_layers::short_code)) out.push_back("short_code");
    if (any(&copy_layers::document_id)) out.push_back("document_id");
    if (any(&copy_layers::info)) out.push_back("info");
    if (any(&copy_layers::xmp)) out.push_back("xmp");
    return out;
}

std::size_t distinct_master_pages(const engine::trace_reading& r) {
    std::set<int> pages;
    for (const auto& p : r.pages) pages.insert(p.master_page);
    return pages.size();
}

}  // namespace

ledger::verdict score_copy(const engine::trace_reading& reading, const engine::symbol_source& symbol,
                           std::size_t candidates, std::size_t tries, scored_layers layers) {
    const std::vector<engine::trace_term> terms = engine::trace_terms(reading, symbol);
    std::vector<ledger::soft_symbol> read;
    std::vector<std::int8_t> expected;
    read.reserve(terms.size());
    expected.reserve(terms.size());
    for (const auto& t : terms) {
        const bool text = engine::text_layer_term(t);
        if ((layers == scored_layers::mark && text) || (layers == scored_layers::text && !text)) continue;
        read.push_back({t.y, t.w});
        expected.push_back(std::int8_t(t.x));
    }
    return ledger::judge(read, expected, candidates, tries);
}

identification identify(ledger::issuance_ledger& ledger, const std::filesystem::path& suspect,
                        const identify_options& options) {
    identification out;
    const std::vector<ledger::book> books = ledger.books();
    std::vector<master_reading> masters = masters_of(ledger, books);
    const engine::suspect_reading file = read_against(suspect, masters, options);
    // Only after the engine has opened it: the suspect is then a regular file (never a pipe to block on).
    out.suspect_sha256 = ledger::sha256_file(suspect);
    out.checked_at = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
    const std::optional<ledger::copy_record> exact = ledger.find_by_output(out.suspect_sha256);
    attach_copies(ledger, masters, exact);

    const std::size_t candidates = std::max<std::size_t>(1, ledger.copy_count());
    // Every master whose reading found pages is one more way the suspect was read.
    const std::size_t tries = std::max<std::size_t>(
        1, std::count_if(masters.begin(), masters.end(), [](const master_reading& m) { return !m.reading.pages.empty(); }));
    const ledger::symbol_key key(ledger.secret());
    const engine::trace_reading weak = weak_layer(file, masters);
    std::vector<named_copy> named = score_copies(masters, exact, key, candidates, tries, weak);
    for (named_copy& n : named)
        n.copy.pages_matched = n.from ? distinct_master_pages(n.from->reading) : 0;

    identify_evidence& e = out.evidence;
    note_evidence(e, weak, masters, named);
    const std::set<uint64_t> weak_copies = weak_ids(weak, key);
    for (uint64_t id : weak_copies) {
        e.weak_copy_ids.push_back(ledger::copy_id{id}.hex());
        if (std::none_of(named.begin(), named.end(), [&](const named_copy& n) { return n.copy.record.id.value == id; }))
            e.weak_layer_disagrees = true;
    }
    e.unproven = unproven_copies(ledger, weak_copies, named, weak, key);
    e.studio_marks = shows_studio_marks(file, masters);
    e.candidates = candidates;
    e.tries = tries;
    pages_found pages = note_pages_evidence(masters, named, key);
    e.pages = std::move(pages.pages);
    e.stamp_removed = pages.stamp_removed;
    for (named_copy& n : named) out.copies.push_back(std::move(n.copy));
    note_layers_found(e, out.copies);
    out.layers = layers_spoken(out.copies, e.pages);
    return out;
}

namespace {

nlohmann::ordered_json pages_object(const identification& result) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const page_evidence& p : result.evidence.pages) {
        nlohmann::ordered_json copies = nlohmann::ordered_json::array();
        for (const page_copy_evidence& c : p.copies)
            copies.push_back({{"copy", c.copy},
                              {"copy_id", result.copies[c.copy].record.id.hex()},
                              {"layers", c.layers},
                              {"share", c.share},
                              {"geometry_score", c.mark_score},
                              {"text_score", c.text_score}});
        pages.push_back({{"suspect_page", p.suspect_page + 1},
                         {"source", p.source},
                         {"source_sha256", p.source_sha256},
                         {"master_page", p.master_page + 1},
                         {"match", p.match},
                         {"read_from_pixels", p.read_from_pixels},
                         {"copies", std::move(copies)}});
    }
    return pages;
}

}  // namespace

nlohmann::ordered_json issued_copy_object(const ledger::copy_record& copy) {
    return {{"copy_id", copy.id.hex()},
            {"short_code", ledger::short_code(copy.id)},
            {"buyer", copy.buyer},
            {"order", copy.order},
            {"erased", !copy.erased_at.empty()},
            {"erased_at", copy.erased_at.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(copy.erased_at)},
            {"issued", copy.issued},
            {"issued_at", copy.issued_at},
            {"source", copy.source_name},
            {"source_sha256", copy.source_sha256},
            {"output_name", copy.output_name},
            {"output_sha256", copy.output_sha256}};
}

std::string shown_buyer(const ledger::copy_record& copy) { return copy.erased_at.empty() ? copy.buyer : "(erased)"; }
std::string shown_order(const ledger::copy_record& copy) { return copy.erased_at.empty() ? copy.order : "(erased)"; }

// The replace handler matters because names and orders are free text: by default dump throws on
// bytes that are not UTF-8. Text outside ASCII is written as it is, not escaped, and an indent of
// -1 gives a single line.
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
        copy["erased"] = !c.record.erased_at.empty();
        if (!c.record.erased_at.empty()) copy["erased_at"] = c.record.erased_at;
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
                          {"text", c.layers.text},             {"raster", c.layers.raster}};
        copy["read_symbols"] = c.verdict.read_symbols;
        j["copies"].push_back(std::move(copy));
    }
    nlohmann::ordered_json unproven = nlohmann::ordered_json::array();
    for (const unproven_copy& u : result.evidence.unproven)
        unproven.push_back({{"copy_id", u.record.id.hex()},
                            {"buyer", u.record.buyer},
                            {"order", u.record.order},
                            {"erased", !u.record.erased_at.empty()},
                            {"issued", u.record.issued},
                            {"issued_at", u.record.issued_at},
                            {"source", u.record.source_name},
                            {"layers",
                             {{"document_id", u.layers.document_id},
                              {"info", u.layers.info},
                              {"xmp", u.layers.xmp},
                              {"short_code", u.layers.short_code}}}});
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
                     {"unproven_copies", std::move(unproven)},
                     {"studio_marks", e.studio_marks},
                     {"stamp_removed", e.stamp_removed},
                     {"candidates", e.candidates},
                     {"readings", e.tries},
                     {"pages", pages_object(result)}};
    j["layers"] = result.layers;
    j["checked_at"] = result.checked_at;
    return j;
}

std::string unproven_line(const unproven_copy& u) {
    std::vector<std::string> layers;
    if (u.layers.document_id) layers.push_back("document ID");
    if (u.layers.info) layers.push_back("Info");
    if (u.layers.xmp) layers.push_back("XMP");
    if (u.layers.short_code) layers.push_back("short code");
    return fmt::format("unproven: copy {} (buyer {}, order {}, issued {}) is named by its {} only; no mark proves it",
                       u.record.id.hex(), shown_buyer(u.record), shown_order(u.record), u.record.issued,
                       fmt::join(layers, ", "));
}

identification identify(const ledger_location& ledger, const std::filesystem::path& suspect,
                        const identify_options& options) {
    std::error_code ec;
    if (!std::filesystem::exists(suspect, ec))
        throw engine::job_failure(engine::failure_kind::source_missing, suspect,
                                  fmt::format("입력 파일 없음: {}", text::utf8_of(suspect)));
    ledger::issuance_ledger book = open_for_reading(ledger);
    return identify(book, suspect, options);
}

}  // namespace zor::issuing
