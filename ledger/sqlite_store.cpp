// The ledger as one SQLite file (LEDGER.md, "The file").
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "ledger_store.h"

namespace zor::ledger::detail {

namespace fs = std::filesystem;

namespace {

// "ZORL" in the file header, so that another program's database is never taken for a ledger.
constexpr int APPLICATION_ID = 0x5A4F524C;

// The schema of version 1, exactly as stored in sqlite_schema. A ledger whose schema differs in
// any table, index, trigger or view is not touched: an added trigger could drop rows on insert.
constexpr const char* SCHEMA_V1[] = {
    "CREATE TABLE secret (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  key BLOB NOT NULL CHECK (length(key) = 32)\n"
    ") STRICT",
    "CREATE TABLE master_info (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  sha256 TEXT NOT NULL UNIQUE,\n"
    "  data BLOB NOT NULL\n"
    ") STRICT",
    "CREATE TABLE copies (\n"
    "  seq INTEGER PRIMARY KEY,\n"
    "  copy_id TEXT NOT NULL UNIQUE CHECK (length(copy_id) = 16 AND copy_id NOT GLOB '*[^0-9a-f]*'),\n"
    "  source_name TEXT NOT NULL,\n"
    "  source_sha256 TEXT NOT NULL,\n"
    "  output_name TEXT NOT NULL,\n"
    "  output_sha256 TEXT NOT NULL,\n"
    "  buyer TEXT NOT NULL,\n"
    "  order_ref TEXT NOT NULL,\n"
    "  issued TEXT NOT NULL,\n"
    "  settings TEXT NOT NULL,\n"
    "  issued_at TEXT NOT NULL,\n"
    "  master_info_id INTEGER NOT NULL REFERENCES master_info (id)\n"
    ") STRICT",
    "CREATE INDEX copies_by_source ON copies (source_sha256, seq)",
    "CREATE INDEX copies_by_output ON copies (output_sha256)",
    "CREATE INDEX copies_by_time ON copies (issued_at, seq)",
};

// Version 1 to 2: when a buyer was erased, and the issues on their way out. A new ledger is made
// as version 1 and brought to 2 by the same steps, so both have one schema to the letter.
constexpr const char* MIGRATION_TO_V2[] = {
    "ALTER TABLE copies ADD COLUMN erased_at TEXT NOT NULL DEFAULT ''",
    "CREATE TABLE pending (\n"
    "  copy_id TEXT PRIMARY KEY CHECK (length(copy_id) = 16 AND copy_id NOT GLOB '*[^0-9a-f]*'),\n"
    "  host TEXT NOT NULL,\n"
    "  process TEXT NOT NULL,\n"
    "  pending_file TEXT NOT NULL,\n"
    "  destination TEXT NOT NULL\n"
    ") STRICT",
    "CREATE INDEX pending_by_host ON pending (host)",
};

std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string seconds_text(std::chrono::milliseconds ms) {
    const double s = static_cast<double>(ms.count()) / 1000.0;
    return ms.count() % 1000 == 0 ? fmt::format("{}", ms.count() / 1000) : fmt::format("{:.1f}", s);
}

// What went wrong, from SQLite's result code, said in the studio's words.
class failures {
public:
    failures(std::string name, std::chrono::milliseconds busy_timeout) : name_(std::move(name)), busy_timeout_(busy_timeout) {}

