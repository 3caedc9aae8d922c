// The ledger's two kinds side by side, an SQLite file and a PostgreSQL database on a real server
// of the test's own: the same rows and answers, writers at once, issues on their way out, erasure,
// snapshots, the whole-ledger check and copies from one kind to the other.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "file_hash.h"
#include "issuance_ledger.h"
#include "ledger_test_support.h"
#include "postgres_server.h"
#include "short_code.h"
#include "test_support.h"

namespace zor::ledger {
namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::temp_dir;

// One ledger of each kind, fresh for the test.
struct both_kinds {
    // Declared first and so destroyed last, after the server that the same test started.
    temp_dir dir;
    std::unique_ptr<zor::testing::postgres_server> server;
    std::vector<std::pair<std::string, ledger_location>> kinds;

    // Empty when the server cannot be had (the caller skips).
    std::string start() {
        // An empty return means success, so a server that failed to start has to leave a reason in
        // why; the caller skips on nothing else.
        std::string why;
        server = zor::testing::postgres_server::start(&why);
        if (!server) return why;
        // The order counts: the test that moves a ledger between kinds takes kinds[0] as the file
        // and kinds[1] as the database. The SQLite file does not exist yet; the first
        // open_for_issuing makes it.
        kinds.emplace_back("SQLite", ledger_location::file(dir / "ledger.sqlite3"));
        kinds.emplace_back("PostgreSQL", ledger_location::server(server->create_database("ledger")));
        return {};
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself. It also leaves var declared in that body, so the server and folder
// live until the test ends.
#define ZOR_BOTH_KINDS(var)                          \
    both_kinds var;                                  \
    if (auto why = var.start(); !why.empty()) GTEST_SKIP() << why

// Keeps the order of the rows, so comparing two lists checks the sorting of a query as well as its
// matches. Hex text makes a failed comparison readable.
std::vector<std::string> ids_of(const std::vector<copy_record>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id.hex());
    return ids;
}

// Every field a view or identify reads, as one line per copy.
std::string rows_text(issuance_ledger& l) {
    // Two ledgers with equal text have the same visible rows in the same order. A copy whose issue
    // is still pending does not show up here, since search leaves it out; compare copy_count as
    // well where that matters.
    std::string out;
    // The empty query matches every visible row, and the limit is far above what these tests
    // record. The master info goes in as a hash because it may hold NUL and other bytes that do
    // not print.
    for (const auto& r : l.search("", 100000))
        out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", r.id.hex(), r.source_name, r.source_sha256, r.output_name,
                           r.output_sha256, r.buyer, r.order, r.issued, r.settings_json, r.issued_at, r.erased_at,
                           sha256_hex(*r.master_info));
    return out;
}

// Each kind is held to the same literal expectations instead of to the other kind's answers, so an
// error common to both would show too.
TEST(LedgerKinds, BothKindsHoldTheSameRowsAndAnswerTheSameQueries) {
    ZOR_BOTH_KINDS(k);
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        // Opening for issuing is what creates the ledger, so there is no separate setup step for
        // either kind.
        auto ledger = issuance_ledger::open_for_issuing(where);
        EXPECT_EQ(ledger.name(), where.is_server() ? where.shown() : (k.dir / "ledger.sqlite3").string());
        const auto minji = ledger.record(sample(ledger, "김민지 (minji@example.com)", "ORD-2026-0042", "R-intro.pdf"));
        const auto john = ledger.record(sample(ledger, "John Smith", "ORD-2026-0043", "octave.pdf"));
        const auto percent = ledger.record(sample(ledger, "100% Books", "A_B", "R-intro.pdf"));
        const auto emile = ledger.record(sample(ledger, "Émile Zola", "ORD-É", "R-intro.pdf"));
        // Results come newest first: the four rows are recorded as minji, john, percent, emile,
        // and the empty query gives them in reverse. "%" and "_" must find just the row that
        // contains them; taken as LIKE wildcards they would match all four. The last two entries
        // look a copy up by the start of its hex ID and by its short code.
        const struct {
            std::string q;
            std::vector<std::string> expected;
        } searches[] = {
            {"", ids_of({emile, percent, john, minji})},
            {"MINJI@example", ids_of({minji})},
            {"ord-2026-004", ids_of({john, minji})},
            {"r-INTRO", ids_of({emile, percent, minji})},
            // Only ASCII letters are folded: "É" matches itself alone.
            {"ÉMILE", ids_of({emile})},
            {"émile", {}},
            {"zola", ids_of({emile})},
            {"%", ids_of({percent})},
            {"_", ids_of({percent})},
            {"\\", {}},
            {john.id.hex().substr(0, 5), ids_of({john})},
            {short_code(minji.id), ids_of({minji})},
        };
        for (const auto& s : searches) {
            SCOPED_TRACE("q=" + s.q);
            // The limit of 10 is above the four rows, so a missing row is a failed match and not a
            // cut-off list.
            EXPECT_EQ(ids_of(ledger.search(s.q, 10)), s.expected);
        }
        EXPECT_EQ(ledger.find(john.id)->buyer, "John Smith");
        EXPECT_EQ(ledger.find_by_output(minji.output_sha256)->id, minji.id);
        // The sample rows use the hash of the source name as the source's hash, which is why the
        // name alone is enough to ask for its copies.
        EXPECT_EQ(ids_of(ledger.copies_of_source(sha256_hex("R-intro.pdf"))), ids_of({emile, percent, minji}));
        const auto books = ledger.books();
        // Four copies but two books: three copies share R-intro.pdf and one is of octave.pdf.
        ASSERT_EQ(books.size(), 2u);
        EXPECT_EQ(books[0].source_name, "R-intro.pdf");
        EXPECT_EQ(books[0].copies, 3u);
        // The length is given because the value has a NUL inside: 7 characters, the NUL and 3 more
        // make 11. Without it the string would end at "pages=3" and the test would miss a ledger
        // that cuts master info at a NUL.
        EXPECT_EQ(*books[0].master_info, std::string("pages=3\0sig", 11));
        EXPECT_EQ(ledger.copy_count(), 4u);
        std::ostringstream csv;
        ledger.export_csv(csv, "john");
        EXPECT_NE(csv.str().find("\"John Smith\",\"ORD-2026-0043\""), std::string::npos);

        // A second connection while the first is still open, so the reader has to see rows that
        // the writer has committed but not yet closed over.
        auto reader = issuance_ledger::open_for_reading(where);
        EXPECT_EQ(reader.secret(), ledger.secret());
        EXPECT_EQ(rows_text(reader), rows_text(ledger));
        // sample() needs only the secret, which a reader has, so the refusal comes from record()
        // and not from making the row.
        expect_failure(failure_kind::cannot_write, "읽기 전용으로 연 발급 기록에는 쓸 수 없습니다: " + reader.name(),
                       [&] { reader.record(sample(reader)); });

        // A NUL character, which a database's text cannot hold, is refused by both kinds alike.
        auto nul = sample(ledger, std::string("Kim\0Lee", 7));
        expect_failure(failure_kind::cannot_write, "발급 기록에 넣을 수 없는 글자(NUL)가 buyer에 있습니다: " + ledger.name(),
                       [&] { ledger.record(nul); });
        // Neither refused record left a row behind.
        EXPECT_EQ(ledger.copy_count(), 4u);
    }
}

