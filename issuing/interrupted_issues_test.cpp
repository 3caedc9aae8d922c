/*
 * Checks how issues left behind by a killed process are settled, first the test for whether the
 * issuer is gone by itself, then a whole ledger and folder. The second test lays out claims, rows
 * and files by hand as a kill at different moments leaves them, settles them in one call, and
 * compares ledger and folder with the expected outcome. A dead issuer is a real child process,
 * forked and reaped, so its ID was once valid on this machine.
 */
#include "interrupted_issues.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "file_hash.h"
#include "platform.h"
#include "test_support.h"

namespace zor::issuing {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;
using zor::testing::write_file;

// "{pid} {start}" of a process that has ended and been reaped.
std::string ended_process() {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio flushing inherited from the test process, which
    // would otherwise run twice.
    if (pid == 0) _exit(0);
    // Read before waitpid: until it is reaped the child keeps its ID, and afterwards there is no
    // process left to ask.
    const std::string start = platform::process_start(pid).value_or("1");
    waitpid(pid, nullptr, 0);
    return fmt::format("{} {}", pid, start);
}

TEST(InterruptedIssues, AnIssuerIsGoneWhenItsProcessIsNotTheOneThatClaimed) {
    const ledger::pending_issue mine = pending_issue_here(ledger::copy_id{1}, "/p", "/d");
    EXPECT_FALSE(issuer_gone(mine));
    const std::string pid = std::to_string(platform::current_pid());
    // The malformed claims count as gone too: a bare ID has no space after the number, and "" and
    // "x 1" don't parse as a number. "-1 5" does parse, so it is the lookup of process -1 that has
    // to fail to match.
    const struct {
        std::string process;
        bool gone;
    } cases[] = {
        {mine.process, false},
        {ended_process(), true},
        {pid + " 1", true},  // this ID, but a process that started at another time
        {pid, true},
        {"", true},
        {"x 1", true},
        {"-1 5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process);
        ledger::pending_issue p = mine;
        p.process = c.process;
        EXPECT_EQ(issuer_gone(p), c.gone);
    }
}

// The output digest is taken from the ID, so rows of the same book still differ in it.
ledger::copy_record row_of(ledger::copy_id id) {
    ledger::copy_record r;
    r.id = id;
    r.source_name = "book.pdf";
    r.source_sha256 = ledger::sha256_hex("book");
    r.output_sha256 = ledger::sha256_hex(id.hex());
    r.buyer = "someone";
    r.settings_json = "{}";
    return r;
}

// Claims as killed, live and foreign issues leave them, and what settling does with each.
TEST(InterruptedIssues, SettlingUndoesWhatNeverReachedItsPlaceAndFinishesWhatDid) {
    temp_dir dir;
    auto ledger = ledger::issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const std::string dead = ended_process(), machine = platform::machine_id();
    // The first three flags set up the state, the last two are what settling must leave. The
    // second claim has no pending file, just like the fourth, yet must be undone: without a row, a
    // missing file doesn't mean the rename happened.
    struct claim {
        const char* name;
        std::string host, process;
        bool recorded, pending_file_there, in_place;
        bool settled_away, row_kept;
    } claims[] = {
        {"killed before its row", machine, dead, false, true, false, true, false},
        {"killed before the engine wrote it", machine, dead, false, false, false, true, false},
        {"killed after its row, before the rename", machine, dead, true, true, false, true, false},
        {"killed after the rename", machine, dead, true, false, true, true, true},
        {"a live issue of this process", machine, pending_issue_here({}, "", "").process, true, true, false, false, true},
        {"another machine's", "another machine", dead, true, true, false, false, true},
    };
    std::vector<ledger::copy_id> ids;
    for (const claim& c : claims) {
        const ledger::copy_id id = ledger.new_copy_id();
        ids.push_back(id);
        // The ID is already pushed, so numbering starts at 1: the first claim gets
        // ".c1.pdf.{id}.tmp" and "c1.pdf".
        const fs::path pending = dir / fmt::format(".c{}.pdf.{}.tmp", ids.size(), id.hex());
        const fs::path destination = dir / fmt::format("c{}.pdf", ids.size());
        ledger.begin_issue({id, c.host, c.process, pending.string(), destination.string()});
        if (c.recorded) ledger.record(row_of(id));
        if (c.pending_file_there) write_file(pending, "copy");
        if (c.in_place) write_file(destination, "copy");
        // The engine's own temporary beside the pending name, as a kill during its save leaves it.
        write_file(dir / fmt::format(".{}.0123456789abcdef.tmp", pending.filename().string()), "part");
    }
    // Has the form of an engine temporary but belongs to no claim, so the sweep of the same folder
    // must leave it.
    write_file(dir / ".someone-elses.pdf.0123456789abcdef.tmp", "not ours");

    const settled_issues done = finish_interrupted_issues(ledger);
    // The fourth claim is finished and the first three undone; the live one is skipped and the
    // foreign one isn't listed for this machine.
    EXPECT_EQ(done.finished, 1u);
    EXPECT_EQ(done.undone, 3u);
    for (std::size_t i = 0; i < std::size(claims); ++i) {
        const claim& c = claims[i];
        SCOPED_TRACE(c.name);
        const fs::path pending = dir / fmt::format(".c{}.pdf.{}.tmp", i + 1, ids[i].hex());
        // Asked by the claim's own host, or the other machine's claim would look settled.
        const auto claimed = ledger.pending_issues(c.host);
        const bool still_claimed =
            std::any_of(claimed.begin(), claimed.end(), [&](const auto& p) { return p.id == ids[i]; });
        EXPECT_EQ(still_claimed, !c.settled_away);
        EXPECT_EQ(ledger.find(ids[i]).has_value(), c.row_kept);
        if (c.settled_away) {
            EXPECT_FALSE(fs::exists(pending));
            EXPECT_FALSE(fs::exists(dir / fmt::format(".{}.0123456789abcdef.tmp", pending.filename().string())));
        }
        // Settling neither creates nor removes a destination, whichever way it goes.
        EXPECT_EQ(fs::exists(dir / fmt::format("c{}.pdf", i + 1)), c.in_place);
    }
    EXPECT_TRUE(fs::exists(dir / ".someone-elses.pdf.0123456789abcdef.tmp"));
    // Nothing left to settle: the program that clears its temporaries may go on.
    EXPECT_TRUE(settle_interrupted_issues(ledger::ledger_location::file(dir / "ledger.sqlite3")));
    // A missing ledger counts as settled, while one that can't be read, as below, gives false.
    EXPECT_TRUE(settle_interrupted_issues(ledger::ledger_location::file(dir / "not made yet.sqlite3")));
    write_file(dir / "broken.sqlite3", "not a ledger");
    EXPECT_FALSE(settle_interrupted_issues(ledger::ledger_location::file(dir / "broken.sqlite3")));
}

}  // namespace
}  // namespace zor::issuing
