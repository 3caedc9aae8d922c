// The issuance ledger: a row for every copy the studio, the MCP server or the command-line tool
// has issued, and the secret from which every copy's fingerprint is derived. It lives in an SQLite
// file or in a PostgreSQL database (ledger_location.h); both kinds hold the same rows and give the
// same answers. LEDGER.md describes them.
//
// Several processes, on several machines for a database, may open one ledger and write at once:
// every write is one transaction, and a writer that finds the ledger busy waits up to the busy
// timeout. A ledger is never repaired, recreated or overwritten: one that is damaged, of a newer
// version or not a ledger is refused with a ledger_failure naming it, and left as it is.
//
// One issuance_ledger is one connection: use it from one thread at a time (give each thread its
// own). Every failure is a ledger_failure (ledger_failure.h) whose message names the ledger (a
// database by its URI without the password), except std::invalid_argument for a record that
// breaks the rules stated at copy_record (a caller's bug).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copy_id.h"
#include "keyed_symbols.h"
#include "ledger_failure.h"
#include "ledger_location.h"

namespace zor::ledger {

namespace detail {
class ledger_store;
struct copy_filter;
struct imported_copy;
}

// The ledger's name in the data folder "ZOR-Watermark-Data".
inline constexpr std::string_view LEDGER_FILE_NAME = "ledger.sqlite3";
// The schema this build writes (PRAGMA user_version of a file). A ledger with a higher one is
// refused; a file of version 1 is read as it is and brought to this version when opened for issuing.
inline constexpr int SCHEMA_VERSION = 2;

// One issued copy. Text is UTF-8 without NUL characters; digests are 64 lowercase hex digits
// (file_hash.h).
struct copy_record {
    copy_id id;                  // not 0, not yet in the ledger when recorded
    std::string source_name;     // the source file's name as the user knows it
    std::string source_sha256;   // of the source file: all copies of one book share it
    std::string output_name;     // the produced file's name (the web service's download name), may be empty
    std::string output_sha256;   // of the produced file
    std::string buyer;
    std::string order;
    std::string issued;          // the issue date on the legal pages, "YYYY-MM-DD" by convention
    std::string settings_json;   // the job's settings: a JSON object
    std::string issued_at;       // set by record(): the time of issue, UTC "YYYY-MM-DDTHH:MM:SSZ"
    // When the buyer asked to be forgotten (erase_buyer), in the same form; empty: never. An erased
    // copy keeps its ID, digests and marks, and has an empty buyer and order.
    std::string erased_at;
    // What `identify` needs of the master to read the marks back; opaque here. Copies with the
    // same bytes share one stored blob and, when read back, one string. Null is stored as empty.
    std::shared_ptr<const std::string> master_info;
};

// A book: the copies that share a source digest.
struct book {
    std::string source_sha256;
    std::string source_name;  // of its latest copy
    std::size_t copies = 0;
    std::string last_issued_at;
    std::shared_ptr<const std::string> master_info;  // of its latest copy
    // Every distinct master record of its copies, the most recently issued first (master_info is
    // the first): a book issued with another mark text or size has another record.
    std::vector<std::shared_ptr<const std::string>> masters;
};

struct open_options {
    // How long a write waits for another process's write to end before giving up (locked).
    std::chrono::milliseconds busy_timeout{10000};
};

// A copy on its way out, recorded before its file is made (begin_issue) and until the file is in
// place (finish_issue), so that whoever opens the ledger next on the same machine can tell a live
// issue from one whose process was killed, and finish or undo the latter (issuing/).
struct pending_issue {
    copy_id id;
    std::string host;          // the machine that issues it
    std::string process;       // the issuing process, as that machine names it
    std::string pending_file;  // the copy's temporary name beside its destination (UTF-8)
    std::string destination;   // where the copy goes (UTF-8)
    bool recorded = false;     // when read back: the copy's row is in the ledger already
};

// What erase_buyer did.
struct erasure {
    std::string erased_at;  // when the copy's buyer was erased (now, or earlier when already)
    bool already = false;   // the buyer had been erased before
};

// What check() found: every row read and checked.
struct ledger_summary {
    std::string kind;  // "SQLite" or "PostgreSQL"
    int schema_version = 0;
    std::size_t copies = 0, books = 0, erased = 0, pending = 0;
    std::string first_issued_at, last_issued_at;  // empty without copies
};

// What copy_ledger did.
struct ledger_copy_outcome {
    std::size_t copied = 0;   // copies added to the destination
    std::size_t present = 0;  // copies the destination had already, the same in every field
};

// The CSV export's header line (export_csv), as the export of a ledger not yet made begins.
std::string csv_header_line();

class issuance_ledger {
public:
    // For recording copies: a missing file is created with the schema and a new secret (its folder
    // must exist), an empty SQLite file too; a database without the ledger's tables gets them and
    // a new secret. A file of schema version 1 is brought to SCHEMA_VERSION. The whole file is
    // checked before any write, so a damaged ledger is refused here rather than written to.
    static issuance_ledger open_for_issuing(const ledger_location& where, const open_options& options = {});
    static issuance_ledger open_for_issuing(const std::filesystem::path& file, const open_options& options = {});
    // For queries only (identify, the ledger views, check): a missing file or a database without
    // the ledger's tables is a failure (missing), and nothing is ever written to the ledger.
    static issuance_ledger open_for_reading(const ledger_location& where, const open_options& options = {});
    static issuance_ledger open_for_reading(const std::filesystem::path& file, const open_options& options = {});