// Threads and processes, each with its own connection, issue into one ledger that the first of
// them makes: every row kept, one secret, no ID twice.
TEST(LedgerKinds, WritersAtOnceLoseAndDoubleNothing) {
    ZOR_BOTH_KINDS(k);
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        constexpr int threads = 8, each = 20;
        // The ledger does not exist yet, so the eight threads also race to create it. Each returns
        // the secret it saw; if two of them had made one, copies marked under the losing secret
        // could not be recognised later.
        const std::vector<secret_key> secrets = record_from_threads(where, threads, each);
        for (const auto& s : secrets) EXPECT_EQ(s, secrets[0]);

        constexpr int processes = 4;
        // The second wave meets an existing ledger, and from separate processes, so no lock or
        // state inside one process can be what keeps the writers apart.
        record_from_processes(where, processes, each);
        auto reader = issuance_ledger::open_for_reading(where);
        const auto all = reader.search("", 10000);
        // 8 threads and 4 processes with 20 copies each make (8 + 4) * 20 = 240 rows, well under
        // the search limit of 10000.
        EXPECT_EQ(all.size(), std::size_t((threads + processes) * each));
        // A set drops duplicates, so it is as large as the list only if no value occurs twice.
        // Equal buyers would mean one issue stored twice, even under two different IDs.
        std::set<copy_id> ids;
        std::set<std::string> buyers;
        for (const auto& r : all) {
            ids.insert(r.id);
            buyers.insert(r.buyer);
        }
        EXPECT_EQ(ids.size(), all.size());
        EXPECT_EQ(buyers.size(), all.size());
        EXPECT_EQ(reader.secret(), secrets[0]);
    }
}

