/*
 * Checks on real temporary folders how the ledger's location and the second folder are chosen, and
 * what snapshot_after_issue leaves in the backup folders, the status file and studio.log. No copy
 * is issued: a test records a sample row and then calls snapshot_after_issue itself. State passes
 * from one call to the next through files in the data folder, so a test can count log lines to
 * show that something was told once, or edit the status file to make a failure look old. The full
 * disk is set up in a forked child, which answers by its exit code.
 */
#include "studio_ledger.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_hash.h"
#include "ledger_snapshots.h"
#include "test_support.h"

namespace zor::issuing {
namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::temp_dir;
using zor::testing::write_file;

// The output digest is taken from the new ID, so rows differ in it even when buyer and source are
// the same.
ledger::copy_record sample(ledger::issuance_ledger& l, const std::string& buyer) {
    ledger::copy_record r;
    r.id = l.new_copy_id();
    r.source_name = "book.pdf";
    r.source_sha256 = ledger::sha256_hex("book");
    r.output_sha256 = ledger::sha256_hex(r.id.hex());
    r.buyer = buyer;
    r.settings_json = "{}";
    return r;
}

// Counts lines, not occurrences; a log that does not exist gives 0.
std::size_t lines_with(const fs::path& log, const std::string& text) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
}

TEST(StudioLedger, TheLedgerIsTheDataFoldersUnlessZorWmLedgerNamesAnother) {
    temp_dir dir;
    const struct {
        std::optional<std::string> env;
        bool server;
        fs::path path;
    } cases[] = {
        {std::nullopt, false, dir / "ledger.sqlite3"},
        {"", false, dir / "ledger.sqlite3"},
        {"shared/ledger.sqlite3", false, dir / "shared" / "ledger.sqlite3"},
        {"/srv/ledger.sqlite3", false, "/srv/ledger.sqlite3"},
        {"postgresql://seller:pw@db.example.com/shop", true, {}},
    };
    // Unset and empty both fall back to the data folder, and a relative path is joined to that
    // folder, not to the working directory. The server's address is only parsed, never connected
    // to, and its path() is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("(unset)"));
        const studio_ledger s(dir.path(), c.env, std::nullopt);
        EXPECT_EQ(s.location().is_server(), c.server);
        EXPECT_EQ(s.location().path(), c.path);
    }
    EXPECT_EQ(studio_ledger(dir.path(), "postgresql://seller:pw@db.example.com/shop", std::nullopt).location().shown(),
              "postgresql://seller@db.example.com/shop");
    // A URI that does not parse makes every use of the ledger fail with its message, not the studio.
    const studio_ledger broken(dir.path(), "postgresql://seller:pw@[::1/shop", std::nullopt);
    try {
        broken.location();
        ADD_FAILURE() << "no failure";
    } catch (const ledger::ledger_failure& e) {
        EXPECT_EQ(e.kind(), ledger::failure_kind::bad_address);
        // snapshot_after_issue writes such messages to studio.log, so the password must not be
        // repeated in them.
        EXPECT_EQ(std::string(e.what()).find("pw@"), std::string::npos) << e.what();
    }
    // Just the data folder's own backups, as no second folder is named; listing them must not
    // throw for the broken address.
    EXPECT_EQ(backup_status(broken).size(), 1u);
}

TEST(StudioLedger, TheSecondFolderIsTheVariablesElseTheSavedOne) {
    temp_dir dir;
    const studio_ledger plain(dir.path(), std::nullopt, std::nullopt);
    EXPECT_FALSE(second_folder_of(plain).folder);
    save_second_folder(plain, dir / "sync");
    EXPECT_EQ(second_folder_of(plain).folder, dir / "sync");
    EXPECT_FALSE(second_folder_of(plain).from_environment);
    // Parsed directly rather than through second_folder_of, which pins the key's name and the
    // path's form in the file.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / BACKUP_SETTING_FILE))["second_folder"], (dir / "sync").string());
    // Written whole under another name first: nothing else is left beside it.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    const studio_ledger by_env(dir.path(), std::nullopt, "external");
    // The saved "sync" is still in this data folder, so this shows the variable winning over it,
    // and its relative path being taken from the data folder.
    EXPECT_EQ(second_folder_of(by_env).folder, dir / "external");
    EXPECT_TRUE(second_folder_of(by_env).from_environment);

    EXPECT_THROW(save_second_folder(plain, fs::path("relative/folder")), std::invalid_argument);
    EXPECT_EQ(second_folder_of(plain).folder, dir / "sync");
    save_second_folder(plain, std::nullopt);
    EXPECT_FALSE(second_folder_of(plain).folder);
    // A damaged setting counts as no folder and must not throw.
    write_file(dir / BACKUP_SETTING_FILE, "{ not json");
    EXPECT_FALSE(second_folder_of(plain).folder);
}