    ~issuance_ledger();
    issuance_ledger(issuance_ledger&&) noexcept;
    issuance_ledger& operator=(issuance_ledger&&) noexcept;

    const ledger_location& location() const { return location_; }
    // The file's path, or the database's URI without its password: as messages name the ledger.
    const std::string& name() const { return location_.shown(); }
    // The file's path (absolute); empty for a database.
    const std::filesystem::path& path() const { return location_.path(); }
    const secret_key& secret() const { return secret_; }

    // A random copy ID that no row or pending issue of the ledger holds yet. Record the copy before
    // its file is handed out, so that no copy leaves without a row.
    copy_id new_copy_id();
    // Claims issue.id for a copy about to be made, in one transaction (std::invalid_argument when
    // the ID is taken). Until finish_issue the copy's row, once recorded, is left out of search and
    // export_csv, but not out of identify's queries.
    void begin_issue(const pending_issue& issue);
    // Adds one row in one transaction; returns it as stored (issued_at set). Opened for reading:
    // a failure (cannot_write).
    copy_record record(const copy_record& copy);
    // The copy's file is in place: its issue is over.
    void finish_issue(copy_id id);
    // The copy was never put in place: its row, if recorded, and its pending issue are removed, in
    // one transaction.
    void withdraw_issue(copy_id id);
    // The pending issues of one machine (every machine's when host is empty).
    std::vector<pending_issue> pending_issues(std::string_view host = {});

    // Blanks the buyer and order of a copy and records when, keeping its ID, digests and marks; the
    // erased values are then gone from the ledger's storage, not only from its rows (LEDGER.md says
    // how far that goes for each kind). Throws ledger_failure (no_such_copy) for an ID without a
    // row. Opened for reading: a failure (cannot_write).
    erasure erase_buyer(copy_id id);
    // Reads every row and checks it, the schema and the secret, and for a file SQLite's own
    // integrity check. A failure (damaged) names what is wrong.
    ledger_summary check();
    // A consistent snapshot of the whole ledger, secret included, as an SQLite ledger file at
    // `file` (any earlier file there replaced): written under a temporary name beside it and
    // renamed, so that a crash leaves the old one whole. A file ledger is copied by SQLite's
    // online backup, a database read in one transaction. Throws ledger_failure (cannot_write).
    void write_snapshot(const std::filesystem::path& file);

    std::optional<copy_record> find(copy_id id);
    // The copy whose produced file has this digest (the exact-match first step of identify).
    std::optional<copy_record> find_by_output(std::string_view output_sha256);
    // Every copy of one book, newest first.
    std::vector<copy_record> copies_of_source(std::string_view source_sha256);
    // Every book in the ledger, the most recently issued first, with its master records.
    std::vector<book> books();
    // The distinct master records the copies of one book were issued with, the most recently
    // used first (empty for a book the ledger has no copy of).
    std::vector<std::shared_ptr<const std::string>> masters_of_source(std::string_view source_sha256);
    // Copies matching q, newest first, at most limit of them. q (spaces around it ignored) matches
    // a part of the buyer, the order or the source name (ASCII letters in either case), the start
    // of a copy ID in hex, or a whole short code (short_code.h); an empty q matches every copy.
    // The first `offset` of them are skipped, so that a view pages through them.
    std::vector<copy_record> search(std::string_view q, std::size_t limit, std::size_t offset = 0);
    // search(q) without a limit as CSV for a spreadsheet: UTF-8 with a byte-order mark, a header
    // line, RFC 4180 quoting, CRLF line ends. Columns: copy_id, issued_at, issued, buyer, order,
    // source_name, source_sha256, output_name, output_sha256, settings, erased_at.
    void export_csv(std::ostream& out, std::string_view q = {});
    // Every copy, pending ones included.
    std::size_t copy_count();

private:
    friend ledger_copy_outcome copy_ledger(const ledger_location&, const ledger_location&, const open_options&);
    issuance_ledger(ledger_location location, std::unique_ptr<detail::ledger_store> store, bool writable);
    static issuance_ledger open(const ledger_location& where, const open_options& options, bool issuing,
                                const secret_key* secret_if_new);
    template <typename Visit>
    void each_copy(const detail::copy_filter& filter, long long limit, Visit visit, long long offset = 0);
    void require_writable() const;
    // Every copy (oldest first) and pending issue, as one moment of the ledger.
    std::pair<std::vector<detail::imported_copy>, std::vector<pending_issue>> everything();

    ledger_location location_;
    std::unique_ptr<detail::ledger_store> store_;
    bool writable_ = false;
    secret_key secret_{};
};

// Copies a whole ledger into another, secret included, in one transaction of the destination: from
// a file to a database, a database to a file, or alike. A missing destination (or one without the
// tables) is made with the source's secret; an empty one takes the source's secret; one that holds
// copies under another secret is refused (different_secret). Copies the destination has already
// are left as they are, the same or not (a copy ID of two different copies is refused as damaged).
ledger_copy_outcome copy_ledger(const ledger_location& from, const ledger_location& to, const open_options& options = {});

}  // namespace zor::ledger