TEST(LedgerKinds, APendingIssueHoldsItsIdAndItsRowStaysOutOfTheViewsUntilItIsFinished) {
    ZOR_BOTH_KINDS(k);
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        auto ledger = issuance_ledger::open_for_issuing(where);
        // Recorded without begin_issue, so it is in the views at once.
        const auto kept = ledger.record(sample(ledger, "kept"));
        copy_record going = sample(ledger, "on its way");
        going.master_info = std::make_shared<const std::string>("a master of its own");
        // The order of calls for a copy written to a file is begin_issue, record, then
        // finish_issue or withdraw_issue. The pending entry names the host, the process, the
        // temporary file and the final destination.
        const pending_issue issue{going.id, "host-a", "pid 1 start 2", "/out/.c.pdf.x.tmp", "/out/c.pdf"};
        ledger.begin_issue(issue);
        // A second begin for the same ID is a caller's error, hence invalid_argument and not
        // ledger_failure. The first entry stays as it was, as the count of one below shows.
        EXPECT_THROW(ledger.begin_issue(issue), std::invalid_argument);
        auto pending = ledger.pending_issues("host-a");
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].destination, "/out/c.pdf");
        EXPECT_FALSE(pending[0].recorded);
        // A host name narrows the list to that host's issues; without an argument all hosts are
        // listed.
        EXPECT_TRUE(ledger.pending_issues("host-b").empty());
        EXPECT_EQ(ledger.pending_issues().size(), 1u);

        ledger.record(going);
        // The flag turns true with the row, which tells an issue that stopped before record() from
        // one that stopped after it.
        EXPECT_TRUE(ledger.pending_issues("host-a")[0].recorded);
        // identify sees the copy; the views do not, until its file is in place.
        EXPECT_TRUE(ledger.find(going.id));
        // copy_count includes the pending copy, 2 here, while search shows only the finished one.
        EXPECT_EQ(ledger.copy_count(), 2u);
        EXPECT_EQ(ids_of(ledger.search("", 10)), ids_of({kept}));
        ledger.finish_issue(going.id);
        // The copy takes its place by when it was recorded, newest first, ahead of the kept one.
        EXPECT_EQ(ids_of(ledger.search("", 10)), (std::vector<std::string>{going.id.hex(), kept.id.hex()}));
        EXPECT_TRUE(ledger.pending_issues().empty());

        // Withdrawn: the row and the pending issue are gone, and so is its book.
        copy_record undone = sample(ledger, "undone", "ORD-9", "another book.pdf");
        undone.master_info = std::make_shared<const std::string>("a master nobody else has");
        ledger.begin_issue({undone.id, "host-a", "p", "/out/.d.tmp", "/out/d.pdf"});
        ledger.record(undone);
        ledger.withdraw_issue(undone.id);
        EXPECT_FALSE(ledger.find(undone.id));
        EXPECT_TRUE(ledger.pending_issues().empty());
        // Only the withdrawn copy belonged to the other book. The two that remain have different
        // master info but one source, and they count as one book.
        EXPECT_EQ(ledger.books().size(), 1u);
        EXPECT_EQ(ledger.check().copies, 2u);
    }
}

