// The ledger in a PostgreSQL database, through libpq (LEDGER.md, "A shared ledger on PostgreSQL"):
// the tables of the file in a schema of their own, "zor_ledger", so that they sit beside whatever
// else the database holds.
#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "ledger_store.h"

namespace zor::ledger::detail {

namespace fs = std::filesystem;

namespace {

constexpr const char* APPLICATION = "ZORL";
// The key of the advisory lock that lets one process at a time make the tables.
constexpr long long CREATION_LOCK = 0x5A4F524C;

constexpr const char* SCHEMA[] = {
    "CREATE SCHEMA zor_ledger",
    "CREATE TABLE zor_ledger.about (\n"
    "  id integer PRIMARY KEY CHECK (id = 1),\n"
    "  application text NOT NULL,\n"
    "  version integer NOT NULL\n"
    ")",
    "CREATE TABLE zor_ledger.secret (\n"
    "  id integer PRIMARY KEY CHECK (id = 1),\n"
    "  key bytea NOT NULL CHECK (length(key) = 32)\n"
    ")",
    "CREATE TABLE zor_ledger.master_info (\n"
    "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
    "  sha256 text NOT NULL UNIQUE,\n"
    "  data bytea NOT NULL\n"
    ")",
    "CREATE TABLE zor_ledger.copies (\n"
    "  seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
    "  copy_id text NOT NULL UNIQUE CHECK (copy_id ~ '^[0-9a-f]{16}$'),\n"
    "  source_name text NOT NULL,\n"
    "  source_sha256 text NOT NULL,\n"
    "  output_name text NOT NULL,\n"
    "  output_sha256 text NOT NULL,\n"
    "  buyer text NOT NULL,\n"
    "  order_ref text NOT NULL,\n"
    "  issued text NOT NULL,\n"
    "  settings text NOT NULL,\n"
    "  issued_at text NOT NULL,\n"
    "  master_info_id bigint NOT NULL REFERENCES zor_ledger.master_info (id),\n"
    "  erased_at text NOT NULL DEFAULT ''\n"
    ")",
    "CREATE INDEX copies_by_source ON zor_ledger.copies (source_sha256, seq)",
    "CREATE INDEX copies_by_output ON zor_ledger.copies (output_sha256)",
    "CREATE INDEX copies_by_time ON zor_ledger.copies (issued_at COLLATE \"C\", seq)",
    "CREATE TABLE zor_ledger.pending (\n"
    "  copy_id text PRIMARY KEY CHECK (copy_id ~ '^[0-9a-f]{16}$'),\n"
    "  host text NOT NULL,\n"
    "  process text NOT NULL,\n"
    "  pending_file text NOT NULL,\n"
    "  destination text NOT NULL\n"
    ")",
    "CREATE INDEX pending_by_host ON zor_ledger.pending (host)",
};

// Every column of the schema as information_schema names it: table, column, type, nullable.
constexpr const char* EXPECTED_COLUMNS =
    "about.application text NO|about.id integer NO|about.version integer NO|"
    "copies.buyer text NO|copies.copy_id text NO|copies.erased_at text NO|copies.issued text NO|"
    "copies.issued_at text NO|copies.master_info_id bigint NO|copies.order_ref text NO|copies.output_name text NO|"
    "copies.output_sha256 text NO|copies.seq bigint NO|copies.settings text NO|copies.source_name text NO|"
    "copies.source_sha256 text NO|"
    "master_info.data bytea NO|master_info.id bigint NO|master_info.sha256 text NO|"
    "pending.copy_id text NO|pending.destination text NO|pending.host text NO|pending.pending_file text NO|"
    "pending.process text NO|"
    "secret.id integer NO|secret.key bytea NO";

constexpr const char* TIME_NOW = "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    return ms.count() % 1000 == 0 ? fmt::format("{}", ms.count() / 1000)
                                  : fmt::format("{:.1f}", static_cast<double>(ms.count()) / 1000.0);
}

struct result_clear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using result = std::unique_ptr<PGresult, result_clear>;

struct connection_finish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using connection = std::unique_ptr<PGconn, connection_finish>;

// What went wrong, from libpq and the server's SQLSTATE, in the studio's words. Every detail that
// libpq or the server gives passes through the location's scrubber: no password reaches a message.
class failures {
public:
    failures(const ledger_location& where, std::chrono::milliseconds busy_timeout)
        : where_(where), busy_timeout_(busy_timeout) {}

