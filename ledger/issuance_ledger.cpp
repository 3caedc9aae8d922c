/*
 * Checks what goes into the issuance ledger and what comes out of it, and leaves storage to a
 * ledger_store behind each issuance_ledger. An issue runs new_copy_id, begin_issue, record, then
 * finish_issue or withdraw_issue; each of the last four refuses a ledger opened for reading before
 * it reaches the store. Queries that return copies build a copy_filter and pass through each_copy,
 * which validates a row before a caller sees it. Moving a whole ledger, by copy_ledger or by a
 * snapshot the store cannot make itself, reads everything() from the source and replays it through
 * import_into.
 */
#include "issuance_ledger.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <utf8cpp/utf8.h>

#include "csv_text.h"
#include "file_hash.h"
#include "ledger_store.h"
#include "short_code.h"

namespace zor::ledger {

namespace fs = std::filesystem;
using detail::copy_filter;
using detail::stored_copy;

namespace {

bool valid_utf8(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

// For values a caller should never have passed: it throws std::invalid_argument, not
// ledger_failure, so that a caller's bug stays distinct from trouble with the ledger. `what` ends
// up in the message.
void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(fmt::format("발급 기록에 넣을 수 없는 값입니다: {}", what));
}

// LIKE's wildcards and its escape character taken literally.
std::string like_literal(std::string_view text) {
    // Each special character gets a backslash in front, the backslash itself included: "50%_a"
    // becomes "50\%\_a".
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string_view trimmed(std::string_view q) {
    const auto first = q.find_first_not_of(" \t\r\n");
    // Text of nothing but white space has no first character to keep. Without this return, substr
    // would be given npos as its start and throw.
    if (first == std::string_view::npos) return {};
    const auto last = q.find_last_not_of(" \t\r\n");
    // Both ends are inclusive, hence the + 1: for "  ab " first is 2 and last is 3, so two
    // characters are kept.
    return q.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    // Changes only the bytes A to Z, whatever the locale. The bytes of a multi-byte UTF-8
    // character are all above 127, so Hangul passes through untouched.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// The rows of a search.
copy_filter search_filter(std::string_view q) {
    copy_filter f;
    // Set before the early return, so that an empty query, which selects every copy, still leaves
    // out the copies whose issue is pending.
    f.issued_only = true;
    q = trimmed(q);
    if (q.empty()) return f;
    f.what = copy_filter::by::search;
    // Decoded from the trimmed text as typed, before lowering and escaping. Text that is no short
    // code is no error: the other ways to match remain.
    const auto code = decode_short_code(q);
    // Built by appending: gcc 12 warns falsely (-Wrestrict) about "%" + std::string&&.
    const std::string literal = like_literal(ascii_lower(q));
    // For q " A_1 " the literal is "a\_1", so part becomes "%a\_1%" (anywhere in the text) and
    // id_prefix "a\_1%" (only at the start of the hex ID). Only the outer percent signs act as
    // wildcards.
    f.part.push_back('%');
    f.part += literal;
    f.part.push_back('%');
    f.id_prefix = literal;
    f.id_prefix += '%';
    f.code_id = code ? code->hex() : std::string();
    return f;
}

copy_filter filter_by(copy_filter::by what, std::string value) {
    copy_filter f;
    f.what = what;
    f.value = std::move(value);
    return f;
}

// Tests the form alone, separators and digits, not the ranges: a month of 13 passes. The size is
// tested first, which makes the fixed indexes up to 19 valid.
bool is_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

}  // namespace

namespace detail {

ledger_failure secret_changed_failure(const std::string& name) {
    return ledger_failure(failure_kind::different_secret,
                          fmt::format("발급 기록을 연 사이에 비밀 키가 바뀌었습니다 (다른 발급 기록을 옮겨 넣음). 다시 "
                                      "시도하세요: {}",
                                      name));
}

}  // namespace detail

namespace {

// What a copy does with a copy whose ID the destination has: nothing when it is the same copy
// (present), erase the destination's buyer when only the incoming copy was erased since (an
// erasure is never undone by a copy), refuse it when it is another copy.
enum class import_decision { present, erase_here, conflict };

// Works in three steps: the facts of the issue must agree, then an erasure on either side decides,
// and only two unerased copies are compared by buyer and order. Example: with the issue alike,
// buyer "Kim" here and an erased incoming copy give erase_here; erased here and "Kim" incoming
// give present, so the name does not come back.
import_decision compare_for_import(const stored_copy& here, bool same_master_info, const copy_record& incoming) {
    using namespace detail;
    const auto& t = here.text;
    // Settings are compared as text, so the same JSON with other spacing counts as another copy. A
    // column without a value equals no string and so leads to conflict too.
    const bool same_issue = same_master_info && t[col_copy_id] == incoming.id.hex() &&
                            t[col_source_name] == incoming.source_name && t[col_source_sha256] == incoming.source_sha256 &&
                            t[col_output_name] == incoming.output_name && t[col_output_sha256] == incoming.output_sha256 &&
                            t[col_issued] == incoming.issued && t[col_settings] == incoming.settings_json &&
                            t[col_issued_at] == incoming.issued_at;
    if (!same_issue) return import_decision::conflict;
    const bool erased_here = t[col_erased_at] && !t[col_erased_at]->empty();
    // Must come before the comparison of buyers: an erased row has a blank buyer and would
    // otherwise conflict with an incoming copy that still has one.
    if (erased_here) return import_decision::present;
    if (!incoming.erased_at.empty()) return import_decision::erase_here;
    return t[col_buyer] == incoming.buyer && t[col_order] == incoming.order ? import_decision::present
                                                                              : import_decision::conflict;
}

// Another ledger's copies and pending issues stored in `store` in one transaction: a ledger that
// holds neither takes the secret, one that holds them must have it.
ledger_copy_outcome import_into(detail::ledger_store& store, const std::string& name, const secret_key& secret,
                                const std::vector<detail::imported_copy>& copies, const std::vector<pending_issue>& pending) {
    ledger_copy_outcome out;
    bool erased_here = false;
    // Everything up to commit_import belongs to one transaction. A throw on the way, for a foreign
    // secret or a conflicting copy, leaves before the commit.
    store.begin_import();
    if (store.stored_secret() != secret) {
        // Pending claims count as well as rows. Fingerprints derive from the secret, so it may be
        // replaced only while nothing has been issued or claimed under the old one.
        if (store.rows_and_claims() > 0)
            throw ledger_failure(failure_kind::different_secret,
                                 fmt::format("다른 비밀 키로 사본 {}개를 발급한 발급 기록이라 옮겨 넣을 수 없습니다: {}",
                                             store.copy_count(), name));
        store.replace_secret(secret);
    }
    for (const detail::imported_copy& c : copies) {
        std::optional<stored_copy> here;
        store.each_copy(filter_by(copy_filter::by::copy_id, c.record.id.hex()), 1, 0,
                        [&](stored_copy&& row) { here = std::move(row); });
        if (!here) {
            store.insert_imported(c.record, c.master_info_sha256);
            ++out.copied;
            continue;
        }
        // The master record is compared by digest, so neither side's blob has to be loaded for it.
        const bool same_master = store.master_info_sha256(here->master_info_id) == c.master_info_sha256;
        switch (compare_for_import(*here, same_master, c.record)) {
            case import_decision::conflict:
                throw ledger_failure(failure_kind::damaged,
                                     fmt::format("사본 {}이(가) 이미 다른 내용으로 들어 있어 옮겨 넣을 수 없습니다: {}",
                                                 c.record.id.hex(), name));
            // Only the buyer's erasure is carried over. The copy was in the destination already,
            // so it still counts as present below.
            case import_decision::erase_here:
                store.erase_imported(c.record.id, c.record.erased_at);
                erased_here = true;
                break;
            case import_decision::present: break;
        }
        ++out.present;
    }
    for (const pending_issue& p : pending) store.insert_pending(p);
    store.commit_import();
    // Comes after the commit, and only when this import blanked a buyer that the destination still
    // held.
    if (erased_here) store.purge();
    return out;
}

}  // namespace

// secret_ is read through store_, not through the parameter, which has been moved from by then.
// This relies on store_ being declared before secret_ in the class, since members are initialized
// in declaration order.
issuance_ledger::issuance_ledger(ledger_location location, std::unique_ptr<detail::ledger_store> store, bool writable)
    : location_(std::move(location)), store_(std::move(store)), writable_(writable), secret_(store_->secret()) {}
// Defaulted here and not in the header, where ledger_store is only declared: unique_ptr needs the
// complete type to delete it.
issuance_ledger::~issuance_ledger() = default;
issuance_ledger::issuance_ledger(issuance_ledger&&) noexcept = default;
issuance_ledger& issuance_ledger::operator=(issuance_ledger&&) noexcept = default;

// All ways of opening meet here. `issuing` both tells the store how to open and becomes writable_.
// secret_if_new is null for the public openers; copy_ledger and write_snapshot pass the secret
// that a newly made ledger must take.
issuance_ledger issuance_ledger::open(const ledger_location& where, const open_options& options, bool issuing,
                                      const secret_key* secret_if_new) {
    if (where.is_server()) return {where, detail::open_postgres_store(where, options, issuing, secret_if_new), issuing};
    auto store = detail::open_sqlite_store(where, options, issuing, secret_if_new);
    // The store checked the path; the ledger keeps it absolute, so that a later change of the
    // working folder cannot point it elsewhere. Messages go on naming it as it was given.
    std::error_code ec;
    ledger_location absolute = ledger_location::file(fs::absolute(where.path(), ec));
    // If the absolute path cannot be worked out, the location stays as given: the store is already
    // open by then, so this is no reason to fail.
    return {ec ? where : absolute, std::move(store), issuing};
}

issuance_ledger issuance_ledger::open_for_issuing(const ledger_location& where, const open_options& options) {
    return open(where, options, true, nullptr);
}
issuance_ledger issuance_ledger::open_for_issuing(const fs::path& file, const open_options& options) {
    return open(ledger_location::file(file), options, true, nullptr);
}
issuance_ledger issuance_ledger::open_for_reading(const ledger_location& where, const open_options& options) {
    return open(where, options, false, nullptr);
}
issuance_ledger issuance_ledger::open_for_reading(const fs::path& file, const open_options& options) {
    return open(ledger_location::file(file), options, false, nullptr);
}

void issuance_ledger::require_writable() const {
    if (!writable_)
        throw ledger_failure(failure_kind::cannot_write, fmt::format("읽기 전용으로 연 발급 기록에는 쓸 수 없습니다: {}", name()));
}

// Only looks for a free ID and reserves nothing. The claim is made by begin_issue, which refuses
// an ID that has been taken in the meantime.
copy_id issuance_ledger::new_copy_id() {
    while (true) {
        const copy_id id = random_copy_id();
        if (!store_->id_taken(id)) return id;
    }
}

void issuance_ledger::begin_issue(const pending_issue& issue) {
    require(issue.id.value != 0, "copy id 0");
    // The values are checked before require_writable, so a malformed issue is reported as the
    // caller's bug even on a ledger opened for reading.
    for (const std::string* text : {&issue.host, &issue.process, &issue.pending_file, &issue.destination})
        require(valid_utf8(*text) && text->find('\0') == std::string::npos, "text that is not UTF-8");
    require_writable();
    store_->begin_issue(issue);
}

copy_record issuance_ledger::record(const copy_record& copy) {
    require(copy.id.value != 0, "copy id 0");
    require(is_sha256_hex(copy.source_sha256), "source_sha256");
    require(is_sha256_hex(copy.output_sha256), "output_sha256");
    for (const std::string* text :
         {&copy.source_name, &copy.output_name, &copy.buyer, &copy.order, &copy.issued, &copy.settings_json})
        require(valid_utf8(*text), "text that is not UTF-8");
    // With the last argument false, parse does not throw on bad JSON but returns a discarded
    // value, which the next line turns into the same error as the other rules. An array or a bare
    // number is valid JSON and refused too.
    const auto settings = nlohmann::json::parse(copy.settings_json, nullptr, false);
    require(!settings.is_discarded() && settings.is_object(), "settings that are not a JSON object");
    require_writable();
    // A database's text cannot hold a NUL character, and one ledger holds the same rows in either
    // kind: such a value is refused in words the front ends show.
    const std::pair<const char*, const std::string*> named[] = {
        {"source_name", &copy.source_name}, {"output_name", &copy.output_name}, {"buyer", &copy.buyer},
        {"order", &copy.order},             {"issued", &copy.issued}};
    for (const auto& [field, text] : named)
        if (text->find('\0') != std::string::npos)
            throw ledger_failure(failure_kind::cannot_write,
                                 fmt::format("발급 기록에 넣을 수 없는 글자(NUL)가 {}에 있습니다: {}", field, name()));

    // A null master record is hashed as zero bytes, so null and an empty string get the same
    // digest and count as the same record.
    const std::string_view info = copy.master_info ? std::string_view(*copy.master_info) : std::string_view();
    copy_record stored = copy;
    // A new row never starts out erased, whatever the caller left in the field. issued_at is
    // likewise replaced, by the time that insert_copy returns.
    stored.erased_at.clear();
    stored.issued_at = store_->insert_copy(stored, sha256_hex(info));
    // Makes the returned record look like one read back, where master_info is never null.
    if (!stored.master_info) stored.master_info = std::make_shared<const std::string>();
    return stored;
}

void issuance_ledger::finish_issue(copy_id id) {
    require_writable();
    store_->finish_issue(id);
}

void issuance_ledger::withdraw_issue(copy_id id) {
    require_writable();
    store_->withdraw_issue(id);
}

std::vector<pending_issue> issuance_ledger::pending_issues(std::string_view host) { return store_->pending_issues(host); }

// Calls visit(record) for each row the filter selects, newest first, checking each row as it
// comes: a ledger may have been changed by other hands, and a row that breaks the schema's rules
// must not reach a JSON writer or a spreadsheet.
template <typename Visit>
void issuance_ledger::each_copy(const copy_filter& filter, long long limit, Visit visit, long long offset) {
    // Lives for one call: each distinct master record is loaded once and shared by its copies. A
    // thousand rows over two master records load two blobs.
    std::map<long long, std::shared_ptr<const std::string>> infos;
    store_->each_copy(filter, limit, offset, [&](stored_copy&& row) {
        // Builds the failure without throwing it, so each check below reads "throw bad(...)". The
        // row's seq in the message lets a maintainer find the row.
        const auto bad = [&](const char* what) { return store_->damaged(fmt::format("copies row {}: {}", row.seq, what)); };
        // Must stay the first check: all the dereferences below count on every column having a
        // value.
        for (const auto& field : row.text)
            if (!field || !valid_utf8(*field)) throw bad("text");
        auto& f = row.text;
        copy_record r;
        const auto id = copy_id::from_hex(*f[detail::col_copy_id]);
        // from_hex takes either case, so the ID is turned back into hex and compared: a row with
        // "AB" where the ledger writes "ab" is refused although it parses.
        if (!id || id->hex() != *f[detail::col_copy_id] || id->value == 0) throw bad("copy_id");
        r.id = *id;
        r.source_name = std::move(*f[detail::col_source_name]);
        r.source_sha256 = std::move(*f[detail::col_source_sha256]);
        r.output_name = std::move(*f[detail::col_output_name]);
        r.output_sha256 = std::move(*f[detail::col_output_sha256]);
        r.buyer = std::move(*f[detail::col_buyer]);
        r.order = std::move(*f[detail::col_order]);
        r.issued = std::move(*f[detail::col_issued]);
        r.settings_json = std::move(*f[detail::col_settings]);
        r.issued_at = std::move(*f[detail::col_issued_at]);
        r.erased_at = std::move(*f[detail::col_erased_at]);
        if (!is_sha256_hex(r.source_sha256) || !is_sha256_hex(r.output_sha256)) throw bad("sha256");
        const auto settings = nlohmann::json::parse(r.settings_json, nullptr, false);
        if (settings.is_discarded() || !settings.is_object()) throw bad("settings");
        // An erased row must have a well-formed time and blank buyer and order. A row that claims
        // erasure but still holds a name is refused as damaged.
        if (!r.erased_at.empty() && (!is_time(r.erased_at) || !r.buyer.empty() || !r.order.empty())) throw bad("erased_at");

        // For an ID not seen yet, operator[] inserts a null pointer, which is what the test below
        // takes as the sign to load the blob.
        auto& shared = infos[row.master_info_id];
        if (!shared) {
            auto data = store_->master_info(row.master_info_id);
            if (!data) throw bad("master_info");
            shared = std::make_shared<const std::string>(std::move(*data));
        }
        r.master_info = shared;
        visit(std::move(r));
    });
}

std::optional<copy_record> issuance_ledger::find(copy_id id) {
    std::optional<copy_record> found;
    each_copy(filter_by(copy_filter::by::copy_id, id.hex()), 1, [&](copy_record r) { found = std::move(r); });
    return found;
}

// Should several copies have the same output digest, the limit of 1 with newest first picks the
// latest.
std::optional<copy_record> issuance_ledger::find_by_output(std::string_view output_sha256) {
    std::optional<copy_record> found;
    each_copy(filter_by(copy_filter::by::output_sha256, std::string(output_sha256)), 1,
              [&](copy_record r) { found = std::move(r); });
    return found;
}

std::vector<copy_record> issuance_ledger::copies_of_source(std::string_view source_sha256) {
    std::vector<copy_record> copies;
    // A limit of -1 means no limit, here and in the other walks over all rows.
    each_copy(filter_by(copy_filter::by::source_sha256, std::string(source_sha256)), -1,
              [&](copy_record r) { copies.push_back(std::move(r)); });
    return copies;
}

std::vector<copy_record> issuance_ledger::search(std::string_view q, std::size_t limit, std::size_t offset) {
    std::vector<copy_record> copies;
    if (limit == 0) return copies;
    // The cap keeps the cast from going negative: with a 64-bit size_t the largest limit would
    // otherwise become -1, which means no limit.
    each_copy(search_filter(q), static_cast<long long>(std::min<std::size_t>(limit, INT64_MAX)),
              [&](copy_record r) { copies.push_back(std::move(r)); },
              static_cast<long long>(std::min<std::size_t>(offset, INT64_MAX)));
    return copies;
}

std::string csv_header_line() {
    return csv_line({"copy_id", "issued_at", "issued", "buyer", "order", "source_name", "source_sha256", "output_name",
                     "output_sha256", "settings", "erased_at"});
}

// Rows go to the stream as they are read, so a damaged row throws after the earlier ones have been
// written. The caller must treat the output as incomplete then. A query without matches still
// gives the header line.
void issuance_ledger::export_csv(std::ostream& out, std::string_view q) {
    out << CSV_UTF8_BOM << csv_header_line();
    each_copy(search_filter(q), -1, [&](const copy_record& r) {
        out << csv_line({r.id.hex(), r.issued_at, r.issued, r.buyer, r.order, r.source_name, r.source_sha256,
                         r.output_name, r.output_sha256, r.settings_json, r.erased_at});
    });
}

// Two passes: the first reads the latest row of each book by its seq, the second adds the master
// records. A head row that is gone by the time it is read calls no visitor, and the book is left
// out.
std::vector<book> issuance_ledger::books() {
    std::vector<book> result;
    for (const auto& [seq, count] : store_->book_heads()) {
        const std::size_t copies = count;  // clang 14 cannot capture a structured binding
        each_copy(filter_by(copy_filter::by::seq, std::to_string(seq)), 1, [&](copy_record r) {
            result.push_back(book{std::move(r.source_sha256), std::move(r.source_name), copies, std::move(r.issued_at),
                                  std::move(r.master_info), {}});
        });
    }
    for (book& b : result) {
        b.masters = masters_of_source(b.source_sha256);
        // The latest copy's record is the first, as each_copy read it: one string for both.
        if (!b.masters.empty() && b.master_info && *b.master_info == *b.masters.front()) b.masters.front() = b.master_info;
    }
    return result;
}

std::vector<std::shared_ptr<const std::string>> issuance_ledger::masters_of_source(std::string_view source_sha256) {
    std::vector<std::shared_ptr<const std::string>> masters;
    for (const long long id : store_->master_ids_of_source(source_sha256)) {
        auto data = store_->master_info(id);
        // An ID listed for the source but without a blob means a broken reference, so it is
        // reported as damage and not skipped.
        if (!data) throw store_->damaged(fmt::format("master_info row {}", id));
        masters.push_back(std::make_shared<const std::string>(std::move(*data)));
    }
    return masters;
}

std::size_t issuance_ledger::copy_count() { return store_->copy_count(); }

erasure issuance_ledger::erase_buyer(copy_id id) {
    require_writable();
    const auto done = store_->erase_buyer(id);
    if (!done)
        throw ledger_failure(failure_kind::no_such_copy,
                             fmt::format("발급 기록에 사본 {}이(가) 없습니다: {}", id.hex(), name()));
    return *done;
}

// Looks at the storage before the rows, then relies on each_copy for the rules of a single row and
// adds those that need all of them: no ID twice, and as many rows read as the store counts.
ledger_summary issuance_ledger::check() {
    ledger_summary s;
    s.kind = store_->kind();
    s.schema_version = store_->schema_version();
    store_->check_storage();
    std::set<std::string> books;
    std::set<copy_id> ids;
    // The default filter takes in pending copies too, as it must for the count to agree with
    // copy_count at the end.
    each_copy(copy_filter{}, -1, [&](const copy_record& r) {
        if (!ids.insert(r.id).second) throw store_->damaged(fmt::format("copy {} twice", r.id.hex()));
        if (!is_time(r.issued_at)) throw store_->damaged(fmt::format("copy {}: issued_at", r.id.hex()));
        books.insert(r.source_sha256);
        s.erased += r.erased_at.empty() ? 0 : 1;
        // Rows come newest first: the first one sets last_issued_at and later ones leave it, while
        // first_issued_at is overwritten each time and ends at the oldest. For rows of March,
        // February and January the result is January to March.
        if (s.last_issued_at.empty()) s.last_issued_at = r.issued_at;
        s.first_issued_at = r.issued_at;
    });
    s.copies = ids.size();
    s.books = books.size();
    s.pending = store_->pending_issues({}).size();
    if (s.copies != store_->copy_count()) throw store_->damaged("rows that cannot be read");
    return s;
}

void issuance_ledger::write_snapshot(const fs::path& file) {
    const std::u8string name8 = file.u8string();
    const std::string shown(name8.begin(), name8.end());
    // A name of the same folder that no other snapshot uses; it becomes `file` only when whole.
    const fs::path temporary =
        file.parent_path() / fs::path(fmt::format(".{}.{}.tmp", file.filename().string(), random_copy_id().hex()));
    // Removes the temporary file on every way out by exception. It is set up before the file
    // exists, which does no harm: removing a missing file with an error_code neither throws nor
    // fails.
    struct removed_unless_renamed {
        fs::path path;
        bool renamed = false;
        ~removed_unless_renamed() {
            std::error_code ec;
            if (!renamed) fs::remove(path, ec);
        }
    } pending{temporary};
    const auto cannot = [&](const std::string& detail) {
        return ledger_failure(failure_kind::cannot_write, fmt::format("발급 기록의 스냅숏을 쓸 수 없습니다: {} ({})", shown, detail));
    };
    std::error_code ec;
    // A bare file name such as "a.sqlite3" has an empty parent path, which stands for the working
    // folder.
    if (!fs::is_directory(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec))
        throw cannot("폴더가 없습니다");
    if (fs::is_directory(file, ec)) throw cannot("같은 이름의 폴더가 있습니다");
    // False means that the store does not make the file itself. The snapshot is then built as a
    // new ledger with this one's secret and filled like any import.
    if (!store_->snapshot_to(temporary, shown)) {
        const auto [copies, pending_issues] = everything();
        // The block ends the life of this ledger before the rename below, so that the file is no
        // longer open when it gets its final name.
        auto snapshot = open(ledger_location::file(temporary, shown), {}, true, &secret_);
        import_into(*snapshot.store_, snapshot.name(), secret_, copies, pending_issues);
        snapshot.store_->close_as_snapshot();
    }
    // Being in the same folder, both names are on one file system, so the rename replaces an
    // earlier snapshot in one step without copying data.
    fs::rename(temporary, file, ec);
    if (ec) throw cannot(ec.message());
    pending.renamed = true;
}

std::pair<std::vector<detail::imported_copy>, std::vector<pending_issue>> issuance_ledger::everything() {
    std::pair<std::vector<detail::imported_copy>, std::vector<pending_issue>> out;
    // One moment of the ledger, however many issue meanwhile.
    store_->begin_reads();
    // Ends the read on every way out, a damaged row's exception included. It is declared after
    // begin_reads, so a read that never began is not ended.
    struct ended {
        detail::ledger_store& store;
        ~ended() { store.end_reads(); }
    } end{*store_};
    each_copy(copy_filter{}, -1, [&](copy_record r) {
        // Hashed in a statement of its own because the braces below evaluate left to right: the
        // record would be moved from, and its master_info null, before it was hashed. The
        // dereference relies on each_copy always setting master_info.
        const std::string info_sha256 = sha256_hex(*r.master_info);
        out.first.push_back({std::move(r), info_sha256});
    });
    // Oldest first, so that the destination's order of recording is the source's.
    std::reverse(out.first.begin(), out.first.end());
    // Still inside the read begun above, so that the pending issues belong to the same moment as
    // the copies.
    out.second = store_->pending_issues({});
    return out;
}

ledger_copy_outcome copy_ledger(const ledger_location& from, const ledger_location& to, const open_options& options) {
    auto source = issuance_ledger::open_for_reading(from, options);
    // The source is read completely before the destination is opened, so a source that turns out
    // damaged leaves no newly made destination behind. The price is that the whole ledger is held
    // in memory.
    const auto [copies, pending] = source.everything();
    // The source's secret is passed for a destination that has to be made. For one that exists
    // already, import_into compares the secrets and decides.
    auto destination = issuance_ledger::open(to, options, true, &source.secret());
    return import_into(*destination.store_, destination.name(), source.secret(), copies, pending);
}

}  // namespace zor::ledger
