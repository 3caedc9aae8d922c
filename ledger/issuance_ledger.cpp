#include "issuance_ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <utf8cpp/utf8.h>

#include "csv_text.h"
#include "file_hash.h"
#include "short_code.h"

namespace zor::ledger {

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

constexpr const char* COPY_COLUMNS =
    "seq, copy_id, source_name, source_sha256, output_name, output_sha256, buyer, order_ref, issued, settings, "
    "issued_at, master_info_id";

std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string display(const fs::path& path) { return utf8_path(path); }

std::string seconds_text(std::chrono::milliseconds ms) {
    const double s = static_cast<double>(ms.count()) / 1000.0;
    return ms.count() % 1000 == 0 ? fmt::format("{}", ms.count() / 1000) : fmt::format("{:.1f}", s);
}

// What went wrong, from SQLite's result code, said in the studio's words.
class failures {
public:
    failures(const fs::path& path, std::chrono::milliseconds busy_timeout) : path_(path), busy_timeout_(busy_timeout) {}

    ledger_failure from_sqlite(sqlite3* db, int rc, bool writing) const {
        const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        switch (rc & 0xFF) {
            case SQLITE_NOTADB:
                return make(failure_kind::not_sqlite,
                            fmt::format("발급 기록 파일이 아닙니다 (SQLite 데이터베이스가 아님): {}", display(path_)));
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                return make(failure_kind::locked,
                            fmt::format("발급 기록을 다른 프로그램이 쓰고 있어 {}초를 기다렸지만 끝나지 않았습니다: {}",
                                        seconds_text(busy_timeout_), display(path_)));
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
            case SQLITE_READONLY:
            case SQLITE_IOERR:
            case SQLITE_FULL:
            case SQLITE_NOMEM:
            case SQLITE_AUTH:
                return make(writing ? failure_kind::cannot_write : failure_kind::cannot_open,
                            fmt::format("{}: {} ({})", writing ? "발급 기록에 쓸 수 없습니다" : "발급 기록을 열 수 없습니다",
                                        display(path_), detail));
            default:
                // SQLITE_CORRUPT, SQLITE_FORMAT, and SQLITE_ERROR from our own statements (a table
                // or column that should be there is not), among others.
                return damaged(detail);
        }
    }
    ledger_failure damaged(const std::string& detail) const {
        return make(failure_kind::damaged,
                    fmt::format("발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: {} ({})",
                                display(path_), detail));
    }
    ledger_failure make(failure_kind kind, std::string message) const { return ledger_failure(kind, std::move(message)); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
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
        check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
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

const schema_rows& expected_schema() {
    static const schema_rows rows = [] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        const failures fail(":memory:", std::chrono::milliseconds(0));
        for (const char* sql : SCHEMA_V1) exec(db, sql, fail, true);
        schema_rows r = schema_of(db, fail);
        sqlite3_close_v2(db);
        return r;
    }();
    return rows;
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
}

// The file's identity: nothing there yet, a ledger of a version this build can read, or a
// refusal. A fresh file is reported as such; everything else throws. Call it inside a transaction.
bool is_fresh(sqlite3* db, const failures& fail) {
    const long long application = pragma_integer(db, "PRAGMA application_id", fail);
    const long long version = pragma_integer(db, "PRAGMA user_version", fail);
    if (application == 0 && version == 0 && schema_of(db, fail).empty()) return true;
    if (application != APPLICATION_ID)
        throw fail.make(failure_kind::not_a_ledger,
                        fmt::format("발급 기록 파일이 아닙니다 (다른 프로그램의 SQLite 데이터베이스): {}",
                                    display(fail.path())));
    if (version > SCHEMA_VERSION)
        throw fail.make(failure_kind::newer_version,
                        fmt::format("더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 {}, 이 "
                                    "프로그램은 {}까지): {}",
                                    version, SCHEMA_VERSION, display(fail.path())));
    if (version != SCHEMA_VERSION) throw fail.damaged(fmt::format("schema version {}", version));
    if (schema_of(db, fail) != expected_schema()) throw fail.damaged("unexpected schema");
    return false;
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

void create_schema(sqlite3* db, const failures& fail) {
    for (const char* sql : SCHEMA_V1) exec(db, sql, fail, true);
    const secret_key secret = random_secret_key();
    statement insert(db, "INSERT INTO secret (id, key) VALUES (1, ?1)", fail);
    insert.bind_blob(1, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size())).run(true);
    exec(db, fmt::format("PRAGMA application_id = {}", APPLICATION_ID).c_str(), fail, true);
    exec(db, fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION).c_str(), fail, true);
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

bool valid_utf8(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(fmt::format("발급 기록에 넣을 수 없는 값입니다: {}", what));
}

// LIKE's wildcards and its escape character taken literally.
std::string like_literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string_view trimmed(std::string_view q) {
    const auto first = q.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = q.find_last_not_of(" \t\r\n");
    return q.substr(first, last - first + 1);
}

}  // namespace

void issuance_ledger::connection_closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

issuance_ledger::issuance_ledger(fs::path path, std::unique_ptr<sqlite3, connection_closer> db, bool writable,
                                 std::chrono::milliseconds busy_timeout)
    : path_(std::move(path)), db_(std::move(db)), writable_(writable), busy_timeout_(busy_timeout) {}
issuance_ledger::~issuance_ledger() = default;
issuance_ledger::issuance_ledger(issuance_ledger&&) noexcept = default;
issuance_ledger& issuance_ledger::operator=(issuance_ledger&&) noexcept = default;

namespace {

// The path made absolute (a relative "file:..." would otherwise be read as an SQLite URI) and
// checked to be a regular file or nothing: a FIFO would block the first read for ever.
fs::path checked_path(const fs::path& given, bool issuing, const failures& fail) {
    // An empty name would give SQLite's private temporary database: rows recorded nowhere.
    if (given.empty())
        throw fail.make(issuing ? failure_kind::cannot_write : failure_kind::missing, "발급 기록 파일의 이름이 비어 있습니다");
    std::error_code ec;
    const auto status = fs::status(given, ec);
    if (fs::is_directory(status))
        throw fail.make(failure_kind::not_a_file, fmt::format("발급 기록 파일이 아니라 폴더입니다: {}", display(given)));
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw fail.make(failure_kind::not_a_file, fmt::format("발급 기록 파일이 일반 파일이 아닙니다: {}", display(given)));
    if (!fs::exists(status) && !issuing)
        throw fail.make(failure_kind::missing, fmt::format("발급 기록 파일이 없습니다: {}", display(given)));
    fs::path absolute = fs::absolute(given, ec);
    if (ec)
        throw fail.make(issuing ? failure_kind::cannot_write : failure_kind::cannot_open,
                        fmt::format("발급 기록을 열 수 없습니다: {} ({})", display(given), ec.message()));
    return absolute;
}

}  // namespace

issuance_ledger issuance_ledger::open_for_issuing(const fs::path& path, const open_options& options) {
    const failures fail(path, options.busy_timeout);
    const fs::path absolute = checked_path(path, true, fail);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8_path(absolute).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, connection_closer> db(raw);
    if (rc != SQLITE_OK) throw fail.from_sqlite(raw, rc, true);
    harden(raw, options.busy_timeout, fail);

    bool fresh;
    {
        read_transaction snapshot(raw, fail);
        fresh = is_fresh(raw, fail);
    }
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
    if (fresh) {
        write_transaction t(raw, fail);
        // Another process may have created the schema while this one waited for the lock.
        if (is_fresh(raw, fail)) create_schema(raw, fail);
        t.commit();
    }
    issuance_ledger ledger(absolute, std::move(db), true, options.busy_timeout);
    ledger.secret_ = read_secret(ledger.db_.get(), fail);
    return ledger;
}

issuance_ledger issuance_ledger::open_for_reading(const fs::path& path, const open_options& options) {
    const failures fail(path, options.busy_timeout);
    const fs::path absolute = checked_path(path, false, fail);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8_path(absolute).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, connection_closer> db(raw);
    if (rc != SQLITE_OK) throw fail.from_sqlite(raw, rc, false);
    harden(raw, options.busy_timeout, fail);
    secret_key secret;
    {
        read_transaction snapshot(raw, fail);
        if (is_fresh(raw, fail))
            throw fail.make(failure_kind::not_a_ledger,
                            fmt::format("발급 기록 파일이 아닙니다 (비어 있는 SQLite 데이터베이스): {}", display(path)));
        secret = read_secret(raw, fail);
    }
    issuance_ledger ledger(absolute, std::move(db), false, options.busy_timeout);
    ledger.secret_ = secret;
    return ledger;
}

copy_id issuance_ledger::new_copy_id() {
    const failures fail(path_, busy_timeout_);
    statement s(db_.get(), "SELECT 1 FROM copies WHERE copy_id = ?1", fail);
    while (true) {
        const copy_id id = random_copy_id();
        s.bind(1, id.hex());
        const bool taken = s.step();
        s.reset();
        if (!taken) return id;
    }
}

copy_record issuance_ledger::record(const copy_record& copy) {
    const failures fail(path_, busy_timeout_);
    require(copy.id.value != 0, "copy id 0");
    require(is_sha256_hex(copy.source_sha256), "source_sha256");
    require(is_sha256_hex(copy.output_sha256), "output_sha256");
    for (const std::string* text :
         {&copy.source_name, &copy.output_name, &copy.buyer, &copy.order, &copy.issued, &copy.settings_json})
        require(valid_utf8(*text), "text that is not UTF-8");
    const auto settings = nlohmann::json::parse(copy.settings_json, nullptr, false);
    require(!settings.is_discarded() && settings.is_object(), "settings that are not a JSON object");
    if (!writable_)
        throw fail.make(failure_kind::cannot_write,
                        fmt::format("읽기 전용으로 연 발급 기록에는 쓸 수 없습니다: {}", display(path_)));

    const std::string_view info = copy.master_info ? std::string_view(*copy.master_info) : std::string_view();
    const std::string info_sha256 = sha256_hex(info);
    write_transaction t(db_.get(), fail);
    // Every rule of the schema is checked above, so a constraint that fails below means a
    // damaged file; an ID recorded twice is the caller's mistake.
    require(!statement(db_.get(), "SELECT 1 FROM copies WHERE copy_id = ?1", fail).bind(1, copy.id.hex()).step(),
            "a copy id already recorded");
    statement(db_.get(), "INSERT INTO master_info (sha256, data) VALUES (?1, ?2) ON CONFLICT (sha256) DO NOTHING", fail)
        .bind(1, info_sha256)
        .bind_blob(2, info)
        .run(true);
    statement insert(db_.get(),
                     "INSERT INTO copies (copy_id, source_name, source_sha256, output_name, output_sha256, buyer, "
                     "order_ref, issued, settings, issued_at, master_info_id) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                     "(SELECT id FROM master_info WHERE sha256 = ?10)) RETURNING issued_at",
                     fail);
    insert.bind(1, copy.id.hex())
        .bind(2, copy.source_name)
        .bind(3, copy.source_sha256)
        .bind(4, copy.output_name)
        .bind(5, copy.output_sha256)
        .bind(6, copy.buyer)
        .bind(7, copy.order)
        .bind(8, copy.issued)
        .bind(9, copy.settings_json)
        .bind(10, info_sha256);
    if (!insert.step(true)) throw fail.damaged("no row inserted");
    copy_record stored = copy;
    stored.issued_at = insert.text(0).value_or("");
    insert.run(true);
    t.commit();
    if (!stored.master_info) stored.master_info = std::make_shared<const std::string>();
    return stored;
}

