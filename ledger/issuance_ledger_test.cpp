/*
 * Exercises the issuance ledger through its public calls, with temporary directories holding the
 * files. The usual path is to open a ledger for issuing, record copies built by sample(), then
 * check what find, search, books, copy_count or the CSV export gives back. raw_db reaches the same
 * SQLite file without the ledger class, to look at stored values, hold the write lock or spoil the
 * contents. Inner scopes and temporaries matter throughout: they close a connection before the
 * next step opens, hashes or forks over the file. Refusals are checked by failure kind and by
 * message, so a reworded message in the ledger needs a change here too.
 */
#include "issuance_ledger.h"

#include <csv.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "file_hash.h"
#include "short_code.h"
#include "test_support.h"

namespace zor::ledger {
namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::temp_dir;
using zor::testing::write_file;

// Builds a record that obeys the ledger's rules, so a test changes only the field it is about. It
// does not store anything, and it leaves issued_at unset because record() fills that in.
copy_record sample(issuance_ledger& ledger, std::string buyer = "김민지 (minji@example.com)",
                   std::string order = "ORD-2026-0042", std::string source = "강의 교재.pdf") {
    copy_record r;
    r.id = ledger.new_copy_id();
    r.source_name = std::move(source);
    // The digest is of the name, not of a file: two samples with the same source name count as
    // copies of one book, and another name makes another book. It reads r.source_name because
    // source has already been moved from.
    r.source_sha256 = sha256_hex(r.source_name);
    r.output_name = "강의 교재_ZOR_watermarked.pdf";
    // Hashing the copy's own ID gives each copy an output digest of its own, which find_by_output
    // needs to tell copies apart.
    r.output_sha256 = sha256_hex(r.id.hex());
    r.buyer = std::move(buyer);
    r.order = std::move(order);
    r.issued = "2026-12-18";
    r.settings_json = R"({"text":"ZOR CLASS LICENSE","opacity":0.1,"fontsize":26,"step":110})";
    // The length is given because the text holds a NUL: 7 bytes of "pages=3", the NUL and 3 bytes
    // of "sig" make 11. Built from the literal alone, the string would end after "pages=3".
    r.master_info = std::make_shared<const std::string>(std::string("pages=3\0sig", 11));
    return r;
}

// A raw SQLite connection, as another program (or a person with the sqlite3 shell) has it.
struct raw_db {
    // sqlite3_open creates the database if there is none, which the case of another program's
    // database relies on. EXPECT is used because ASSERT returns from the function, which a
    // constructor does not allow.
    explicit raw_db(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~raw_db() { sqlite3_close(db); }
    // Runs one or more statements separated by semicolons and drops any rows they give.
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message is allocated by SQLite and must go back to it; after a success the pointer
        // is still null, which sqlite3_free accepts.
        sqlite3_free(error);
    }
    // Returns the first column of the first row as text. No row, a NULL and an empty text all come
    // back as "", so a query must be one where that difference does not matter.
    std::string text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string value;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return value;
    }
    sqlite3* db = nullptr;
};