TEST(LedgerKinds, ErasingABuyerKeepsTheCopyAndLeavesNoTraceOfTheValuesInTheStorage) {
    ZOR_BOTH_KINDS(k);
    // Odd enough strings that a search through raw storage bytes cannot hit them by chance.
    const std::string buyer = "Forget-Me Kim 3f9a1c", order = "ORDER-7c2e55";
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        copy_record erased, other;
        {
            // This connection closes at the end of the block, before the storage is read, and the
            // erasure below works on a ledger opened anew.
            auto ledger = issuance_ledger::open_for_issuing(where);
            // Enough rows that pages split and copies of cells are left in free space.
            for (int i = 0; i < 300; ++i) ledger.record(sample(ledger, fmt::format("buyer {} {}", i, std::string(200, 'x'))));
            erased = ledger.record(sample(ledger, buyer, order));
            for (int i = 0; i < 300; ++i) ledger.record(sample(ledger, fmt::format("later {} {}", i, std::string(200, 'y'))));
            other = ledger.record(sample(ledger, "stays", "ORD-stays"));
        }
        // Where the kind keeps its bytes: the file and its WAL, or the table's file on the server.
        const auto stored_bytes = [&, where = where] {
            if (!where.is_server()) {
                std::string bytes = read_file(where.path());
                // In WAL mode recent pages may be in the log and not yet in the main file, so both
                // have to be searched.
                if (fs::exists(where.path().string() + "-wal")) bytes += read_file(where.path().string() + "-wal");
                return bytes;
            }
            // PostgreSQL keeps changed pages in memory for a while; the checkpoint writes them
            // out, so that the table's file shows the current state.
            k.server->psql("ledger", "CHECKPOINT");
            // The path is asked for on each call because a rewrite of the table gives it a new
            // file. It is relative to the data directory and psql ends it with a newline, which is
            // cut off below.
            const std::string file = k.server->psql("ledger", "SELECT pg_relation_filepath('zor_ledger.copies')");
            return read_file(k.server->socket_dir() / "data" / file.substr(0, file.find('\n')));
        };
        // Without this, a search in the wrong place would find nothing after the erasure either,
        // and the test would pass for no reason.
        ASSERT_NE(stored_bytes().find(buyer), std::string::npos) << "the check would see the value";

        auto ledger = issuance_ledger::open_for_issuing(where);
        const erasure done = ledger.erase_buyer(erased.id);
        EXPECT_FALSE(done.already);
        EXPECT_EQ(done.erased_at.size(), 20u);
        const auto row = ledger.find(erased.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->buyer, "");
        EXPECT_EQ(row->order, "");
        EXPECT_EQ(row->erased_at, done.erased_at);
        // The hash and the master info stay, so the copy can still be identified after its buyer
        // is gone.
        EXPECT_EQ(row->output_sha256, erased.output_sha256);
        EXPECT_EQ(*row->master_info, *erased.master_info);
        EXPECT_EQ(ledger.find(other.id)->buyer, "stays");
        EXPECT_TRUE(ledger.search(buyer, 10).empty());
        EXPECT_EQ(ledger.check().erased, 1u);

        // The ledger is still open here, so the values must be gone when erase_buyer returns and
        // not only once the last connection closes.
        const std::string bytes = stored_bytes();
        EXPECT_EQ(bytes.find(buyer), std::string::npos);
        EXPECT_EQ(bytes.find(order), std::string::npos);
        // The neighbour's value is still found, which shows that the right, non-empty storage was
        // searched.
        EXPECT_NE(bytes.find("ORD-stays"), std::string::npos);
        // And the snapshots made afterwards.
        ledger.write_snapshot(k.dir / (name + "-after.sqlite3"));
        const std::string snapshot = read_file(k.dir / (name + "-after.sqlite3"));
        EXPECT_EQ(snapshot.find(buyer), std::string::npos);
        EXPECT_NE(snapshot.find("ORD-stays"), std::string::npos);

        // Erasing twice is not an error: the second call reports already and keeps the first time
        // of erasure.
        const erasure again = ledger.erase_buyer(erased.id);
        EXPECT_TRUE(again.already);
        EXPECT_EQ(again.erased_at, done.erased_at);
        // Flipping the low eight bits gives an ID that differs from the erased one.
        const copy_id unknown{erased.id.value ^ 0xFF};
        expect_failure(failure_kind::no_such_copy,
                       fmt::format("발급 기록에 사본 {}이(가) 없습니다: {}", unknown.hex(), ledger.name()),
                       [&] { ledger.erase_buyer(unknown); });
        auto reader = issuance_ledger::open_for_reading(where);
        EXPECT_THROW(reader.erase_buyer(other.id), ledger_failure);
    }
}