// Calls visit(record) for each row of `SELECT COPY_COLUMNS FROM copies WHERE ... ORDER BY ...`,
// checking each row as it comes: a file may have been changed by other hands, and a row that
// breaks the schema's rules must not reach a JSON writer or a spreadsheet.
template <typename Visit>
void issuance_ledger::each_copy(std::string_view where, const std::vector<std::string>& args, long long limit,
                                Visit visit, long long offset) {
    const failures fail(path_, busy_timeout_);
    const std::string sql = fmt::format("SELECT {} FROM copies WHERE {} ORDER BY issued_at DESC, seq DESC LIMIT {} OFFSET {}",
                                        COPY_COLUMNS, where, limit, offset);
    statement rows(db_.get(), sql.c_str(), fail);
    for (std::size_t i = 0; i < args.size(); ++i) rows.bind(static_cast<int>(i + 1), args[i]);
    statement info(db_.get(), "SELECT data FROM master_info WHERE id = ?1", fail);
    std::map<long long, std::shared_ptr<const std::string>> infos;
    while (rows.step()) {
        const long long seq = rows.integer(0);
        const auto bad = [&](const char* what) { return fail.damaged(fmt::format("copies row {}: {}", seq, what)); };
        std::optional<std::string> fields[10];
        for (int c = 0; c < 10; ++c) {
            fields[c] = rows.text(c + 1);
            if (rows.type(c + 1) != SQLITE_TEXT || !fields[c] || !valid_utf8(*fields[c])) throw bad("text");
        }
        copy_record r;
        const auto id = copy_id::from_hex(*fields[0]);
        if (!id || id->hex() != *fields[0] || id->value == 0) throw bad("copy_id");
        r.id = *id;
        r.source_name = std::move(*fields[1]);
        r.source_sha256 = std::move(*fields[2]);
        r.output_name = std::move(*fields[3]);
        r.output_sha256 = std::move(*fields[4]);
        r.buyer = std::move(*fields[5]);
        r.order = std::move(*fields[6]);
        r.issued = std::move(*fields[7]);
        r.settings_json = std::move(*fields[8]);
        r.issued_at = std::move(*fields[9]);
        if (!is_sha256_hex(r.source_sha256) || !is_sha256_hex(r.output_sha256)) throw bad("sha256");
        const auto settings = nlohmann::json::parse(r.settings_json, nullptr, false);
        if (settings.is_discarded() || !settings.is_object()) throw bad("settings");

        const long long info_id = rows.integer(11);
        auto& shared = infos[info_id];
        if (!shared) {
            info.bind(1, info_id);
            if (!info.step()) throw bad("master_info");
            auto data = info.blob(0);
            if (info.type(0) != SQLITE_BLOB || !data) throw bad("master_info");
            shared = std::make_shared<const std::string>(std::move(*data));
            info.reset();
        }
        r.master_info = shared;
        visit(std::move(r));
    }
}