// Runs the action and requires a ledger_failure with this kind and exactly this message. An
// exception of another type is not caught here and fails the test through GoogleTest.
void expect_failure(failure_kind kind, const std::string& message, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const ledger_failure& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(IssuanceLedger, IssuingCreatesTheLedgerWithItsSecretAndReadersSeeTheRows) {
    temp_dir dir;
    const fs::path path = dir / "ledger.sqlite3";
    copy_record recorded;
    secret_key secret;
    {
        auto ledger = issuance_ledger::open_for_issuing(path);
        secret = ledger.secret();
        // The key variable is filled from the open ledger and kept past the scope, so the reader
        // below can be compared with it after the writer has closed.
        EXPECT_NE(secret, secret_key{});
        recorded = ledger.record(sample(ledger));
        // regex_match needs the whole string to fit, so fractions of a second or an offset in
        // place of the Z would fail.
        EXPECT_TRUE(std::regex_match(recorded.issued_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << recorded.issued_at;
    }
    {
        raw_db raw(path);
        // WAL mode is stored in the database file, so a fresh connection that never asked for it
        // still reports "wal".
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(SCHEMA_VERSION));
        EXPECT_EQ(raw.text("SELECT copy_id || ' ' || buyer FROM copies"), recorded.id.hex() + " 김민지 (minji@example.com)");
    }
    auto reader = issuance_ledger::open_for_reading(path);
    EXPECT_EQ(reader.secret(), secret);
    const auto found = reader.find(recorded.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source_name, "강의 교재.pdf");
    EXPECT_EQ(found->source_sha256, recorded.source_sha256);
    EXPECT_EQ(found->output_name, recorded.output_name);
    EXPECT_EQ(found->output_sha256, recorded.output_sha256);
    EXPECT_EQ(found->buyer, recorded.buyer);
    EXPECT_EQ(found->order, "ORD-2026-0042");
    EXPECT_EQ(found->issued, "2026-12-18");
    EXPECT_EQ(found->settings_json, recorded.settings_json);
    EXPECT_EQ(found->issued_at, recorded.issued_at);
    // Comparing all 11 bytes shows that the part after the NUL survives storage, which a column
    // read as a C string would lose.
    EXPECT_EQ(*found->master_info, std::string("pages=3\0sig", 11));
    EXPECT_EQ(reader.find_by_output(recorded.output_sha256)->id, recorded.id);
    // Flipping the lowest bit gives an ID that differs from the recorded one by a single bit, so a
    // match on part of the ID would show up.
    EXPECT_FALSE(reader.find(copy_id{recorded.id.value ^ 1}));
    EXPECT_FALSE(reader.find_by_output(sha256_hex("another file")));
    expect_failure(failure_kind::cannot_write, "읽기 전용으로 연 발급 기록에는 쓸 수 없습니다: " + path.string(),
                   [&] { reader.record(sample(reader)); });

    // A second ledger has a secret of its own.
    EXPECT_NE(issuance_ledger::open_for_issuing(dir / "other.sqlite3").secret(), secret);
}

TEST(IssuanceLedger, CopiesOfABookShareOneStoredMasterInfoAndComeNewestFirst) {
    temp_dir dir;
    auto ledger = issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    std::vector<copy_id> book_a;
    // The second copy with another mark: a master record of its own for the same book.
    for (int i = 0; i < 4; ++i) {
        copy_record r = sample(ledger, fmt::format("buyer {}", i));
        // Only the second copy differs, so the copies at 0, 2 and 3 share one master record while
        // the book as a whole has two.
        if (i == 1) r.master_info = std::make_shared<const std::string>("bigger mark");
        book_a.push_back(ledger.record(r).id);
    }
    auto other = sample(ledger, "buyer x", "ORD-1", "other.pdf");
    other.master_info = std::make_shared<const std::string>("other master");
    ledger.record(other);
    auto without_info = sample(ledger, "buyer y", "ORD-2", "third.pdf");
    without_info.master_info = nullptr;
    // A null master_info is accepted and comes back as a pointer to an empty string, so callers
    // may dereference it on a returned record.
    EXPECT_EQ(*ledger.record(without_info).master_info, "");

    const auto copies = ledger.copies_of_source(sha256_hex("강의 교재.pdf"));
    ASSERT_EQ(copies.size(), 4u);
    // book_a is in order of issue and copies is newest first: copies[0] must be book_a[3] and
    // copies[3] must be book_a[0].
    for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i].id, book_a[3 - i]);
    // Compares the pointers, not the texts: the newest and the oldest copy were issued with the
    // same master info, so one result list must hold that string once in memory and share it.
    EXPECT_EQ(copies[0].master_info.get(), copies[3].master_info.get());
    EXPECT_EQ(ledger.copy_count(), 6u);

    const auto books = ledger.books();
    ASSERT_EQ(books.size(), 3u);
    // Books are ordered by their latest copy: third.pdf was recorded last, other.pdf before it,
    // and the four copies of the first book earlier still.
    EXPECT_EQ(books[0].source_name, "third.pdf");
    EXPECT_EQ(books[1].source_name, "other.pdf");
    EXPECT_EQ(*books[1].master_info, "other master");
    EXPECT_EQ(books[2].source_name, "강의 교재.pdf");
    EXPECT_EQ(books[2].copies, 4u);
    EXPECT_EQ(books[2].last_issued_at, copies[0].issued_at);
    // Every record the book was issued with, the latest copy's first.
    ASSERT_EQ(books[2].masters.size(), 2u);
    EXPECT_EQ(books[2].masters[0], books[2].master_info);
    // These come from two separate calls, books() and copies_of_source(), so only the contents are
    // compared here.
    EXPECT_EQ(*books[2].masters[0], *copies[0].master_info);
    EXPECT_EQ(*books[2].masters[1], "bigger mark");
    ASSERT_EQ(books[1].masters.size(), 1u);
    EXPECT_EQ(*books[1].masters[0], "other master");
    ASSERT_EQ(books[0].masters.size(), 1u);
    EXPECT_EQ(*books[0].masters[0], "");

    raw_db raw(ledger.path());
    // Six copies but four stored records: the default one shared by three copies, "bigger mark",
    // "other master" and the empty one.
    EXPECT_EQ(raw.text("SELECT count(*) FROM master_info"), "4");
}

