// Inside the ledger: what each kind of storage (an SQLite file, a PostgreSQL database) does for
// issuance_ledger, which keeps the rules that do not depend on the kind (what a record may hold,
// how a row read back is checked, searching, the CSV export, copies between ledgers).
//
// Every method is one transaction of its own unless it says otherwise, and throws ledger_failure
// naming the ledger.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "issuance_ledger.h"

namespace zor::ledger::detail {

// The text columns of a copy's row, in the order stored_copy::text holds them.
enum copy_column : std::size_t {
    col_copy_id, col_source_name, col_source_sha256, col_output_name, col_output_sha256, col_buyer, col_order,
    col_issued, col_settings, col_issued_at, col_erased_at, copy_text_columns
};

// A copy's row as stored, before it is checked against the rules.
struct stored_copy {
    long long seq = 0;
    std::array<std::optional<std::string>, copy_text_columns> text;  // nullopt: NULL or not text
    long long master_info_id = 0;
};

// Which rows a query reads; rows come newest first (issued_at, then seq, descending).
struct copy_filter {
    enum class by { any, copy_id, output_sha256, source_sha256, seq, search };
    by what = by::any;
    std::string value;  // the copy ID, digest or seq looked for
    // A search: any of buyer, order or source name (ASCII letters folded) LIKE part, the copy ID
    // LIKE id_prefix, or the copy ID equal to code_id. Patterns escape with a backslash.
    std::string part, id_prefix, code_id;
    bool issued_only = false;  // leave out the rows of pending issues (the views)
};

// A copy to store as another ledger had it (copy_ledger): issued_at and erased_at kept.
struct imported_copy {
    copy_record record;
    std::string master_info_sha256;
};

class ledger_store {
public:
    virtual ~ledger_store() = default;
    virtual const char* kind() const = 0;  // "SQLite" or "PostgreSQL"
    // The failure for a ledger found damaged, in this kind's words.
    virtual ledger_failure damaged(const std::string& detail) const = 0;
    virtual int schema_version() = 0;
    virtual secret_key secret() = 0;

    // Whether a row or a pending issue holds the ID.
    virtual bool id_taken(copy_id id) = 0;
    // Inserts the row (its master_info blob shared by digest) and returns its issued_at. Fails
    // with std::invalid_argument when the ID has a row already.
    virtual std::string insert_copy(const copy_record& copy, std::string_view master_info_sha256) = 0;
    // The rows the filter selects, newest first, the first `offset` skipped, at most `limit` (-1: all).
    virtual void each_copy(const copy_filter& filter, long long limit, long long offset,
                           const std::function<void(stored_copy&&)>& visit) = 0;
    // The blob of a master_info row, nullopt when there is none or it is not a blob.
    virtual std::optional<std::string> master_info(long long id) = 0;
    // The master records the copies of one book were issued with, the most recently used first.
    virtual std::vector<long long> master_ids_of_source(std::string_view source_sha256) = 0;
    // Per book (source digest), its latest row's seq and its number of rows; latest book first.
    virtual std::vector<std::pair<long long, std::size_t>> book_heads() = 0;
    virtual std::size_t copy_count() = 0;

    // Writes that a copy's marks depend on (begin_issue, insert_copy) fail with
    // secret_changed_failure when the ledger's secret is no longer the one read at opening.
    virtual void begin_issue(const pending_issue& issue) = 0;  // std::invalid_argument: ID taken
    virtual void finish_issue(copy_id id) = 0;
    virtual void withdraw_issue(copy_id id) = 0;
    virtual std::vector<pending_issue> pending_issues(std::string_view host) = 0;

    // Blanks buyer and order, records when; nullopt for an ID without a row. Then clears what the
    // storage keeps of the old values.
    virtual std::optional<erasure> erase_buyer(copy_id id) = 0;
    // The kind's own check of its storage (SQLite's integrity check); nothing where there is none.
    virtual void check_storage() = 0;
    // The whole ledger as an SQLite file at `file`, which does not exist yet (a temporary name that
    // messages call `shown`), by the kind's own means; false when it has none (then its rows are
    // copied into a new file).
    virtual bool snapshot_to(const std::filesystem::path& file, const std::string& shown) = 0;
    // Reads from here to end_reads see one moment of the ledger (a snapshot, a copy).
    virtual void begin_reads() = 0;
    virtual void end_reads() = 0;
    // A file made by import for a snapshot becomes one file, readable where it cannot be written.
    virtual void close_as_snapshot() {}
    // The steps of storing another ledger's copies (copy_ledger, a database's snapshot), in one
    // transaction between begin_import and commit_import, in which issuers wait; a transaction not
    // committed is rolled back when the next one begins or the store goes.
    virtual void begin_import() = 0;
    virtual void commit_import() = 0;
    // Inside it: how many rows and pending issues the ledger holds, its secret as stored and a new
    // one for a ledger that holds neither, the digest of a master record, a copy stored with its
    // issued_at and erased_at, a copy's buyer erased as the other ledger erased it, a pending issue
    // (one there already is left as it is).
    virtual std::size_t rows_and_claims() = 0;
    virtual secret_key stored_secret() = 0;
    virtual void replace_secret(const secret_key& secret) = 0;
    virtual std::optional<std::string> master_info_sha256(long long id) = 0;
    virtual void insert_imported(const copy_record& copy, std::string_view master_info_sha256) = 0;
    virtual void erase_imported(copy_id id, const std::string& erased_at) = 0;
    virtual void insert_pending(const pending_issue& issue) = 0;
    // What the storage keeps of values no row holds any more goes (an erasure's second half).
    virtual void purge() = 0;
};

// Failures that read the same for both kinds; `name` is the ledger's shown name.
ledger_failure secret_changed_failure(const std::string& name);

// The two kinds. `issuing`: create what is missing, migrate, check the whole file; else read only.
// secret_if_new: the secret of a ledger made here (a copy), instead of a new random one.
std::unique_ptr<ledger_store> open_sqlite_store(const ledger_location& where, const open_options& options, bool issuing,
                                                const secret_key* secret_if_new);
std::unique_ptr<ledger_store> open_postgres_store(const ledger_location& where, const open_options& options,
                                                  bool issuing, const secret_key* secret_if_new);


}  // namespace zor::ledger::detail