TEST(StudioLedger, TheFirstIssueOfTheDayWritesItsSnapshotsAndTheLastFourteenAreKept) {
    temp_dir dir;
    // Made beforehand because a seller's folder that is missing is reported as a failure, not
    // created.
    fs::create_directory(dir / "sync");
    const studio_ledger s(dir.path(), std::nullopt, (dir / "sync").string());
    auto ledger = ledger::issuance_ledger::open_for_issuing(s.location());
    ledger.record(sample(ledger, "first"));
    // Sixteen earlier days in the data folder's backups, and a file of the seller's own there.
    fs::create_directory(dir / BACKUP_FOLDER_NAME);
    // The text "old" is no ledger: these files count as snapshots by their names alone.
    for (int day = 1; day <= 16; ++day)
        write_file(dir / BACKUP_FOLDER_NAME / ledger::snapshot_name(fmt::format("2020-01-{:02}", day)), "old");
    write_file(dir / BACKUP_FOLDER_NAME / "notes.txt", "mine");

    snapshot_after_issue(s);
    const std::string today = ledger::snapshot_name(ledger::today_utc());
    for (const fs::path& folder : {dir / BACKUP_FOLDER_NAME, dir / "sync"}) {
        SCOPED_TRACE(folder.string());
        ASSERT_TRUE(fs::exists(folder / today));
        auto snapshot = ledger::issuance_ledger::open_for_reading(folder / today);
        // A snapshot must carry the ledger's secret as well as its rows, or it could not stand in
        // for the ledger.
        EXPECT_EQ(snapshot.secret(), ledger.secret());
        EXPECT_EQ(snapshot.copy_count(), 1u);
    }
    const auto kept = ledger::snapshots_in(dir / BACKUP_FOLDER_NAME);
    ASSERT_EQ(kept.size(), ledger::SNAPSHOTS_KEPT);
    EXPECT_EQ(kept.front().filename(), today);
    // Sixteen old days and today make 17 snapshots; keeping 14 drops the three oldest, 1 to 3
    // January, so the 4th is the last one left.
    EXPECT_EQ(kept.back().filename(), ledger::snapshot_name("2020-01-04"));
    EXPECT_TRUE(fs::exists(dir / BACKUP_FOLDER_NAME / "notes.txt"));
    EXPECT_EQ(lines_with(dir / "studio.log", "ledger snapshot written: "), 2u);

    // Later issues that day leave the day's snapshot as it is.
    const std::string before = ledger::sha256_file(dir / "sync" / today);
    // The ledger now holds two rows, so a snapshot taken again would have another digest.
    ledger.record(sample(ledger, "second"));
    snapshot_after_issue(s);
    EXPECT_EQ(ledger::sha256_file(dir / "sync" / today), before);
    EXPECT_EQ(lines_with(dir / "studio.log", "ledger snapshot written: "), 2u);

    const auto status = backup_status(s);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_FALSE(status[0].second);
    EXPECT_TRUE(status[1].second);
    for (const auto& f : status) {
        EXPECT_EQ(f.latest->filename(), today);
        EXPECT_EQ(f.latest_at.substr(0, 10), ledger::today_utc());
        EXPECT_EQ(f.error, "");
    }
}