TEST(LedgerKinds, ASnapshotIsALedgerFileWithTheSameRowsAndSecretWrittenUnderATemporaryName) {
    ZOR_BOTH_KINDS(k);
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        auto ledger = issuance_ledger::open_for_issuing(where);
        for (int i = 0; i < 20; ++i) ledger.record(sample(ledger, fmt::format("buyer {}", i)));
        const auto going = sample(ledger, "pending one");
        ledger.begin_issue({going.id, "h", "p", "/x/.c.tmp", "/x/c.pdf"});
        ledger.record(going);
        const fs::path folder = k.dir / ("snapshots-" + name);
        fs::create_directory(folder);
        const fs::path file = folder / "ledger-2026-12-18.sqlite3";
        // The target exists already, so the snapshot has to replace it and not fail or add to it.
        zor::testing::write_file(file, "an older snapshot");
        ledger.write_snapshot(file);
        // Nothing but the snapshot itself: no temporary, no WAL beside it.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"ledger-2026-12-18.sqlite3"});
        // Readable where nothing can be written beside it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        {
            auto snapshot = issuance_ledger::open_for_reading(file);
            EXPECT_EQ(snapshot.secret(), ledger.secret());
            // The pending copy is missing from both texts, so the counts below have to show that
            // it came along: 20 finished and 1 pending make 21.
            EXPECT_EQ(rows_text(snapshot), rows_text(ledger));
            EXPECT_EQ(snapshot.copy_count(), 21u);
            EXPECT_EQ(snapshot.pending_issues().size(), 1u);
            EXPECT_EQ(snapshot.check().copies, 21u);
        }
        // Write permission comes back before the file is opened directly and the folder is used as
        // a bad target.
        fs::permissions(folder, fs::perms::owner_all);
        raw_db raw(file);
        // A database left in WAL mode would need its side files when opened, which a read-only
        // folder does not allow.
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "delete");

        // One target has no parent folder, the other is itself a folder.
        for (const fs::path& bad : {k.dir / "no such folder" / "s.sqlite3", fs::path(folder)}) {
            SCOPED_TRACE(bad.string());
            try {
                ledger.write_snapshot(bad);
                ADD_FAILURE() << "written";
            } catch (const ledger_failure& e) {
                EXPECT_EQ(e.kind(), failure_kind::cannot_write);
                // Only the start of the message is fixed here, which is why expect_failure is not
                // used.
                EXPECT_TRUE(std::string(e.what()).starts_with("발급 기록의 스냅숏을 쓸 수 없습니다: " + bad.string()))
                    << e.what();
            }
        }
    }
}