    const std::string& name() const { return where_.shown(); }
    std::string detail(std::string_view text) const { return one_line(where_.scrubbed(text)); }

    ledger_failure cannot_connect(PGconn* c) const {
        return make(failure_kind::cannot_connect, fmt::format("발급 기록 데이터베이스에 연결할 수 없습니다: {} ({})", name(),
                                                              detail(c ? PQerrorMessage(c) : "out of memory")));
    }
    ledger_failure from_result(PGconn* c, const PGresult* r, bool writing) const {
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        const std::string text = detail(r && *PQresultErrorMessage(r) ? PQresultErrorMessage(r) : PQerrorMessage(c));
        // No SQLSTATE: libpq's own complaint, which is a connection that went away.
        if (code.empty() || PQstatus(c) == CONNECTION_BAD || code.starts_with("08") || code.starts_with("57P"))
            return make(failure_kind::cannot_connect,
                        fmt::format("발급 기록 데이터베이스와의 연결이 끊어졌습니다: {} ({})", name(), text));
        if (code == "55P03" || code == "57014" || code == "40001" || code == "40P01") return locked();
        if (code == "42501" || code.starts_with("53") || code.starts_with("25") || code == "22021" || code.starts_with("28"))
            return make(writing ? failure_kind::cannot_write : failure_kind::cannot_open,
                        fmt::format("{}: {} ({})", writing ? "발급 기록에 쓸 수 없습니다" : "발급 기록을 열 수 없습니다",
                                    name(), text));
        return damaged(text);
    }
    ledger_failure locked() const {
        return make(failure_kind::locked,
                    fmt::format("발급 기록을 다른 프로그램이 쓰고 있어 {}초를 기다렸지만 끝나지 않았습니다: {}",
                                seconds_text(busy_timeout_), name()));
    }
    ledger_failure damaged(const std::string& detail) const {
        return make(failure_kind::damaged,
                    fmt::format("발급 기록 데이터베이스가 손상되었습니다. 고치거나 덮어쓰지 않고 그대로 두었습니다: {} ({})",
                                name(), detail));
    }
    ledger_failure make(failure_kind kind, std::string message) const { return ledger_failure(kind, std::move(message)); }
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

private:
    ledger_location where_;
    std::chrono::milliseconds busy_timeout_;
};

// A statement's parameter: text, or bytes sent as binary (bytea).
struct param {
    std::string_view value;
    bool binary = false;
};

class database {
public:
    database(connection c, failures fail) : conn_(std::move(c)), fail_(std::move(fail)) {}

    // One statement with bound parameters. Rows come as text, or as raw bytes when binary_rows.
    result run(const std::string& sql, std::initializer_list<param> params = {}, bool writing = false,
               bool binary_rows = false) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const param& p : params) {
            // libpq wants a pointer even for an empty value; a text value must end with NUL.
            values.push_back(p.value.data() ? p.value.data() : "");
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        // Text values are sent with their terminating NUL: string_views here always come from
        // std::string or literals.
        result r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              lengths.data(), formats.data(), binary_rows ? 1 : 0));
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw fail_.from_result(conn_.get(), r.get(), writing);
        return r;
    }
    void exec(const std::string& sql, bool writing = false) { run(sql, {}, writing); }

    PGconn* get() const { return conn_.get(); }
    const failures& fail() const { return fail_; }

private:
    connection conn_;
    failures fail_;
};

std::optional<std::string> cell(const result& r, int row, int column) {
    if (PQgetisnull(r.get(), row, column)) return std::nullopt;
    return std::string(PQgetvalue(r.get(), row, column), static_cast<std::size_t>(PQgetlength(r.get(), row, column)));
}

long long integer(const result& r, int row, int column, const failures& fail) {
    const char* text = PQgetvalue(r.get(), row, column);
    const std::size_t n = static_cast<std::size_t>(PQgetlength(r.get(), row, column));
    long long value = 0;
    const auto [end, ec] = std::from_chars(text, text + n, value);
    if (ec != std::errc() || end != text + n) throw fail.damaged("not a number");
    return value;
}