// A second folder that is missing or cannot be written: the failure is kept for the view and told
// in studio.log once, tried again later, and cleared when a snapshot goes through.
TEST(StudioLedger, AFolderThatCannotTakeTheSnapshotIsReportedNotFatal) {
    temp_dir dir;
    const struct {
        const char* name;
        fs::path folder;
        std::string error_start;
    } cases[] = {
        {"missing", dir / "unplugged drive", "백업 폴더가 없습니다: " + (dir / "unplugged drive").string()},
        // Read-only for root as well.
        {"read-only", "/proc", "발급 기록의 스냅숏을 쓸 수 없습니다: /proc/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh data folder for each case, so that neither the log nor a pause carries over from
        // the case before.
        temp_dir data;
        const studio_ledger s(data.path(), std::nullopt, c.folder.string());
        auto ledger = ledger::issuance_ledger::open_for_issuing(s.location());
        ledger.record(sample(ledger, "one"));
        snapshot_after_issue(s);
        // Falls within the ten-minute pause, so the folder is not tried again and the log keeps
        // its single line.
        snapshot_after_issue(s);
        const auto status = backup_status(s);
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0].error, "");
        // One folder's failure must not keep the snapshot from the other; here the own "backups"
        // folder was not made beforehand either.
        EXPECT_TRUE(status[0].latest);
        // Only the start is compared, as more of the message may follow it.
        EXPECT_TRUE(status[1].error.starts_with(c.error_start)) << status[1].error;
        EXPECT_EQ(status[1].error_at.substr(0, 10), ledger::today_utc());
        EXPECT_EQ(lines_with(data / "studio.log", "ledger snapshot failed: " + c.error_start), 1u);
    }

    // The folder appears; once the pause after a failure is over the snapshot is written.
    temp_dir data;
    const fs::path later = data / "later";
    const studio_ledger s(data.path(), std::nullopt, later.string());
    auto ledger = ledger::issuance_ledger::open_for_issuing(s.location());
    ledger.record(sample(ledger, "one"));
    snapshot_after_issue(s);
    fs::create_directory(later);
    // The folder is there now, but the failure is moments old, so the pause still holds.
    snapshot_after_issue(s);
    EXPECT_TRUE(ledger::snapshots_in(later).empty()) << "tried again at once";
    auto status = nlohmann::json::parse(read_file(data / BACKUP_STATUS_FILE));
    // Second 0 puts the failure in 1970, which ends the pause without waiting. The entry's key is
    // the folder's path.
    status[later.string()]["at_seconds"] = 0;
    write_file(data / BACKUP_STATUS_FILE, status.dump());
    snapshot_after_issue(s);
    EXPECT_EQ(ledger::snapshots_in(later).size(), 1u);
    // Success erases the folder's entry, so the view shows no failure any more.
    EXPECT_EQ(backup_status(s)[1].error, "");
}

// A full disk, as a small tmpfs in a mount namespace of a child of the test's own (root only).
TEST(StudioLedger, AFullDiskFailsTheSnapshotAndLeavesNothingHalfWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    temp_dir data;
    fs::create_directory(data / "small");
    // The child takes a mount namespace of its own, so the tmpfs is never seen by the test process
    // and goes away with the child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Mounts are made private first, or the tmpfs could spread back to the parent's namespace.
        // Exit code 2 says that the setup was not allowed, which the parent turns into a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (data / "small").c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(2);
        const studio_ledger s(data.path(), std::nullopt, (data / "small").string());
        auto ledger = ledger::issuance_ledger::open_for_issuing(s.location());
        // The buyers' names alone come to 200 x 300 = 60,000 bytes, far over the 16 KiB (16,384
        // bytes) of the tmpfs, so the snapshot cannot fit.
        for (int i = 0; i < 200; ++i) ledger.record(sample(ledger, std::string(300, 'x')));
        snapshot_after_issue(s);
        const auto status = backup_status(s);
        const bool reported = status.size() == 2 && status[1].error.starts_with("발급 기록의 스냅숏을 쓸 수 없습니다: ") &&
                              status[1].error.find("full") != std::string::npos;
        // The unfinished snapshot must be removed too, or it would go on filling the seller's
        // disk.
        const bool nothing_left = fs::is_empty(data / "small");
        // _exit runs no destructors, so the child does not delete the temporary folder that the
        // parent still owns. A failed expectation in the child would not reach the parent either,
        // so the three checks go into the code: 0 when all hold, else 1.
        _exit(reported && nothing_left && status[0].latest ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code to read and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zor::issuing