    ledger_failure from_sqlite(sqlite3* db, int rc, bool writing) const {
        const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        switch (rc & 0xFF) {
            case SQLITE_NOTADB:
                return make(failure_kind::not_sqlite,
                            fmt::format("발급 기록 파일이 아닙니다 (SQLite 데이터베이스가 아님): {}", name_));
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                return locked();
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
            case SQLITE_READONLY:
            case SQLITE_IOERR:
            case SQLITE_FULL:
            case SQLITE_NOMEM:
            case SQLITE_AUTH:
                return make(writing ? failure_kind::cannot_write : failure_kind::cannot_open,
                            fmt::format("{}: {} ({})", writing ? "발급 기록에 쓸 수 없습니다" : "발급 기록을 열 수 없습니다",
                                        name_, detail));
            default:
                // SQLITE_CORRUPT, SQLITE_FORMAT, and SQLITE_ERROR from our own statements (a table
                // or column that should be there is not), among others.
                return damaged(detail);
        }
    }
    ledger_failure locked() const {
        return make(failure_kind::locked,
                    fmt::format("발급 기록을 다른 프로그램이 쓰고 있어 {}초를 기다렸지만 끝나지 않았습니다: {}",
                                seconds_text(busy_timeout_), name_));
    }
    ledger_failure damaged(const std::string& detail) const {
        return make(failure_kind::damaged,
                    fmt::format("발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: {} ({})",
                                name_, detail));
    }
    ledger_failure make(failure_kind kind, std::string message) const { return ledger_failure(kind, std::move(message)); }
    const std::string& name() const { return name_; }
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

private:
    std::string name_;
    std::chrono::milliseconds busy_timeout_;
};

class statement {
public:
    statement(sqlite3* db, const char* sql, const failures& fail) : db_(db), fail_(fail) {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) throw fail_.from_sqlite(db, rc, false);
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int index, std::string_view text) {
        // An empty text, not NULL, for an empty view without storage.
        check(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        return *this;
    }
    statement& bind_blob(int index, std::string_view bytes) {
        // A zero-length blob, not NULL, for empty bytes.
        check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
        return *this;
    }
    statement& bind(int index, long long value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // true while there is a row; writing tells a failure to write from a failure to read.
    bool step(bool writing = false) {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw fail_.from_sqlite(db_, rc, writing);
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    void run(bool writing = false) {
        while (step(writing)) {
        }
    }
    long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    int type(int column) const { return sqlite3_column_type(stmt_, column); }
    // A column's text, or nullopt for NULL.
    std::optional<std::string> text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (!p) return std::nullopt;
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::optional<std::string> blob(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        const void* p = sqlite3_column_blob(stmt_, column);
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
        return n == 0 ? std::string() : std::string(static_cast<const char*>(p), n);
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw fail_.from_sqlite(db_, rc, false);
    }
    sqlite3* db_;
    const failures& fail_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql, const failures& fail, bool writing) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw fail.from_sqlite(db, rc, writing);
}

// BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so two writers
// never both read and then both try to write. Rolled back unless committed.
class write_transaction {
public:
    write_transaction(sqlite3* db, const failures& fail) : db_(db), fail_(fail) {
        exec(db_, "BEGIN IMMEDIATE", fail_, true);
    }
    ~write_transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT", fail_, true);
        done_ = true;
    }

private:
    sqlite3* db_;
    const failures& fail_;
    bool done_ = false;
};

// A snapshot for several reads, so that a schema another process commits meanwhile is seen whole
// or not at all.
class read_transaction {
public:
    read_transaction(sqlite3* db, const failures& fail) : db_(db) { exec(db_, "BEGIN", fail, false); }
    ~read_transaction() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    sqlite3* db_;
};

long long pragma_integer(sqlite3* db, const char* sql, const failures& fail) {
    statement s(db, sql, fail);
    return s.step() ? s.integer(0) : 0;
}

using schema_rows = std::vector<std::string>;

// type, name, table and SQL of every schema object, statistics tables that a person's ANALYZE
// may have added aside.
schema_rows schema_of(sqlite3* db, const failures& fail) {
    statement s(db,
                "SELECT type || char(31) || name || char(31) || tbl_name || char(31) || coalesce(sql, '') "
                "FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY type, name",
                fail);
    schema_rows rows;
    while (s.step()) rows.push_back(s.text(0).value_or(""));
    return rows;
}

// The steps that make the schema of a version from nothing.
void create_tables(sqlite3* db, int version, const failures& fail) {
    for (const char* sql : SCHEMA_V1) exec(db, sql, fail, true);
    if (version >= 2)
        for (const char* sql : MIGRATION_TO_V2) exec(db, sql, fail, true);
}

// The schema of a version as SQLite stores it, made in memory by the same steps as in a file.
schema_rows schema_made(int version) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    const failures fail(":memory:", std::chrono::milliseconds(0));
    create_tables(db, version, fail);
    schema_rows rows = schema_of(db, fail);
    sqlite3_close_v2(db);
    return rows;
}

const schema_rows& expected_schema(int version) {
    static const schema_rows rows[SCHEMA_VERSION] = {schema_made(1), schema_made(2)};
    return rows[version - 1];
}

void harden(sqlite3* db, std::chrono::milliseconds busy_timeout, const failures& fail) {
    // SQLite's advice for database files that may come from anyone: no writes to the schema by
    // SQL, no functions with side effects run from the schema, every cell's size checked.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, static_cast<int>(std::min<long long>(busy_timeout.count(), 1 << 30)));
    exec(db, "PRAGMA cell_size_check = ON", fail, false);
    // A copy is recorded before its file is handed out, so a commit must survive a power cut:
    // every commit waits for the disk, whatever this SQLite build's default for WAL mode is.
    exec(db, "PRAGMA synchronous = FULL", fail, false);
    // Space that a change frees is zeroed, so that an erased buyer is not left in a page's free
    // space for a later snapshot to copy.
    exec(db, "PRAGMA secure_delete = ON", fail, false);
}

// The file's identity: nothing there yet (0), a ledger of a version this build can read (its
// version), or a refusal. Call it inside a transaction.
int version_of(sqlite3* db, const failures& fail) {
    const long long application = pragma_integer(db, "PRAGMA application_id", fail);
    const long long version = pragma_integer(db, "PRAGMA user_version", fail);
    if (application == 0 && version == 0 && schema_of(db, fail).empty()) return 0;
    if (application != APPLICATION_ID)
        throw fail.make(failure_kind::not_a_ledger,
                        fmt::format("발급 기록 파일이 아닙니다 (다른 프로그램의 SQLite 데이터베이스): {}", fail.name()));
    if (version > SCHEMA_VERSION)
        throw fail.make(failure_kind::newer_version,
                        fmt::format("더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 {}, 이 "
                                    "프로그램은 {}까지): {}",
                                    version, SCHEMA_VERSION, fail.name()));
    if (version < 1) throw fail.damaged(fmt::format("schema version {}", version));
    if (schema_of(db, fail) != expected_schema(static_cast<int>(version))) throw fail.damaged("unexpected schema");
    return static_cast<int>(version);
}

// WAL lets the studio list copies while the command-line tool records one; the mode is kept in
// the file, so every later connection has it too. Changing it needs the file to itself for a
// moment, and SQLite gives up at once, without asking the busy handler, when another connection
// is reading: so wait here the way the busy handler would.
void use_wal(sqlite3* db, std::chrono::milliseconds busy_timeout, const failures& fail) {
    const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
    while (true) {
        const int rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            throw fail.from_sqlite(db, rc, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void set_version(sqlite3* db, int version, const failures& fail) {
    exec(db, fmt::format("PRAGMA user_version = {}", version).c_str(), fail, true);
}

void create_schema(sqlite3* db, const secret_key& secret, const failures& fail) {
    create_tables(db, SCHEMA_VERSION, fail);
    statement insert(db, "INSERT INTO secret (id, key) VALUES (1, ?1)", fail);
    insert.bind_blob(1, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size())).run(true);
    exec(db, fmt::format("PRAGMA application_id = {}", APPLICATION_ID).c_str(), fail, true);
    set_version(db, SCHEMA_VERSION, fail);
}

secret_key read_secret(sqlite3* db, const failures& fail) {
    statement s(db, "SELECT key FROM secret WHERE id = 1", fail);
    if (!s.step()) throw fail.damaged("no secret");
    const auto bytes = s.blob(0);
    if (s.type(0) != SQLITE_BLOB || !bytes || bytes->size() != SECRET_BYTES) throw fail.damaged("bad secret");
    secret_key key;
    std::memcpy(key.data(), bytes->data(), key.size());
    return key;
}

std::string_view bytes_of(const secret_key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// The path made absolute (a relative "file:..." would otherwise be read as an SQLite URI) and
// checked to be a regular file or nothing: a FIFO would block the first read for ever.
fs::path checked_path(const fs::path& given, bool issuing, const failures& fail) {
    // An empty name would give SQLite's private temporary database: rows recorded nowhere.
    if (given.empty())
        throw fail.make(issuing ? failure_kind::cannot_write : failure_kind::missing, "발급 기록 파일의 이름이 비어 있습니다");
    std::error_code ec;
    const auto status = fs::status(given, ec);
    if (fs::is_directory(status))
        throw fail.make(failure_kind::not_a_file, fmt::format("발급 기록 파일이 아니라 폴더입니다: {}", fail.name()));
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw fail.make(failure_kind::not_a_file, fmt::format("발급 기록 파일이 일반 파일이 아닙니다: {}", fail.name()));
    if (!fs::exists(status) && !issuing)
        throw fail.make(failure_kind::missing, fmt::format("발급 기록 파일이 없습니다: {}", fail.name()));
    fs::path absolute = fs::absolute(given, ec);
    if (ec)
        throw fail.make(issuing ? failure_kind::cannot_write : failure_kind::cannot_open,
                        fmt::format("발급 기록을 열 수 없습니다: {} ({})", fail.name(), ec.message()));
    return absolute;
}

struct connection_closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

constexpr const char* TIME_NOW = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

class sqlite_store final : public ledger_store {
public:
    sqlite_store(connection db, failures fail, int version)
        : db_(std::move(db)), fail_(std::move(fail)), version_(version), secret_(read_secret(db_.get(), fail_)) {}

    const char* kind() const override { return "SQLite"; }
    ledger_failure damaged(const std::string& detail) const override { return fail_.damaged(detail); }
    int schema_version() override { return version_; }
    secret_key secret() override { return secret_; }

    bool id_taken(copy_id id) override {
        const std::string sql = version_ >= 2
                                    ? "SELECT 1 FROM copies WHERE copy_id = ?1 UNION ALL SELECT 1 FROM pending WHERE copy_id = ?1"
                                    : "SELECT 1 FROM copies WHERE copy_id = ?1";
        statement s(db_.get(), sql.c_str(), fail_);
        return s.bind(1, id.hex()).step();
    }

    std::string insert_copy(const copy_record& copy, std::string_view info_sha256) override {
        write_transaction t(db_.get(), fail_);
        // Every rule of the schema is checked before, so a constraint that fails below means a
        // damaged file; an ID recorded twice is the caller's mistake.
        same_secret();
        if (statement(db_.get(), "SELECT 1 FROM copies WHERE copy_id = ?1", fail_).bind(1, copy.id.hex()).step())
            throw std::invalid_argument("발급 기록에 넣을 수 없는 값입니다: a copy id already recorded");
        std::string issued_at = insert(copy, info_sha256, TIME_NOW);
        t.commit();
        return issued_at;
    }

    void each_copy(const copy_filter& filter, long long limit, long long offset,
                   const std::function<void(stored_copy&&)>& visit) override {
        std::string where;
        std::vector<std::string> args;
        switch (filter.what) {
            case copy_filter::by::any: where = "1"; break;
            case copy_filter::by::copy_id: where = "copy_id = ?1"; break;
            case copy_filter::by::output_sha256: where = "output_sha256 = ?1"; break;
            case copy_filter::by::source_sha256: where = "source_sha256 = ?1"; break;
            case copy_filter::by::seq: where = "seq = ?1"; break;
            case copy_filter::by::search:
                // SQLite's LIKE folds ASCII letters and nothing else.
                where = "(buyer LIKE ?1 ESCAPE '\\' OR order_ref LIKE ?1 ESCAPE '\\' OR source_name LIKE ?1 ESCAPE '\\' "
                        "OR copy_id LIKE ?2 ESCAPE '\\' OR copy_id = ?3)";
                args = {filter.part, filter.id_prefix, filter.code_id};
                break;
        }
        if (filter.what != copy_filter::by::any && filter.what != copy_filter::by::search) args = {filter.value};
        if (filter.issued_only && version_ >= 2)
            where += " AND NOT EXISTS (SELECT 1 FROM pending WHERE pending.copy_id = copies.copy_id)";
        const std::string sql = fmt::format(
            "SELECT seq, copy_id, source_name, source_sha256, output_name, output_sha256, buyer, order_ref, issued, "
            "settings, issued_at, {}, master_info_id FROM copies WHERE {} ORDER BY issued_at DESC, seq DESC LIMIT {} OFFSET {}",
            version_ >= 2 ? "erased_at" : "''", where, limit, offset);
        statement rows(db_.get(), sql.c_str(), fail_);
        for (std::size_t i = 0; i < args.size(); ++i) rows.bind(static_cast<int>(i + 1), args[i]);
        while (rows.step()) {
            stored_copy c;
            c.seq = rows.integer(0);
            for (std::size_t k = 0; k < copy_text_columns; ++k) {
                const int column = static_cast<int>(k + 1);
                if (rows.type(column) == SQLITE_TEXT) c.text[k] = rows.text(column);
            }
            c.master_info_id = rows.integer(12);
            visit(std::move(c));
        }
    }

    std::optional<std::string> master_info(long long id) override {
        statement info(db_.get(), "SELECT data FROM master_info WHERE id = ?1", fail_);
        if (!info.bind(1, id).step() || info.type(0) != SQLITE_BLOB) return std::nullopt;
        return info.blob(0);
    }

    std::vector<long long> master_ids_of_source(std::string_view source_sha256) override {
        std::vector<long long> ids;
        statement s(db_.get(),
                    "SELECT master_info_id FROM copies WHERE source_sha256 = ?1 GROUP BY master_info_id ORDER BY max(seq) DESC",
                    fail_);
        s.bind(1, source_sha256);
        while (s.step()) ids.push_back(s.integer(0));
        return ids;
    }

    std::vector<std::pair<long long, std::size_t>> book_heads() override {
        std::vector<std::pair<long long, std::size_t>> heads;
        statement s(db_.get(),
                    "SELECT max(seq), count(*) FROM copies GROUP BY source_sha256 ORDER BY max(issued_at) DESC, "
                    "max(seq) DESC",
                    fail_);
        while (s.step()) heads.emplace_back(s.integer(0), static_cast<std::size_t>(s.integer(1)));
        return heads;
    }

    std::size_t copy_count() override {
        return static_cast<std::size_t>(pragma_integer(db_.get(), "SELECT count(*) FROM copies", fail_));
    }

    void begin_issue(const pending_issue& issue) override {
        write_transaction t(db_.get(), fail_);
        same_secret();
        if (id_taken(issue.id)) throw std::invalid_argument("발급 기록에 넣을 수 없는 값입니다: a copy id already taken");
        insert_pending(issue);
        t.commit();
    }

    void finish_issue(copy_id id) override {
        statement(db_.get(), "DELETE FROM pending WHERE copy_id = ?1", fail_).bind(1, id.hex()).run(true);
    }

    void withdraw_issue(copy_id id) override {
        write_transaction t(db_.get(), fail_);
        const std::string hex = id.hex();
        long long info = -1;
        {
            statement s(db_.get(), "DELETE FROM copies WHERE copy_id = ?1 RETURNING master_info_id", fail_);
            if (s.bind(1, hex).step(true)) info = s.integer(0);
            s.run(true);
        }
        statement(db_.get(), "DELETE FROM pending WHERE copy_id = ?1", fail_).bind(1, hex).run(true);
        // A master record that only this copy used goes with it.
        statement(db_.get(), "DELETE FROM master_info WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM copies WHERE master_info_id = ?1)",
                  fail_)
            .bind(1, info)
            .run(true);
        t.commit();
    }

    std::vector<pending_issue> pending_issues(std::string_view host) override {
        std::vector<pending_issue> out;
        if (version_ < 2) return out;
        statement s(db_.get(),
                    "SELECT copy_id, host, process, pending_file, destination, "
                    "EXISTS (SELECT 1 FROM copies WHERE copies.copy_id = pending.copy_id) "
                    "FROM pending WHERE ?1 = '' OR host = ?1 ORDER BY copy_id",
                    fail_);
        s.bind(1, host);
        while (s.step()) {
            pending_issue p;
            const auto id = copy_id::from_hex(s.text(0).value_or(""));
            if (!id) throw fail_.damaged("pending row: copy_id");
            p.id = *id;
            p.host = s.text(1).value_or("");
            p.process = s.text(2).value_or("");
            p.pending_file = s.text(3).value_or("");
            p.destination = s.text(4).value_or("");
            p.recorded = s.integer(5) != 0;
            out.push_back(std::move(p));
        }
        return out;
    }

    std::optional<erasure> erase_buyer(copy_id id) override {
        erasure done;
        {
            write_transaction t(db_.get(), fail_);
            statement s(db_.get(), "SELECT erased_at FROM copies WHERE copy_id = ?1", fail_);
            if (!s.bind(1, id.hex()).step()) return std::nullopt;
            done.erased_at = s.text(0).value_or("");
            done.already = !done.erased_at.empty();
            if (!done.already) {
                statement update(db_.get(),
                                 fmt::format("UPDATE copies SET buyer = '', order_ref = '', erased_at = {} WHERE copy_id = ?1 "
                                             "RETURNING erased_at",
                                             TIME_NOW)
                                     .c_str(),
                                 fail_);
                if (!update.bind(1, id.hex()).step(true)) throw fail_.damaged("erased row vanished");
                done.erased_at = update.text(0).value_or("");
                update.run(true);
            }
            t.commit();
        }
        // Run again for an erasure made before: a purge that other programs held up is finished now.
        purge();
        return done;
    }

    void check_storage() override {
        statement check(db_.get(), "PRAGMA integrity_check", fail_);
        while (check.step()) {
            const std::string line = check.text(0).value_or("");
            if (line != "ok") throw fail_.damaged(line);
        }
    }

    void begin_reads() override { exec(db_.get(), "BEGIN", fail_, false); }
    void end_reads() override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

    void close_as_snapshot() override {
        exec(db_.get(), "PRAGMA journal_mode = DELETE", fail_, true);
    }

    bool snapshot_to(const fs::path& file, const std::string& shown) override {
        const auto snapshot_failure = [&](sqlite3* db, int rc) {
            return ledger_failure(failure_kind::cannot_write, fmt::format("발급 기록의 스냅숏을 쓸 수 없습니다: {} ({})", shown,
                                                                          db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        };
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(utf8_path(file).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        connection dest(raw);
        if (rc != SQLITE_OK) throw snapshot_failure(raw, rc);
        sqlite3_backup* backup = sqlite3_backup_init(raw, "main", db_.get(), "main");
        if (!backup) throw snapshot_failure(raw, sqlite3_errcode(raw));
        // In one step: the source is read in one transaction, so the snapshot is one moment of it.
        const int step = sqlite3_backup_step(backup, -1);
        const int finish = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE) throw snapshot_failure(nullptr, step);
        if (finish != SQLITE_OK) throw snapshot_failure(raw, finish);
        // A snapshot is one file, without a WAL beside it, readable where it cannot be written.
        const int journal = sqlite3_exec(raw, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        if (journal != SQLITE_OK) throw snapshot_failure(raw, journal);
        if (sqlite3_close(dest.release()) != SQLITE_OK) throw snapshot_failure(nullptr, SQLITE_IOERR);
        return true;
    }

    void begin_import() override { import_.emplace(db_.get(), fail_); }
    void commit_import() override {
        import_->commit();
        import_.reset();
    }
    std::size_t rows_and_claims() override {
        return static_cast<std::size_t>(
            pragma_integer(db_.get(), "SELECT (SELECT count(*) FROM copies) + (SELECT count(*) FROM pending)", fail_));
    }
    secret_key stored_secret() override { return read_secret(db_.get(), fail_); }
    void replace_secret(const secret_key& secret) override {
        statement(db_.get(), "UPDATE secret SET key = ?1 WHERE id = 1", fail_).bind_blob(1, bytes_of(secret)).run(true);
        secret_ = secret;
    }
    std::optional<std::string> master_info_sha256(long long id) override {
        statement m(db_.get(), "SELECT sha256 FROM master_info WHERE id = ?1", fail_);
        if (!m.bind(1, id).step()) return std::nullopt;
        return m.text(0);
    }
    void insert_imported(const copy_record& copy, std::string_view info_sha256) override {
        insert(copy, info_sha256, "?12");
    }
    void erase_imported(copy_id id, const std::string& erased_at) override {
        statement(db_.get(), "UPDATE copies SET buyer = '', order_ref = '', erased_at = ?2 WHERE copy_id = ?1", fail_)
            .bind(1, id.hex())
            .bind(2, erased_at)
            .run(true);
    }
    // A pending issue the ledger has already (one a copy brings again) is left as it is.
    void insert_pending(const pending_issue& p) override {
        statement(db_.get(),
                  "INSERT INTO pending (copy_id, host, process, pending_file, destination) VALUES (?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT (copy_id) DO NOTHING",
                  fail_)
            .bind(1, p.id.hex())
            .bind(2, p.host)
            .bind(3, p.process)
            .bind(4, p.pending_file)
            .bind(5, p.destination)
            .run(true);
    }

    // What the file keeps of values no row holds any more goes: the file is rebuilt (VACUUM), so
    // no free page and no page's free space holds an old cell, and the WAL, whose old frames still
    // hold earlier pages, is emptied. Waiting for readers as long as the busy timeout allows.
    void purge() override {
        exec(db_.get(), "VACUUM", fail_, true);
        const auto deadline = std::chrono::steady_clock::now() + fail_.busy_timeout();
        while (true) {
            int log = -1, done = -1;
            const int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
            if (rc == SQLITE_OK && log == 0) return;
            if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) throw fail_.from_sqlite(db_.get(), rc, true);
            if (std::chrono::steady_clock::now() >= deadline)
                throw fail_.make(failure_kind::locked,
                                 fmt::format("구매자 정보는 지웠지만, 다른 프로그램이 발급 기록을 읽고 있어 지운 값이 "
                                             "파일에서 아직 다 없어지지 않았습니다. 그 프로그램을 닫고 다시 지우세요: {}",
                                             fail_.name()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    void same_secret() {
        if (read_secret(db_.get(), fail_) != secret_) throw secret_changed_failure(fail_.name());
    }

    // One row and its master record; `issued_at` is the SQL of its time (now, or ?12 as given).
    std::string insert(const copy_record& copy, std::string_view info_sha256, const char* issued_at) {
        const std::string_view info = copy.master_info ? std::string_view(*copy.master_info) : std::string_view();
        statement(db_.get(), "INSERT INTO master_info (sha256, data) VALUES (?1, ?2) ON CONFLICT (sha256) DO NOTHING", fail_)
            .bind(1, info_sha256)
            .bind_blob(2, info)
            .run(true);
        statement s(db_.get(),
                    fmt::format("INSERT INTO copies (copy_id, source_name, source_sha256, output_name, output_sha256, "
                                "buyer, order_ref, issued, settings, issued_at, master_info_id, erased_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, {}, "
                                "(SELECT id FROM master_info WHERE sha256 = ?10), ?11) RETURNING issued_at",
                                issued_at)
                        .c_str(),
                    fail_);
        s.bind(1, copy.id.hex())
            .bind(2, copy.source_name)
            .bind(3, copy.source_sha256)
            .bind(4, copy.output_name)
            .bind(5, copy.output_sha256)
            .bind(6, copy.buyer)
            .bind(7, copy.order)
            .bind(8, copy.issued)
            .bind(9, copy.settings_json)
            .bind(10, info_sha256)
            .bind(11, copy.erased_at);
        if (std::string_view(issued_at) == "?12") s.bind(12, copy.issued_at);
        if (!s.step(true)) throw fail_.damaged("no row inserted");
        std::string stored = s.text(0).value_or("");
        s.run(true);
        return stored;
    }

    connection db_;
    failures fail_;
    int version_;
    secret_key secret_;
    std::optional<write_transaction> import_;  // last, so that it is rolled back before the connection closes
};

}  // namespace

std::unique_ptr<ledger_store> open_sqlite_store(const ledger_location& where, const open_options& options, bool issuing,
                                                const secret_key* secret_if_new) {
    const failures fail(where.shown(), options.busy_timeout);
    const fs::path absolute = checked_path(where.path(), issuing, fail);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8_path(absolute).c_str(), &raw,
                                   issuing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY, nullptr);
    connection db(raw);
    if (rc != SQLITE_OK) throw fail.from_sqlite(raw, rc, issuing);
    harden(raw, options.busy_timeout, fail);

    int version;
    {
        read_transaction snapshot(raw, fail);
        version = version_of(raw, fail);
        if (version > 0 || !issuing) {
            if (version == 0)
                throw fail.make(failure_kind::not_a_ledger,
                                fmt::format("발급 기록 파일이 아닙니다 (비어 있는 SQLite 데이터베이스): {}", fail.name()));
            read_secret(raw, fail);
        }
    }
    if (!issuing) return std::make_unique<sqlite_store>(std::move(db), fail, version);

    // The whole file checked before the first write, even a file without a schema: writing into
    // a damaged file could lose the rows that can still be read from it. The full check, indexes
    // against their tables included, costs some 60 ms for 10,000 copies.
    {
        statement check(raw, "PRAGMA integrity_check", fail);
        while (check.step()) {
            const std::string line = check.text(0).value_or("");
            if (line != "ok") throw fail.damaged(line);
        }
    }
    // The journal mode cannot change inside a transaction, hence before the schema's.
    use_wal(raw, options.busy_timeout, fail);
    if (version < SCHEMA_VERSION) {
        write_transaction t(raw, fail);
        // Another process may have created or migrated the schema while this one waited for the lock.
        version = version_of(raw, fail);
        if (version == 0) {
            create_schema(raw, secret_if_new ? *secret_if_new : random_secret_key(), fail);
        } else if (version == 1) {
            for (const char* sql : MIGRATION_TO_V2) exec(raw, sql, fail, true);
            set_version(raw, 2, fail);
        }
        t.commit();
        version = SCHEMA_VERSION;
    }
    return std::make_unique<sqlite_store>(std::move(db), fail, version);
}

}  // namespace zor::ledger::detail