TEST(IssuanceLedger, RecordsThatBreakTheRulesAreRefusedAndNothingIsWritten) {
    temp_dir dir;
    auto ledger = issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const copy_record taken = ledger.record(sample(ledger));
    struct case_t {
        const char* name;
        // Changes one field of an otherwise valid record, so that field alone can be the reason
        // for the refusal.
        std::function<void(copy_record&)> spoil;
    };
    // The capital digest has the right length of 64, so only its letter case is wrong. The second
    // case borrows the ID of the row recorded above, which is why its lambda captures by
    // reference.
    const case_t cases[] = {
        {"copy id 0", [](copy_record& r) { r.id = copy_id{0}; }},
        {"copy id already recorded", [&](copy_record& r) { r.id = taken.id; }},
        {"source digest in capitals", [](copy_record& r) { r.source_sha256 = std::string(64, 'A'); }},
        {"output digest too short", [](copy_record& r) { r.output_sha256 = "abc"; }},
        {"buyer not UTF-8", [](copy_record& r) { r.buyer = "\xFF\xFE"; }},
        {"settings not JSON", [](copy_record& r) { r.settings_json = "{"; }},
        {"settings an array", [](copy_record& r) { r.settings_json = "[1]"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy_record r = sample(ledger);
        c.spoil(r);
        // Bad input is reported as std::invalid_argument, not as ledger_failure, which the other
        // tests expect for trouble with the file itself.
        EXPECT_THROW(ledger.record(r), std::invalid_argument);
    }
    EXPECT_EQ(ledger.copy_count(), 1u);
    raw_db raw(ledger.path());
    EXPECT_EQ(raw.text("SELECT count(*) FROM master_info"), "1");
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char may hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(IssuanceLedger, SearchMatchesBuyerOrderSourceAndCopyIdNewestFirst) {
    temp_dir dir;
    auto ledger = issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const auto minji = ledger.record(sample(ledger, "김민지 (minji@example.com)", "ORD-2026-0042", "R-intro.pdf"));
    const auto john = ledger.record(sample(ledger, "John Smith", "ORD-2026-0043", "octave.pdf"));
    const auto percent = ledger.record(sample(ledger, "100% Books", "A_B", "R-intro.pdf"));
    // Six hex digits from the start of an ID stand for a person typing only part of it.
    const std::string prefix = john.id.hex().substr(0, 6);
    struct case_t {
        std::string q;
        std::size_t limit;
        std::vector<copy_id> expected;
        // Comes last and has a default, so most cases can leave it out.
        std::size_t offset = 0;
    };
    // Limit and offset count matches, not stored rows: "r-intro" matches percent and then minji,
    // so offset 1 leaves minji. Spaces around the query are trimmed and ASCII case is ignored. The
    // characters % and _ must be taken literally; as LIKE wildcards, either would match all three
    // records instead of the one that contains it.
    const case_t cases[] = {
        {"", 10, {percent.id, john.id, minji.id}},
        {"", 2, {minji.id}, 2},
        {"", 10, {}, 3},
        {"r-intro", 10, {minji.id}, 1},
        {"   ", 10, {percent.id, john.id, minji.id}},
        {"", 2, {percent.id, john.id}},
        {"", 0, {}},
        {"김민지", 10, {minji.id}},
        {"minji@EXAMPLE", 10, {minji.id}},
        {"  ord-2026-004 ", 10, {john.id, minji.id}},
        {"0043", 10, {john.id}},
        {"r-intro", 10, {percent.id, minji.id}},
        {prefix, 10, {john.id}},
        {upper(prefix), 10, {john.id}},
        {short_code(minji.id), 10, {minji.id}},
        {"%", 10, {percent.id}},
        {"A_B", 10, {percent.id}},
        {"_", 10, {percent.id}},
        {"nobody", 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("q=[" + c.q + "] limit " + std::to_string(c.limit) + " offset " + std::to_string(c.offset));
        std::vector<copy_id> got;
        for (const auto& r : ledger.search(c.q, c.limit, c.offset)) got.push_back(r.id);
        EXPECT_EQ(got, c.expected);
    }
}

// The export read back with libcsv's parser, as a spreadsheet would read it.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Fields gather in row until the end-of-row callback moves it into rows.
    struct state {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> row;
    } st;
    csv_parser p;
    // The strict flags turn misplaced quotes, and a quoted field still open at the end, into
    // errors. Without them libcsv would accept malformed output and the export tests would prove
    // less.
    csv_init(&p, CSV_STRICT | CSV_STRICT_FINI);
    // The lambdas capture nothing so that they convert to the C function pointers libcsv takes;
    // the state travels through the void pointer instead.
    const auto field = [](void* s, std::size_t n, void* data) {
        static_cast<state*>(data)->row.emplace_back(static_cast<const char*>(s), n);
    };
    const auto end = [](int, void* data) {
        auto* st = static_cast<state*>(data);
        st->rows.push_back(std::move(st->row));
        // A moved-from vector is valid but its contents are unspecified, so it is cleared before
        // the next row uses it.
        st->row.clear();
    };
    // csv_parse returns the number of bytes it consumed, and a smaller number than the size means
    // it stopped at an error.
    EXPECT_EQ(csv_parse(&p, text.data(), text.size(), field, end, &st), text.size());
    // Ends the parse and delivers a last row that has no line ending, so it must come before
    // st.rows is returned.
    EXPECT_EQ(csv_fini(&p, field, end, &st), 0);
    csv_free(&p);
    return st.rows;
}

TEST(IssuanceLedger, CsvExportIsUtf8WithBomAndQuotesWhatNeedsIt) {
    temp_dir dir;
    auto ledger = issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const auto plain = ledger.record(sample(ledger, "김민지", "ORD-1"));
    // One value holds a comma, double quotes and a line break, each of which breaks the row unless
    // the field is quoted and its quotes are doubled.
    const auto awkward = ledger.record(sample(ledger, "Kim, \"MJ\"\r\nsecond line", "ORD-2"));

    std::ostringstream out;
    ledger.export_csv(out);
    const std::string text = out.str();
    // An ASSERT, because the parsing below cuts off exactly these three bytes before handing the
    // text to libcsv.
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.ends_with("\r\n"));
    const auto rows = parse_csv(text.substr(3));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"copy_id", "issued_at", "issued", "buyer", "order", "source_name",
                                                  "source_sha256", "output_name", "output_sha256", "settings"}));
    EXPECT_EQ(rows[1][0], awkward.id.hex());
    EXPECT_EQ(rows[1][3], "Kim, \"MJ\"\r\nsecond line");
    EXPECT_EQ(rows[1][9], awkward.settings_json);
    EXPECT_EQ(rows[2], (std::vector<std::string>{plain.id.hex(), plain.issued_at, "2026-12-18", "김민지", "ORD-1",
                                                  "강의 교재.pdf", plain.source_sha256, plain.output_name,
                                                  plain.output_sha256, plain.settings_json}));

    std::ostringstream filtered;
    ledger.export_csv(filtered, "ORD-1");
    // The filter leaves the header and the one ORD-1 row, so two rows in all.
    EXPECT_EQ(parse_csv(filtered.str().substr(3)).size(), 2u);
}