std::optional<copy_record> issuance_ledger::find(copy_id id) {
    std::optional<copy_record> found;
    each_copy("copy_id = ?1", {id.hex()}, 1, [&](copy_record r) { found = std::move(r); });
    return found;
}

std::optional<copy_record> issuance_ledger::find_by_output(std::string_view output_sha256) {
    std::optional<copy_record> found;
    each_copy("output_sha256 = ?1", {std::string(output_sha256)}, 1, [&](copy_record r) { found = std::move(r); });
    return found;
}

std::vector<copy_record> issuance_ledger::copies_of_source(std::string_view source_sha256) {
    std::vector<copy_record> copies;
    each_copy("source_sha256 = ?1", {std::string(source_sha256)}, -1,
              [&](copy_record r) { copies.push_back(std::move(r)); });
    return copies;
}

namespace {

// The WHERE clause and its arguments of a search.
std::pair<std::string, std::vector<std::string>> search_clause(std::string_view q) {
    q = trimmed(q);
    if (q.empty()) return {"1", {}};
    std::string lower(q);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const auto code = decode_short_code(q);
    // Built by appending: gcc 12 warns falsely (-Wrestrict) about "%" + std::string&&.
    std::string part = "%";
    part += like_literal(q);
    part += '%';
    return {"buyer LIKE ?1 ESCAPE '\\' OR order_ref LIKE ?1 ESCAPE '\\' OR source_name LIKE ?1 ESCAPE '\\' "
            "OR copy_id LIKE ?2 ESCAPE '\\' OR copy_id = ?3",
            {part, like_literal(lower) + "%", code ? code->hex() : std::string()}};
}

}  // namespace

