// The issuance ledger: one SQLite file with a row for every copy the studio, the MCP server or the
// command-line tool has issued, and the secret from which every copy's fingerprint is derived.
// LEDGER.md describes the file.
//
// Several processes may open one ledger and write at once: the file is in WAL mode, every write
// is one transaction, and a writer that finds the file busy waits up to the busy timeout. A
// ledger is never repaired, recreated or overwritten: a file that is damaged, of a newer
// version or not a ledger is refused with a ledger_failure naming it, and left as it is.
//
// One issuance_ledger is one connection: use it from one thread at a time (give each thread its
// own). Every failure is a ledger_failure (ledger_failure.h) whose message names the file, except
// std::invalid_argument for a record that breaks the rules stated at copy_record (a caller's bug).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "copy_id.h"
#include "keyed_symbols.h"
#include "ledger_failure.h"

struct sqlite3;

namespace zor::ledger {

// The ledger's name in the data folder "ZOR-Watermark-Data".
inline constexpr std::string_view LEDGER_FILE_NAME = "ledger.sqlite3";
// The schema this build writes (PRAGMA user_version). A file with a higher one is refused.
inline constexpr int SCHEMA_VERSION = 1;

// One issued copy. Text is UTF-8; digests are 64 lowercase hex digits (file_hash.h).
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

// The CSV export's header line (export_csv), as the export of a ledger not yet made begins.
std::string csv_header_line();

class issuance_ledger {
public:
    // For recording copies: a missing file is created with the schema and a new secret (its folder
    // must exist); an empty SQLite file too. The whole file is checked before any write, so a
    // damaged ledger is refused here rather than written to.
    static issuance_ledger open_for_issuing(const std::filesystem::path& path, const open_options& options = {});
    // For queries only (identify, the ledger views): a missing file is a failure (missing), and
    // nothing is ever written to the file.
    static issuance_ledger open_for_reading(const std::filesystem::path& path, const open_options& options = {});

    ~issuance_ledger();
    issuance_ledger(issuance_ledger&&) noexcept;
    issuance_ledger& operator=(issuance_ledger&&) noexcept;

    const std::filesystem::path& path() const { return path_; }
    const secret_key& secret() const { return secret_; }

    // A random copy ID that no row of the ledger holds yet. Record the copy before its file is
    // handed out, so that no copy leaves without a row.
    copy_id new_copy_id();
    // Adds one row in one transaction; returns it as stored (issued_at set). Opened for reading:
    // a failure (cannot_write).
    copy_record record(const copy_record& copy);

    std::optional<copy_record> find(copy_id id);
    // The copy whose produced file has this digest (the exact-match first step of identify).
    std::optional<copy_record> find_by_output(std::string_view output_sha256);
    // Every copy of one book, newest first.
    std::vector<copy_record> copies_of_source(std::string_view source_sha256);
    // Every book in the ledger, the most recently issued first, with its master records.
    std::vector<book> books();
    // Copies matching q, newest first, at most limit of them. q (spaces around it ignored) matches
    // a part of the buyer, the order or the source name (ASCII letters in either case), the start
    // of a copy ID in hex, or a whole short code (short_code.h); an empty q matches every copy.
    // The first `offset` of them are skipped, so that a view pages through them.
    std::vector<copy_record> search(std::string_view q, std::size_t limit, std::size_t offset = 0);
    // search(q) without a limit as CSV for a spreadsheet: UTF-8 with a byte-order mark, a header
    // line, RFC 4180 quoting, CRLF line ends. Columns: copy_id, issued_at, issued, buyer, order,
    // source_name, source_sha256, output_name, output_sha256, settings.
    void export_csv(std::ostream& out, std::string_view q = {});
    std::size_t copy_count();

private:
    struct connection_closer {
        void operator()(sqlite3* db) const;
    };
    issuance_ledger(std::filesystem::path path, std::unique_ptr<sqlite3, connection_closer> db, bool writable,
                    std::chrono::milliseconds busy_timeout);
    template <typename Visit>
    void each_copy(std::string_view where, const std::vector<std::string>& args, long long limit, Visit visit,
                   long long offset = 0);

    std::filesystem::path path_;
    std::unique_ptr<sqlite3, connection_closer> db_;
    bool writable_ = false;
    std::chrono::milliseconds busy_timeout_;
    secret_key secret_{};
};

}  // namespace zor::ledger