// Buyer names and orders come from outside: one that a spreadsheet would run as a formula is
// exported as text, with a leading quote mark; the same characters inside a field stay as they are.
TEST(IssuanceLedger, CsvExportKeepsSpreadsheetsFromRunningFormulas) {
    temp_dir dir;
    auto ledger = issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const struct {
        std::string buyer, exported;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"Kim = Lee - 1 @ home", "Kim = Lee - 1 @ home"},
        {"", ""},
    };
    for (const auto& c : cases) ledger.record(sample(ledger, c.buyer, "ORD-F"));
    std::ostringstream out;
    ledger.export_csv(out);
    const auto rows = parse_csv(out.str().substr(3));
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    // Row 0 is the header and the latest record follows it: with 8 cases, case 0 is in row 8 and
    // case 7 in row 1.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].buyer);
        // Newest first.
        EXPECT_EQ(rows[std::size(cases) - i][3], cases[i].exported);
    }
}

// Copies recorded at once through separate connections, the ledger created by whichever comes
// first: every row kept, one secret, no ID twice.
TEST(IssuanceLedger, ConcurrentWritersOnSeparateConnectionsLoseNothing) {
    temp_dir dir;
    const fs::path path = dir / "ledger.sqlite3";
    constexpr int threads = 8, each = 25;
    std::vector<std::thread> pool;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<secret_key> secrets(threads);
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            // An exception that left the thread function would end the whole process through
            // std::terminate, so it is turned into a test failure here.
            try {
                auto ledger = issuance_ledger::open_for_issuing(path);
                secrets[t] = ledger.secret();
                for (int i = 0; i < each; ++i) ledger.record(sample(ledger, fmt::format("thread {} copy {}", t, i)));
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(failures, 0);
    for (const auto& s : secrets) EXPECT_EQ(s, secrets[0]);
    auto reader = issuance_ledger::open_for_reading(path);
    // The limit must stay above the 8 * 25 = 200 expected rows, or the counts below would measure
    // the limit.
    const auto all = reader.search("", 1000);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * each));
    std::set<copy_id> ids;
    std::set<std::string> buyers;
    for (const auto& r : all) {
        ids.insert(r.id);
        buyers.insert(r.buyer);
    }
    // Sets drop duplicates, so equal sizes mean that no ID occurs twice; the buyer texts, unique
    // by thread and number, show that no row replaced another.
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(buyers.size(), all.size());
}