// Rolled back unless committed.
class transaction {
public:
    explicit transaction(database& db, const char* begin = "BEGIN") : db_(db) { db_.exec(begin, true); }
    ~transaction() {
        if (!done_) PQclear(PQexec(db_.get(), "ROLLBACK"));
    }
    void commit() {
        db_.exec("COMMIT", true);
        done_ = true;
    }

private:
    database& db_;
    bool done_ = false;
};

std::string_view bytes_of(const secret_key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

connection connect(const ledger_location& where, const failures& fail) {
    // In libpq's order: what comes before dbname (the URI) the URI may change, what comes after it
    // holds. A server that stops answering is noticed within half a minute instead of hours.
    const char* keys[] = {"connect_timeout",  "application_name", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout", "dbname",          "client_encoding",
                          nullptr};
    const char* values[] = {"10", "zor-watermark", "10", "5", "3", "30000", where.uri().c_str(), "UTF8", nullptr};
    connection c(PQconnectdbParams(keys, values, 1));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) throw fail.cannot_connect(c.get());
    return c;
}

class postgres_store final : public ledger_store {
public:
    postgres_store(database db, secret_key secret) : db_(std::move(db)), secret_(secret) {}

    const char* kind() const override { return "PostgreSQL"; }
    ledger_failure damaged(const std::string& detail) const override { return db_.fail().damaged(detail); }
    int schema_version() override { return SCHEMA_VERSION; }
    secret_key secret() override { return secret_; }

    bool id_taken(copy_id id) override {
        const std::string hex = id.hex();
        const result r = db_.run(
            "SELECT 1 FROM zor_ledger.copies WHERE copy_id = $1 UNION ALL SELECT 1 FROM zor_ledger.pending WHERE copy_id = $1",
            {{hex}});
        return PQntuples(r.get()) > 0;
    }

    std::string insert_copy(const copy_record& copy, std::string_view info_sha256) override {
        transaction t(db_);
        same_secret();
        const std::string hex = copy.id.hex();
        if (PQntuples(db_.run("SELECT 1 FROM zor_ledger.copies WHERE copy_id = $1", {{hex}}).get()) > 0)
            throw std::invalid_argument("발급 기록에 넣을 수 없는 값입니다: a copy id already recorded");
        std::string issued_at = insert(copy, info_sha256, TIME_NOW);
        t.commit();
        return issued_at;
    }

    void each_copy(const copy_filter& filter, long long limit, long long offset,
                   const std::function<void(stored_copy&&)>& visit) override {
        std::string where;
        switch (filter.what) {
            case copy_filter::by::any: where = "true"; break;
            case copy_filter::by::copy_id: where = "copy_id = $1"; break;
            case copy_filter::by::output_sha256: where = "output_sha256 = $1"; break;
            case copy_filter::by::source_sha256: where = "source_sha256 = $1"; break;
            case copy_filter::by::seq: where = "seq = $1::bigint"; break;
            case copy_filter::by::search:
                // ASCII letters folded and nothing else, as SQLite's LIKE does.
                where = fmt::format("({0} LIKE $1 ESCAPE E'\\\\' OR {1} LIKE $1 ESCAPE E'\\\\' OR {2} LIKE $1 ESCAPE E'\\\\' "
                                    "OR copy_id LIKE $2 ESCAPE E'\\\\' OR copy_id = $3)",
                                    folded("buyer"), folded("order_ref"), folded("source_name"));
                break;
        }
        if (filter.issued_only)
            where += " AND NOT EXISTS (SELECT 1 FROM zor_ledger.pending p WHERE p.copy_id = copies.copy_id)";
        const std::string sql = fmt::format(
            "SELECT seq, copy_id, source_name, source_sha256, output_name, output_sha256, buyer, order_ref, issued, "
            "settings, issued_at, erased_at, master_info_id FROM zor_ledger.copies WHERE {} "
            "ORDER BY issued_at COLLATE \"C\" DESC, seq DESC LIMIT {} OFFSET {}",
            where, limit < 0 ? std::string("ALL") : std::to_string(limit), offset);
        result rows;
        if (filter.what == copy_filter::by::search)
            rows = db_.run(sql, {{filter.part}, {filter.id_prefix}, {filter.code_id}});
        else if (filter.what == copy_filter::by::any)
            rows = db_.run(sql);
        else
            rows = db_.run(sql, {{filter.value}});
        for (int i = 0, n = PQntuples(rows.get()); i < n; ++i) {
            stored_copy c;
            c.seq = integer(rows, i, 0, db_.fail());
            for (std::size_t k = 0; k < copy_text_columns; ++k) c.text[k] = cell(rows, i, static_cast<int>(k + 1));
            c.master_info_id = integer(rows, i, 12, db_.fail());
            visit(std::move(c));
        }
    }