std::vector<copy_record> issuance_ledger::search(std::string_view q, std::size_t limit, std::size_t offset) {
    std::vector<copy_record> copies;
    if (limit == 0) return copies;
    const auto [where, args] = search_clause(q);
    each_copy(where, args, static_cast<long long>(std::min<std::size_t>(limit, INT64_MAX)),
              [&](copy_record r) { copies.push_back(std::move(r)); },
              static_cast<long long>(std::min<std::size_t>(offset, INT64_MAX)));
    return copies;
}

std::string csv_header_line() {
    return csv_line({"copy_id", "issued_at", "issued", "buyer", "order", "source_name", "source_sha256", "output_name",
                     "output_sha256", "settings"});
}

void issuance_ledger::export_csv(std::ostream& out, std::string_view q) {
    const auto [where, args] = search_clause(q);
    out << CSV_UTF8_BOM << csv_header_line();
    each_copy(where, args, -1, [&](const copy_record& r) {
        out << csv_line({r.id.hex(), r.issued_at, r.issued, r.buyer, r.order, r.source_name, r.source_sha256,
                         r.output_name, r.output_sha256, r.settings_json});
    });
}

std::vector<book> issuance_ledger::books() {
    const failures fail(path_, busy_timeout_);
    std::vector<book> result;
    std::vector<std::pair<long long, std::size_t>> latest;  // seq of each book's latest copy, its count
    {
        statement s(db_.get(),
                    "SELECT max(seq), count(*) FROM copies GROUP BY source_sha256 ORDER BY max(issued_at) DESC, "
                    "max(seq) DESC",
                    fail);
        while (s.step()) latest.emplace_back(s.integer(0), static_cast<std::size_t>(s.integer(1)));
    }
    for (const auto& [seq, count] : latest) {
        const std::size_t copies = count;  // clang 14 cannot capture a structured binding
        each_copy("seq = ?1", {std::to_string(seq)}, 1, [&](copy_record r) {
            result.push_back(book{std::move(r.source_sha256), std::move(r.source_name), copies, std::move(r.issued_at),
                                  std::move(r.master_info), {}});
        });
    }
    statement masters(db_.get(),
                      "SELECT master_info.id, master_info.data FROM master_info JOIN "
                      "(SELECT master_info_id, max(seq) AS last FROM copies WHERE source_sha256 = ?1 "
                      "GROUP BY master_info_id) AS used ON used.master_info_id = master_info.id ORDER BY used.last DESC",
                      fail);
    for (book& b : result) {
        masters.bind(1, b.source_sha256);
        while (masters.step()) {
            auto data = masters.blob(1);
            if (masters.type(1) != SQLITE_BLOB || !data)
                throw fail.damaged(fmt::format("master_info row {}", masters.integer(0)));
            // The latest copy's record is the first, as each_copy read it.
            if (b.masters.empty() && b.master_info && *b.master_info == *data)
                b.masters.push_back(b.master_info);
            else
                b.masters.push_back(std::make_shared<const std::string>(std::move(*data)));
        }
        masters.reset();
    }
    return result;
}

std::size_t issuance_ledger::copy_count() {
    const failures fail(path_, busy_timeout_);
    return static_cast<std::size_t>(pragma_integer(db_.get(), "SELECT count(*) FROM copies", fail));
}

}  // namespace zor::ledger