TEST(LedgerKinds, ALedgerMovesBetweenTheKindsSecretIncludedAndAForeignSecretIsRefused) {
    ZOR_BOTH_KINDS(k);
    const ledger_location file = k.kinds[0].second, database = k.kinds[1].second;
    copy_id erased_id;
    {
        auto ledger = issuance_ledger::open_for_issuing(file);
        for (int i = 0; i < 30; ++i) ledger.record(sample(ledger, fmt::format("buyer {}", i)));
        erased_id = ledger.record(sample(ledger, "to be erased")).id;
        ledger.erase_buyer(erased_id);
    }
    // Stays open through the test and serves as the reference for both the copy in the database
    // and the one brought back.
    auto from_file = issuance_ledger::open_for_reading(file);
    // Into a database with no tables yet, then back into a new file.
    const auto there = copy_ledger(file, database);
    // 30 buyers and the erased copy make 31; an erased row moves like the others and keeps its
    // time of erasure.
    EXPECT_EQ(there.copied, 31u);
    EXPECT_EQ(there.present, 0u);
    auto in_database = issuance_ledger::open_for_reading(database);
    EXPECT_EQ(in_database.secret(), from_file.secret());
    EXPECT_EQ(rows_text(in_database), rows_text(from_file));
    EXPECT_EQ(in_database.find(erased_id)->erased_at, from_file.find(erased_id)->erased_at);

    const ledger_location back = ledger_location::file(k.dir / "back.sqlite3");
    EXPECT_EQ(copy_ledger(database, back).copied, 31u);
    auto from_back = issuance_ledger::open_for_reading(back);
    EXPECT_EQ(rows_text(from_back), rows_text(from_file));

    // Again: everything is present already, nothing doubled.
    const auto again = copy_ledger(file, database);
    // Copies already in the target are counted as present, so a transfer can be repeated without
    // harm.
    EXPECT_EQ(again.copied, 0u);
    EXPECT_EQ(again.present, 31u);
    // A copy issued in the database meanwhile, then the database copied into the first file: the
    // file gets that one copy.
    {
        auto shared = issuance_ledger::open_for_issuing(database);
        shared.record(sample(shared, "issued on the server"));
    }
    const auto merged = copy_ledger(database, file);
    // The direction is reversed: the 31 shared copies are already in the file and only the one
    // issued on the server is new.
    EXPECT_EQ(merged.copied, 1u);
    EXPECT_EQ(merged.present, 31u);

    // An empty ledger made by someone opening it takes the secret; one with copies is refused.
    const ledger_location empty = ledger_location::file(k.dir / "empty.sqlite3");
    // The temporary ledger closes at once, but opening it has already stored a secret. With no
    // copies marked under it, that secret can still be replaced.
    issuance_ledger::open_for_issuing(empty);
    EXPECT_EQ(copy_ledger(file, empty).copied, 32u);
    EXPECT_EQ(issuance_ledger::open_for_reading(empty).secret(), from_file.secret());
    const ledger_location foreign = ledger_location::file(k.dir / "foreign.sqlite3");
    {
        auto other = issuance_ledger::open_for_issuing(foreign);
        other.record(sample(other, "someone else's"));
    }
    // Refused in both directions. The number in the message is the target's copies: 1 in the
    // foreign file, 32 in the database.
    expect_failure(failure_kind::different_secret,
                   "다른 비밀 키로 사본 1개를 발급한 발급 기록이라 옮겨 넣을 수 없습니다: " + foreign.shown(),
                   [&] { copy_ledger(file, foreign); });
    expect_failure(failure_kind::different_secret,
                   "다른 비밀 키로 사본 32개를 발급한 발급 기록이라 옮겨 넣을 수 없습니다: " + database.shown(),
                   [&] { copy_ledger(foreign, database); });
    // A refused transfer leaves the target with the copies it had.
    EXPECT_EQ(issuance_ledger::open_for_reading(foreign).copy_count(), 1u);
    EXPECT_EQ(issuance_ledger::open_for_reading(database).copy_count(), 32u);
}

TEST(LedgerKinds, AnOpenIssuerWhoseLedgerGotAnotherSecretIssuesNothingMore) {
    ZOR_BOTH_KINDS(k);
    const ledger_location source = ledger_location::file(k.dir / "source.sqlite3");
    {
        auto s = issuance_ledger::open_for_issuing(source);
        s.record(sample(s));
    }
    for (const auto& [name, where] : k.kinds) {
        SCOPED_TRACE(name);
        auto issuer = issuance_ledger::open_for_issuing(where);  // empty, with a secret of its own
        // Replaces the stored secret under the open issuer, which works because this ledger has no
        // copies yet.
        copy_ledger(source, where);
        auto r = sample(issuer, "marked with the old secret");
        // A mark made with the old secret could not be read back through this ledger. begin_issue
        // refuses as well, so the issue stops before its pending entry is made.
        EXPECT_THROW(issuer.record(r), ledger_failure);
        EXPECT_THROW(issuer.begin_issue({r.id, "h", "p", "a", "b"}), ledger_failure);
        // The one copy is the one brought over from the source.
        EXPECT_EQ(issuance_ledger::open_for_reading(where).copy_count(), 1u);
    }
}

}  // namespace
}  // namespace zor::ledger