    std::optional<std::string> master_info(long long id) override {
        const std::string text = std::to_string(id);
        const result r = db_.run("SELECT data FROM zor_ledger.master_info WHERE id = $1::bigint", {{text}}, false, true);
        if (PQntuples(r.get()) == 0) return std::nullopt;
        return cell(r, 0, 0);
    }

    std::vector<long long> master_ids_of_source(std::string_view source_sha256) override {
        const std::string source(source_sha256);
        const result r = db_.run(
            "SELECT master_info_id FROM zor_ledger.copies WHERE source_sha256 = $1 GROUP BY master_info_id "
            "ORDER BY max(seq) DESC",
            {{source}});
        std::vector<long long> ids;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) ids.push_back(integer(r, i, 0, db_.fail()));
        return ids;
    }

    std::vector<std::pair<long long, std::size_t>> book_heads() override {
        const result r = db_.run(
            "SELECT max(seq), count(*) FROM zor_ledger.copies GROUP BY source_sha256 "
            "ORDER BY max(issued_at COLLATE \"C\") DESC, max(seq) DESC");
        std::vector<std::pair<long long, std::size_t>> heads;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
            heads.emplace_back(integer(r, i, 0, db_.fail()), static_cast<std::size_t>(integer(r, i, 1, db_.fail())));
        return heads;
    }

    std::size_t copy_count() override {
        return static_cast<std::size_t>(integer(db_.run("SELECT count(*) FROM zor_ledger.copies"), 0, 0, db_.fail()));
    }

    void begin_issue(const pending_issue& issue) override {
        transaction t(db_);
        same_secret();
        if (id_taken(issue.id)) throw std::invalid_argument("발급 기록에 넣을 수 없는 값입니다: a copy id already taken");
        insert_pending(issue);
        t.commit();
    }

    void finish_issue(copy_id id) override {
        const std::string hex = id.hex();
        db_.run("DELETE FROM zor_ledger.pending WHERE copy_id = $1", {{hex}}, true);
    }

    void withdraw_issue(copy_id id) override {
        transaction t(db_);
        const std::string hex = id.hex();
        const result gone = db_.run("DELETE FROM zor_ledger.copies WHERE copy_id = $1 RETURNING master_info_id", {{hex}}, true);
        db_.run("DELETE FROM zor_ledger.pending WHERE copy_id = $1", {{hex}}, true);
        if (PQntuples(gone.get()) > 0) {
            // A master record that only this copy used goes with it.
            const std::string info = *cell(gone, 0, 0);
            db_.run("DELETE FROM zor_ledger.master_info m WHERE id = $1::bigint AND NOT EXISTS "
                    "(SELECT 1 FROM zor_ledger.copies c WHERE c.master_info_id = m.id)",
                    {{info}}, true);
        }
        t.commit();
    }

    std::vector<pending_issue> pending_issues(std::string_view host) override {
        const std::string wanted(host);
        const result r = db_.run(
            "SELECT copy_id, host, process, pending_file, destination, "
            "EXISTS (SELECT 1 FROM zor_ledger.copies c WHERE c.copy_id = p.copy_id) "
            "FROM zor_ledger.pending p WHERE $1 = '' OR host = $1 ORDER BY copy_id",
            {{wanted}});
        std::vector<pending_issue> out;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
            pending_issue p;
            const auto id = copy_id::from_hex(cell(r, i, 0).value_or(""));
            if (!id) throw damaged("pending row: copy_id");
            p.id = *id;
            p.host = cell(r, i, 1).value_or("");
            p.process = cell(r, i, 2).value_or("");
            p.pending_file = cell(r, i, 3).value_or("");
            p.destination = cell(r, i, 4).value_or("");
            p.recorded = cell(r, i, 5) == "t";
            out.push_back(std::move(p));
        }
        return out;
    }

    std::optional<erasure> erase_buyer(copy_id id) override {
        erasure done;
        const std::string hex = id.hex();
        {
            transaction t(db_);
            const result r = db_.run("SELECT erased_at FROM zor_ledger.copies WHERE copy_id = $1 FOR UPDATE", {{hex}}, true);
            if (PQntuples(r.get()) == 0) return std::nullopt;
            done.erased_at = cell(r, 0, 0).value_or("");
            done.already = !done.erased_at.empty();
            if (!done.already) {
                const result u = db_.run(fmt::format("UPDATE zor_ledger.copies SET buyer = '', order_ref = '', erased_at = {} "
                                                     "WHERE copy_id = $1 RETURNING erased_at",
                                                     TIME_NOW),
                                         {{hex}}, true);
                done.erased_at = cell(u, 0, 0).value_or("");
            }
            t.commit();
        }
        purge();
        return done;
    }

    void check_storage() override {}

    bool snapshot_to(const fs::path&, const std::string&) override { return false; }

    void begin_reads() override { db_.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
    void end_reads() override { PQclear(PQexec(db_.get(), "ROLLBACK")); }

    void begin_import() override {
        import_.reset();
        import_.emplace(db_);
        // Issuers wait while the ledger is judged empty and, maybe, given another secret.
        db_.exec("LOCK TABLE zor_ledger.copies, zor_ledger.pending, zor_ledger.secret IN EXCLUSIVE MODE", true);
    }
    void commit_import() override {
        import_->commit();
        import_.reset();
    }
    std::size_t rows_and_claims() override {
        return static_cast<std::size_t>(integer(
            db_.run("SELECT (SELECT count(*) FROM zor_ledger.copies) + (SELECT count(*) FROM zor_ledger.pending)"), 0, 0,
            db_.fail()));
    }
    secret_key stored_secret() override { return read_secret(); }
    void replace_secret(const secret_key& secret) override {
        db_.run("UPDATE zor_ledger.secret SET key = $1 WHERE id = 1", {{bytes_of(secret), true}}, true);
        secret_ = secret;
    }
    std::optional<std::string> master_info_sha256(long long id) override {
        const std::string text = std::to_string(id);
        const result m = db_.run("SELECT sha256 FROM zor_ledger.master_info WHERE id = $1::bigint", {{text}});
        if (PQntuples(m.get()) == 0) return std::nullopt;
        return cell(m, 0, 0);
    }
    void insert_imported(const copy_record& copy, std::string_view info_sha256) override {
        insert(copy, info_sha256, "$12");
    }
    void erase_imported(copy_id id, const std::string& erased_at) override {
        const std::string hex = id.hex();
        db_.run("UPDATE zor_ledger.copies SET buyer = '', order_ref = '', erased_at = $2 WHERE copy_id = $1",
                {{hex}, {erased_at}}, true);
    }
    // A pending issue the ledger has already (one a copy brings again) is left as it is.
    void insert_pending(const pending_issue& p) override {
        const std::string hex = p.id.hex();
        db_.run("INSERT INTO zor_ledger.pending (copy_id, host, process, pending_file, destination) "
                "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (copy_id) DO NOTHING",
                {{hex}, {p.host}, {p.process}, {p.pending_file}, {p.destination}}, true);
    }

    // The table rewritten without the old row versions an UPDATE leaves behind (VACUUM FULL takes
    // the table to itself for the moment it lasts). What it cannot reach is said in LEDGER.md:
    // the write-ahead log until it is recycled, and backups made before.
    void purge() override {
        const result owner = db_.run(
            "SELECT pg_has_role(current_user, c.relowner, 'USAGE') FROM pg_class c WHERE c.oid = 'zor_ledger.copies'::regclass");
        if (PQntuples(owner.get()) == 0 || cell(owner, 0, 0) != "t")
            throw db_.fail().make(
                failure_kind::cannot_write,
                fmt::format("구매자 정보는 지웠지만, 이 사용자는 표의 주인이 아니라서 지운 값이 데이터베이스에 남아 있을 수 "
                            "있습니다. 표의 주인이 VACUUM FULL zor_ledger.copies를 실행하세요: {}",
                            db_.fail().name()));
        try {
            db_.exec("VACUUM FULL zor_ledger.copies", true);
        } catch (const ledger_failure& e) {
            if (e.kind() != failure_kind::locked) throw;
            throw db_.fail().make(failure_kind::locked,
                                  fmt::format("구매자 정보는 지웠지만, 다른 프로그램이 발급 기록을 쓰고 있어 지운 값이 "
                                              "데이터베이스에서 아직 다 없어지지 않았습니다. 잠시 뒤 다시 지우세요: {}",
                                              db_.fail().name()));
        }
    }

private:
    static std::string folded(const char* column) {
        return fmt::format("translate({}, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')", column);
    }

    secret_key read_secret() {
        const result r = db_.run("SELECT key FROM zor_ledger.secret WHERE id = 1", {}, false, true);
        if (PQntuples(r.get()) == 0) throw damaged("no secret");
        const auto bytes = cell(r, 0, 0);
        if (!bytes || bytes->size() != SECRET_BYTES) throw damaged("bad secret");
        secret_key key;
        std::memcpy(key.data(), bytes->data(), key.size());
        return key;
    }

    void same_secret() {
        if (read_secret() != secret_) throw secret_changed_failure(db_.fail().name());
    }

    // One row and its master record, inside the caller's transaction; `issued_at` is the SQL of its
    // time (now, or $12 as given).
    std::string insert(const copy_record& copy, std::string_view info_sha256, const char* issued_at) {
        const std::string_view info = copy.master_info ? std::string_view(*copy.master_info) : std::string_view();
        db_.run("INSERT INTO zor_ledger.master_info (sha256, data) VALUES ($1, $2) ON CONFLICT (sha256) DO NOTHING",
                {{info_sha256}, {info, true}}, true);
        const std::string hex = copy.id.hex();
        const std::string sql = fmt::format(
            "INSERT INTO zor_ledger.copies (copy_id, source_name, source_sha256, output_name, output_sha256, buyer, "
            "order_ref, issued, settings, issued_at, master_info_id, erased_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, {}, "
            "(SELECT id FROM zor_ledger.master_info WHERE sha256 = $10), $11) RETURNING issued_at",
            std::string_view(issued_at) == "$12" ? "$12" : TIME_NOW);
        const bool given = std::string_view(issued_at) == "$12";
        const result r = given ? db_.run(sql,
                                         {{hex}, {copy.source_name}, {copy.source_sha256}, {copy.output_name},
                                          {copy.output_sha256}, {copy.buyer}, {copy.order}, {copy.issued},
                                          {copy.settings_json}, {info_sha256}, {copy.erased_at}, {copy.issued_at}},
                                         true)
                               : db_.run(sql,
                                         {{hex}, {copy.source_name}, {copy.source_sha256}, {copy.output_name},
                                          {copy.output_sha256}, {copy.buyer}, {copy.order}, {copy.issued},
                                          {copy.settings_json}, {info_sha256}, {copy.erased_at}},
                                         true);
        if (PQntuples(r.get()) != 1) throw damaged("no row inserted");
        return cell(r, 0, 0).value_or("");
    }

    database db_;
    secret_key secret_;
    std::optional<transaction> import_;  // last, so that it is rolled back before the connection closes
};