TEST(IssuanceLedger, ConcurrentWriterProcessesLoseNothing) {
    temp_dir dir;
    const fs::path path = dir / "ledger.sqlite3";
    // The temporary creates the ledger and closes it within this statement. An SQLite connection
    // must not be carried across fork, so none may be open when the loop below starts.
    issuance_ledger::open_for_issuing(path);
    constexpr int processes = 4, each = 30;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            // The child must not let an exception escape into the parent's test code that it
            // inherited; any failure becomes exit status 1, which the parent checks.
            try {
                auto ledger = issuance_ledger::open_for_issuing(path);
                for (int i = 0; i < each; ++i) ledger.record(sample(ledger, fmt::format("process {} copy {}", p, i)));
            } catch (...) {
                status = 1;
            }
            // Ends the child here. If it ran on, it would continue the loop, fork children of its
            // own and run the test's clean-up. _exit also leaves alone the exit handlers and
            // output buffers copied from the parent.
            _exit(status);
        }
        children.push_back(pid);
    }
    // Reading goes on while they write.
    for (int i = 0; i < 20; ++i) issuance_ledger::open_for_reading(path).search("", 10);
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first because the exit status means something only for a child that
        // ended normally, not for one killed by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(issuance_ledger::open_for_reading(path).copy_count(), static_cast<std::size_t>(processes * each));
}