// Whether this database holds a ledger of a version this build reads; throws when it holds
// something else under the ledger's schema name.
void check_schema(database& db) {
    const failures& fail = db.fail();
    const result about = db.run(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = 'zor_ledger' AND c.relname = 'about' AND c.relkind = 'r')");
    if (cell(about, 0, 0) != "t")
        throw fail.make(failure_kind::not_a_ledger,
                        fmt::format("발급 기록이 아닙니다 (데이터베이스의 zor_ledger 스키마를 다른 프로그램이 씀): {}", fail.name()));
    const result r = db.run("SELECT application, version FROM zor_ledger.about WHERE id = 1");
    if (PQntuples(r.get()) != 1 || cell(r, 0, 0) != APPLICATION)
        throw fail.make(failure_kind::not_a_ledger,
                        fmt::format("발급 기록이 아닙니다 (데이터베이스의 zor_ledger 스키마를 다른 프로그램이 씀): {}", fail.name()));
    const long long version = integer(r, 0, 1, fail);
    if (version > SCHEMA_VERSION)
        throw fail.make(failure_kind::newer_version,
                        fmt::format("더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 {}, 이 프로그램은 "
                                    "{}까지): {}",
                                    version, SCHEMA_VERSION, fail.name()));
    if (version != SCHEMA_VERSION) throw fail.damaged(fmt::format("schema version {}", version));
    // The tables as made, and nothing that could change what a statement does to them: a trigger
    // or rule could drop rows on insert, a row-level policy could hide them.
    const result columns = db.run(
        "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable, '|' "
        "ORDER BY table_name COLLATE \"C\", column_name COLLATE \"C\") FROM information_schema.columns "
        "WHERE table_schema = 'zor_ledger'");
    if (cell(columns, 0, 0) != EXPECTED_COLUMNS) throw fail.damaged("unexpected schema");
    const result extra = db.run(
        "SELECT (SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "        WHERE n.nspname = 'zor_ledger' AND (c.relkind IN ('v', 'm', 'f', 'p') OR c.relrowsecurity)) + "
        "       (SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON "
        "        n.oid = c.relnamespace WHERE n.nspname = 'zor_ledger' AND NOT t.tgisinternal) + "
        "       (SELECT count(*) FROM pg_rewrite w JOIN pg_class c ON c.oid = w.ev_class JOIN pg_namespace n ON "
        "        n.oid = c.relnamespace WHERE n.nspname = 'zor_ledger' AND c.relkind = 'r')");
    if (cell(extra, 0, 0) != "0") throw fail.damaged("unexpected schema");
}

// Read from the catalog's table rather than its cache, which an advisory lock does not refresh:
// a process that waited for another's creation then sees it.
bool has_schema(database& db) {
    return cell(db.run("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = 'zor_ledger')"), 0, 0) == "t";
}

}  // namespace

std::unique_ptr<ledger_store> open_postgres_store(const ledger_location& where, const open_options& options,
                                                  bool issuing, const secret_key* secret_if_new) {
    const failures fail(where, options.busy_timeout);
    database db(connect(where, fail), fail);
    const result encoding = db.run("SHOW server_encoding");
    if (cell(encoding, 0, 0) != "UTF8")
        throw fail.make(failure_kind::cannot_open,
                        fmt::format("발급 기록 데이터베이스의 인코딩이 UTF8이 아닙니다 ({}): {}",
                                    cell(encoding, 0, 0).value_or(""), fail.name()));
    // A writer that waits for another's lock gives up after the busy timeout, as on a file.
    db.exec(fmt::format("SET lock_timeout = {}", options.busy_timeout.count()));
    db.exec("SET bytea_output = 'hex'");

    if (!has_schema(db)) {
        if (!issuing)
            throw fail.make(failure_kind::missing,
                            fmt::format("발급 기록이 없습니다 (데이터베이스에 발급 기록의 표가 없음): {}", fail.name()));
        transaction t(db);
        // Two processes making the tables at once: the second waits here, then finds them.
        const std::string key = std::to_string(CREATION_LOCK);
        db.run("SELECT pg_advisory_xact_lock($1::bigint)", {{key}}, true);
        if (!has_schema(db)) {
            for (const char* sql : SCHEMA) db.exec(sql, true);
            const std::string version = std::to_string(SCHEMA_VERSION);
            db.run("INSERT INTO zor_ledger.about (id, application, version) VALUES (1, $1, $2::integer)",
                   {{APPLICATION}, {version}}, true);
            const secret_key secret = secret_if_new ? *secret_if_new : random_secret_key();
            db.run("INSERT INTO zor_ledger.secret (id, key) VALUES (1, $1)", {{bytes_of(secret), true}}, true);
        }
        t.commit();
    }
    secret_key secret;
    {
        transaction t(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        check_schema(db);
        const result r = db.run("SELECT key FROM zor_ledger.secret WHERE id = 1", {}, false, true);
        const auto bytes = PQntuples(r.get()) == 1 ? cell(r, 0, 0) : std::nullopt;
        if (!bytes) throw fail.damaged("no secret");
        if (bytes->size() != SECRET_BYTES) throw fail.damaged("bad secret");
        std::memcpy(secret.data(), bytes->data(), secret.size());
    }
    return std::make_unique<postgres_store>(std::move(db), secret);
}

}  // namespace zor::ledger::detail