TEST(IssuanceLedger, AWriterHeldForLongerThanTheBusyTimeoutIsAClearFailureAndReadersGoOn) {
    temp_dir dir;
    const fs::path path = dir / "ledger.sqlite3";
    {
        auto ledger = issuance_ledger::open_for_issuing(path);
        ledger.record(sample(ledger));
    }
    raw_db holder(path);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. In WAL mode this
    // blocks other writers but not readers.
    holder.exec("BEGIN IMMEDIATE");

    // The timeout of 300 ms keeps the test short and is also what the expected message shows as
    // 0.3 seconds. Opening an existing ledger for issuing has to succeed while the lock is held.
    auto ledger = issuance_ledger::open_for_issuing(path, {std::chrono::milliseconds(300)});
    const auto started = std::chrono::steady_clock::now();
    expect_failure(failure_kind::locked,
                   "발급 기록을 다른 프로그램이 쓰고 있어 0.3초를 기다렸지만 끝나지 않았습니다: " + path.string(),
                   [&] { ledger.record(sample(ledger)); });
    // Shows that the ledger really waited before giving up; the bound is 50 ms under the timeout
    // to allow for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_EQ(issuance_ledger::open_for_reading(path).copy_count(), 1u);

    holder.exec("COMMIT");
    // The same connection that failed must work again once the lock is released. A total of 2 also
    // shows that the refused record left no row behind.
    ledger.record(sample(ledger));
    EXPECT_EQ(ledger.copy_count(), 2u);
}

// The ledger in a state it must refuse; the file's bytes must be the same afterwards.
struct bad_ledger {
    const char* name;
    // Puts the bad file at the given path and must leave no connection open, since the file is
    // hashed right afterwards.
    std::function<void(const fs::path&)> make;
    failure_kind kind;
    // An empty message stands for the general text about damage, checked only as the beginning
    // because the detail after it is left open.
    std::string message;        // {} is the path
    bool issuing_refused = true;  // false: only reading is tried
};

// The ledger closes on return. When the last connection closes, SQLite moves the WAL's contents
// into the main file, so the callers can cut or overwrite that file directly.
void make_ledger(const fs::path& path, int rows = 3) {
    auto ledger = issuance_ledger::open_for_issuing(path);
    for (int i = 0; i < rows; ++i) ledger.record(sample(ledger, fmt::format("buyer {}", i)));
}

// Overwrites count bytes from offset at and stops at the end of the file; an offset beyond the end
// changes nothing.
std::string spoil_bytes(const fs::path& path, std::size_t at, std::size_t count, char with) {
    std::string bytes = read_file(path);
    for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = with;
    write_file(path, bytes);
    return bytes;
}

TEST(IssuanceLedger, BadLedgersAreRefusedWithAMessageNamingThemAndLeftAsTheyAre) {
    // The braces stay in the text until the check fills in the path, so the cases can append their
    // own detail after them.
    const std::string damaged = "발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: {}";
    const bad_ledger cases[] = {
        {"text file", [](const fs::path& p) { write_file(p, "copy,buyer\n1,kim\n"); }, failure_kind::not_sqlite,
         "발급 기록 파일이 아닙니다 (SQLite 데이터베이스가 아님): {}"},
        {"PDF", [](const fs::path& p) { write_file(p, zor::testing::make_pdf(1)); }, failure_kind::not_sqlite,
         "발급 기록 파일이 아닙니다 (SQLite 데이터베이스가 아님): {}"},
        {"another program's database",
         [](const fs::path& p) { raw_db(p).exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')"); },
         failure_kind::not_a_ledger, "발급 기록 파일이 아닙니다 (다른 프로그램의 SQLite 데이터베이스): {}"},
        {"newer version",
         [](const fs::path& p) {
             make_ledger(p);
             // The temporary raw_db closes at the end of the statement, before the test hashes the
             // file.
             raw_db(p).exec("PRAGMA user_version = 7");
         },
         failure_kind::newer_version,
         "더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 7, 이 프로그램은 1까지): {}"},
        {"a trigger added",
         [](const fs::path& p) {
             make_ledger(p);
             raw_db(p).exec("CREATE TRIGGER drop_all AFTER INSERT ON copies BEGIN DELETE FROM copies; END");
         },
         failure_kind::damaged, damaged + " (unexpected schema)"},
        {"the secret gone",
         [](const fs::path& p) {
             make_ledger(p);
             raw_db(p).exec("DELETE FROM secret");
         },
         failure_kind::damaged, damaged + " (no secret)"},
        {"header's page count spoilt, pages cut off",
         [](const fs::path& p) {
             make_ledger(p, 200);
             std::string bytes = read_file(p);
             // Half the file is gone while its header still gives the full page count; 200 rows
             // make it long enough for the cut to lose many pages.
             write_file(p, bytes.substr(0, bytes.size() / 2));
         },
         failure_kind::damaged, ""},
        {"a page of rows overwritten",
         [](const fs::path& p) {
             make_ledger(p, 200);
             // Overwrites bytes 32768 to 36863. The 200 rows are there so that the file reaches
             // this far; with the default three, the write could fall past its end.
             spoil_bytes(p, 4096 * 8, 4096, '\x5A');
         },
         failure_kind::damaged, ""},
        {"a row changed by hand against the rules",
         [](const fs::path& p) {
             make_ledger(p);
             raw_db(p).exec("PRAGMA ignore_check_constraints = ON; UPDATE copies SET copy_id = 'ZZZZ' WHERE seq = 2");
         },
         failure_kind::damaged, damaged + " (copies row 2: copy_id)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const fs::path path = dir / "ledger.sqlite3";
        c.make(path);
        // Checkpointed and closed: the main file holds everything, so its bytes tell any change.
        for (const char* extra : {"-wal", "-shm"}) fs::remove(path.string() + extra);
        const std::string before = sha256_file(path);
        // Both ways use the same file, issuing first, so the reading pass also meets whatever a
        // refused issuing attempt left behind.
        for (bool issuing : {true, false}) {
            SCOPED_TRACE(issuing ? "issuing" : "reading");
            if (issuing && !c.issuing_refused) continue;
            try {
                if (issuing) {
                    auto ledger = issuance_ledger::open_for_issuing(path);
                    // The refusal may come from opening or from this first write; either one
                    // satisfies the case.
                    ledger.record(sample(ledger));
                } else {
                    auto ledger = issuance_ledger::open_for_reading(path);
                    // The limit is above the 200 rows of the largest case, so the search goes
                    // through all rows and reaches damage that opening did not notice.
                    ledger.search("", 1000);
                    ledger.books();
                }
                ADD_FAILURE() << "accepted";
            } catch (const ledger_failure& e) {
                EXPECT_EQ(e.kind(), c.kind) << e.what();
                // fmt::runtime is needed because the format text is picked at run time, while fmt
                // otherwise checks it during compilation.
                const std::string expected = fmt::format(fmt::runtime(c.message.empty() ? damaged : c.message), path.string());
                if (c.message.empty()) EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
                else EXPECT_EQ(std::string(e.what()), expected);
            }
            EXPECT_EQ(sha256_file(path), before);
            // A WAL file may be absent or empty, but one with content would mean something was
            // written. The size is asked for only if the file exists, since file_size throws
            // otherwise.
            EXPECT_FALSE(fs::exists(path.string() + "-wal") && fs::file_size(path.string() + "-wal") > 0);
        }
    }
}

TEST(IssuanceLedger, MissingLedgersFoldersAndFifos) {
    temp_dir dir;
    const fs::path missing = dir / "nowhere.sqlite3";
    expect_failure(failure_kind::missing, "발급 기록 파일이 없습니다: " + missing.string(),
                   [&] { issuance_ledger::open_for_reading(missing); });
    // Opening for reading must not create the file, which SQLite's plain open would do.
    EXPECT_FALSE(fs::exists(missing));

    expect_failure(failure_kind::not_a_file, "발급 기록 파일이 아니라 폴더입니다: " + dir.path().string(), [&] {
        issuance_ledger::open_for_issuing(dir.path());
    });
    const fs::path fifo = dir / "fifo.sqlite3";
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here, so the file
    // type has to be checked before the file is opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool issuing : {true, false})
        expect_failure(failure_kind::not_a_file, "발급 기록 파일이 일반 파일이 아닙니다: " + fifo.string(), [&] {
            issuing ? issuance_ledger::open_for_issuing(fifo) : issuance_ledger::open_for_reading(fifo);
        });

    expect_failure(failure_kind::cannot_write, "발급 기록 파일의 이름이 비어 있습니다",
                   [&] { issuance_ledger::open_for_issuing(""); });
    // The text is the same as for issuing, but the kind is missing instead of cannot_write: it
    // follows what the caller wanted to do.
    expect_failure(failure_kind::missing, "발급 기록 파일의 이름이 비어 있습니다",
                   [&] { issuance_ledger::open_for_reading(""); });

    const fs::path no_folder = dir / "no such folder" / "ledger.sqlite3";
    try {
        issuance_ledger::open_for_issuing(no_folder);
        ADD_FAILURE() << "opened";
    } catch (const ledger_failure& e) {
        EXPECT_EQ(e.kind(), failure_kind::cannot_write);
        // Only the start is compared, up to the opening bracket, because the reason given inside
        // it is not fixed by this test.
        EXPECT_TRUE(std::string(e.what()).starts_with("발급 기록에 쓸 수 없습니다: " + no_folder.string() + " ("))
            << e.what();
    }

    // An empty file (as a person may create one) becomes a ledger when issuing, but is no ledger
    // to read.
    const fs::path empty = dir / "empty.sqlite3";
    write_file(empty, "");
    expect_failure(failure_kind::not_a_ledger,
                   "발급 기록 파일이 아닙니다 (비어 있는 SQLite 데이터베이스): " + empty.string(),
                   [&] { issuance_ledger::open_for_reading(empty); });
    {
        auto ledger = issuance_ledger::open_for_issuing(empty);
        ledger.record(sample(ledger));
    }
    EXPECT_EQ(issuance_ledger::open_for_reading(empty).copy_count(), 1u);
}

TEST(IssuanceLedger, ARelativePathIsNeverTakenForAnSqliteUri) {
    temp_dir dir;
    const fs::path old_cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back below, before temp_dir
    // goes out of scope.
    fs::current_path(dir.path());
    {
        // Taken as a URI, this name would open a database in memory and leave no file. As a plain
        // name it is a file whose name contains a colon and a question mark.
        auto ledger = issuance_ledger::open_for_issuing("file:ledger.sqlite3?mode=memory");
        ledger.record(sample(ledger));
        // The ledger reports an absolute path made from the working directory at opening, so a
        // later change of directory does not alter which file it names.
        EXPECT_EQ(ledger.path(), dir.path() / "file:ledger.sqlite3?mode=memory");
    }
    fs::current_path(old_cwd);
    // Finding the row by full path, from the old working directory, shows that it was written to a
    // real file of that name.
    EXPECT_EQ(issuance_ledger::open_for_reading(dir / "file:ledger.sqlite3?mode=memory").copy_count(), 1u);
}

}  // namespace
}  // namespace zor::ledger
