// watermark_pdf and the ledger it issues into, an SQLite file or a database on a PostgreSQL server
// of the test's own: a writer killed with SIGKILL at each point of an issue leaves the copy and its
// row, or neither, once the next issue has settled what it left; a connection lost mid-issue
// issues nothing half; and the ledger's own commands (--backup-ledger, --check-ledger,
// --erase-buyer, --copy-ledger) with their refusals.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "postgres_server.h"
#include "test_support.h"

// POSIX leaves this declaration to the program. stopped_writer copies the list to hand the child
// the test's environment with additions.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string CLI = ZOR_WATERMARK_PDF_EXE;

// A directory iterator gives names in no fixed order; sorting lets the tests compare the result
// with a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The label with its two leading spaces and its padding is 17 characters long, and the copy ID
// after it is 16 hexadecimal digits. Gives an empty string when the summary has no such line.
std::string copy_of_summary(const std::string& out) {
    const auto at = out.find("  copy:          ");
    return at == std::string::npos ? "" : out.substr(at + 17, 16);
}

// The value of one "  name:   value" line of a summary.
std::string summary_value(const std::string& out, const std::string& name) {
    // The two spaces and the colon keep "copy" from matching the "copies" line. From "  copies:
    // 2 (0 erased)" the result is "2 (0 erased)", the whole rest of the line. A missing line gives
    // an empty string, which the tests use to check that nothing is pending.
    const std::string key = "  " + name + ":";
    const auto at = out.find(key);
    if (at == std::string::npos) return "";
    const auto start = out.find_first_not_of(' ', at + key.size());
    return out.substr(start, out.find('\n', start) - start);
}

// watermark_pdf started with ZOR_WM_TEST_STOP_AT set, which stops itself at that point of the
// issue (SIGSTOP); the test then kills it, or lets it go on.
class stopped_writer {
public:
    // Returns once the child has stopped itself or ended, so a test can look at files and ledger
    // straight away. It must check stopped() first.
    stopped_writer(const std::vector<std::string>& args, const std::string& point, const fs::path& output_dir)
        : out_(output_dir / "writer.out") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("ZOR_WM_TEST_STOP_AT=" + point);
        env.push_back("ZOR_WM_LEDGER=");
        std::vector<std::string> argv{CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> envp, argp;
        // The pointers are taken after both string vectors are complete: a later push_back could
        // move the strings and leave the pointers dangling. execve also needs a null pointer at
        // the end of each array. Everything is built before fork, so the child just makes system
        // calls.
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : argv) argp.push_back(s.data());
        argp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Both streams go to one file, so output() shows error messages as well as the
            // summary.
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argp[0], argp.data(), envp.data());
            // Reached when execve fails. _exit leaves without running the parent's exit handlers
            // or flushing its copied buffers; 127 is the status shells use for a command that
            // cannot be run.
            _exit(127);
        }
        int status = 0;
        // WUNTRACED makes waitpid return for a stopped child too. Without it the call would wait
        // for an end that does not come while the child is stopped.
        stopped_ = waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
        if (!stopped_) exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A failed ASSERT leaves the test early; the stopped process is then killed here and does not
    // stay behind.
    ~stopped_writer() {
        if (!reaped_) kill_now();
    }
    bool stopped() const { return stopped_; }
    std::string output() const { return read_file(out_); }
    // SIGKILL also ends a stopped process and cannot be caught, so the writer gets no chance to
    // tidy up. Waiting for it makes sure that it is gone, with its files and connections closed,
    // before the test goes on.
    void kill_now() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    // Lets it go on and returns its exit status.
    int resume() {
        kill(pid_, SIGCONT);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        // Death by a signal is returned as a negative number, -9 for SIGKILL, so it cannot be
        // taken for an exit status, which is 0 or more.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    // Set once the process has been waited for. Its number may then be given to another process,
    // so the destructor must not signal it again.
    bool stopped_ = false, reaped_ = false;
    int exit_ = 0;
};

// The name labels failures and becomes part of folder names.
struct ledger_kind {
    std::string name;
    std::string ledger;  // what --ledger takes
};

// An SQLite file and a database, for the tests that run on both.
struct two_kinds {
    // start() fills kinds and returns an empty string, or returns the reason why no server could
    // be started and leaves kinds empty. The SQLite path is just a name at that point; the first
    // issue creates the file.
    temp_dir dir;
    std::unique_ptr<zor::testing::postgres_server> server;
    std::vector<ledger_kind> kinds;
    std::string start() {
        std::string why;
        server = zor::testing::postgres_server::start(&why);
        if (!server) return why;
        kinds.push_back({"SQLite", (dir / "ledger.sqlite3").string()});
        kinds.push_back({"PostgreSQL", server->create_database("ledger")});
        return {};
    }
};

// Gives ZOR_WM_LEDGER no value, so that the ledger is the one named in the arguments. The test of
// a command without a ledger depends on this.
run_output cli(const std::vector<std::string>& args) {
    zor::testing::run_options o;
    o.env["ZOR_WM_LEDGER"] = std::nullopt;
    std::vector<std::string> argv{CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, o);
}

// The points where the writer is killed, and what the ledger and the folder hold then and once
// the next issue has settled it.
struct kill_point {
    // The value given to ZOR_WM_TEST_STOP_AT.
    const char* point;
    // temporary_left and copy_in_place describe the output folder, row_recorded the count of
    // copies in the ledger.
    bool temporary_left, copy_in_place, row_recorded;  // right after the kill
    bool copy_kept;                                      // after settling: the copy and its row
};

TEST(KilledWriters, ACopyAndItsRowStayTogetherWhereverTheWriterIsKilledOnBothKinds) {
    two_kinds k;
    if (auto why = k.start(); !why.empty()) GTEST_SKIP() << why;
    write_file(k.dir / "book.pdf", zor::testing::make_text_book(3));
    // In the order an issue passes them. The rename decides: at "recorded" the row exists but the
    // copy is still a temporary, so both are undone; at "renamed" the copy is in place and both
    // are kept.
    const kill_point points[] = {
        {"claimed", false, false, false, false},
        {"written", true, false, false, false},
        {"recorded", true, false, true, false},
        {"renamed", false, true, true, true},
    };
    // The four points share one ledger, so its count grows: 0 before "claimed", then 1, 2 and 3,
    // and 5 after "renamed", where two copies stay.
    for (const ledger_kind& kind : k.kinds) {
        SCOPED_TRACE(kind.name);
        for (const kill_point& p : points) {
            SCOPED_TRACE(p.point);
            // A folder for each kind and point, so that names_in sees the files of this one kill.
            const fs::path out = k.dir / (kind.name + "-" + p.point);
            fs::create_directories(out);
            const fs::path copy = out / "copy.pdf";
            const auto check = [&] { return cli({"--check-ledger", "--ledger", kind.ledger}); };
            // In the first round no ledger exists yet, so the check prints no such line and the
            // count is taken as 0. Otherwise stoul reads the number at the start, 2 from "2 (0
            // erased)".
            const std::string counted = summary_value(check().out, "copies");
            const std::size_t copies_before = counted.empty() ? 0 : std::stoul(counted);
            {
                // The writer's output file goes to k.dir and not to out, where it would appear
                // among the names checked below.
                stopped_writer writer({(k.dir / "book.pdf").string(), "-o", copy.string(), "--ledger", kind.ledger, "--buyer",
                                       "Killed Writer"},
                                      p.point, k.dir.path());
                ASSERT_TRUE(writer.stopped()) << writer.output();
                writer.kill_now();
            }
            // What the kill left: a claim in the ledger, and the files of the point reached.
            const std::vector<std::string> left = names_in(out);
            // The temporary is counted by its ending, since the test does not rely on its full
            // name.
            EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".tmp"); }),
                      p.temporary_left ? 1 : 0)
                << fmt::format("{}", fmt::join(left, " "));
            EXPECT_EQ(fs::exists(copy), p.copy_in_place);
            // An unsettled claim is no error for the check: it still exits with 0 and reports the
            // claim as pending.
            const run_output during = check();
            ASSERT_EQ(during.status, 0) << during.err;
            EXPECT_EQ(summary_value(during.out, "pending"), "1 (copies not yet put in place)") << during.out;
            // The space after the number keeps 1 from matching 10. At "recorded", with 2 copies
            // before, 3 are counted here although the copy is not in place yet.
            EXPECT_TRUE(summary_value(during.out, "copies").starts_with(std::to_string(copies_before + (p.row_recorded ? 1 : 0)) + " "))
                << during.out;

            // The next issue on this machine settles it first.
            const run_output next = cli({(k.dir / "book.pdf").string(), "-o", (out / "next.pdf").string(), "--ledger", kind.ledger});
            ASSERT_EQ(next.status, 0) << next.err;
            const run_output after = check();
            EXPECT_EQ(summary_value(after.out, "pending"), "") << after.out;
            // The next issue adds one copy, and the killed one counts if it was kept. "recorded"
            // goes from 2 to 3 and "renamed" from 3 to 5.
            EXPECT_TRUE(summary_value(after.out, "copies").starts_with(std::to_string(copies_before + (p.copy_kept ? 2 : 1)) + " "))
                << after.out;
            const std::vector<std::string> kept{"copy.pdf", "next.pdf"}, only_next{"next.pdf"};
            // The full list is compared, so a temporary that was left behind fails here as well.
            EXPECT_EQ(names_in(out), p.copy_kept ? kept : only_next);
            if (p.copy_kept) {
                // A kept copy must be complete: it can be identified, and its row holds the buyer
                // given to the killed writer.
                const run_output named = cli({"--identify", copy.string(), "--ledger", kind.ledger, "--json"});
                ASSERT_EQ(named.status, 0) << named.out << named.err;
                const auto j = nlohmann::json::parse(named.out);
                EXPECT_EQ(j["copies"][0]["buyer"], "Killed Writer");
                EXPECT_TRUE(j["copies"][0]["layers"]["exact_file"].get<bool>());
            }
        }
    }
}

TEST(KilledWriters, AConnectionLostMidIssueIssuesNothingHalf) {
    ZOR_START_POSTGRES(pg);
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(3));
    const std::string uri = pg->create_database("ledger");
    // An ordinary issue first: it creates the ledger's tables and shows that the database works
    // before the connection is cut.
    ASSERT_EQ(cli({(dir / "book.pdf").string(), "-o", (dir / "first.pdf").string(), "--ledger", uri}).status, 0);
    {
        stopped_writer writer({(dir / "book.pdf").string(), "-o", (dir / "lost.pdf").string(), "--ledger", uri}, "written",
                              dir.path());
        ASSERT_TRUE(writer.stopped()) << writer.output();
        // The writer is stopped and cannot react, so it meets the lost connection when it goes on
        // after resume().
        pg->drop_connections("ledger");
        // Status 1 means that the writer ended by itself with an error; a crash by a signal would
        // give a negative number.
        EXPECT_EQ(writer.resume(), 1);
        const std::string err = writer.output();
        EXPECT_TRUE(err.starts_with("발급 기록 데이터베이스와의 연결이 끊어졌습니다: " + uri)) << err;
        // One newline in both streams together: the message is a single line and no summary was
        // printed.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_FALSE(fs::exists(dir / "lost.pdf"));
    // Its claim and temporary stay for the next issue, which undoes them.
    ASSERT_EQ(cli({(dir / "book.pdf").string(), "-o", (dir / "second.pdf").string(), "--ledger", uri}).status, 0);
    const run_output after = cli({"--check-ledger", "--ledger", uri});
    // The first and the second issue; the lost one has left no row.
    EXPECT_TRUE(summary_value(after.out, "copies").starts_with("2 ")) << after.out;
    EXPECT_EQ(summary_value(after.out, "pending"), "");
    for (const std::string& name : names_in(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// The ledger's own commands on a file, and the same ledger moved to a database and back.
TEST(LedgerCommands, BackupCheckEraseAndCopyBetweenKinds) {
    ZOR_START_POSTGRES(pg);
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(12));
    const std::string file = (dir / "ledger.sqlite3").string();
    std::vector<std::string> ids;
    // Both copies come from the same book, so the check below counts two copies and one book. ids
    // follows this order, so ids[0] belongs to first.pdf, whose buyer is erased later.
    for (const auto& [buyer, name] : {std::pair{"김민지", "first.pdf"}, std::pair{"Lee Jiwon", "second.pdf"}}) {
        const run_output r = cli({(dir / "book.pdf").string(), "-o", (dir / name).string(), "--buyer", buyer, "--order",
                                  "ORD-1", "--ledger", file});
        ASSERT_EQ(r.status, 0) << r.err;
        ids.push_back(copy_of_summary(r.out));
    }

    const run_output checked = cli({"--check-ledger", "--ledger", file});
    ASSERT_EQ(checked.status, 0) << checked.err;
    // The comparison stops at the label of the first issue because the time after it changes with
    // each run.
    EXPECT_TRUE(checked.out.starts_with("OK\n  ledger:        " + file + "\n  kind:          SQLite (schema 2)\n"
                                        "  copies:        2 (0 erased)\n  books:         1\n  first issue:   "))
        << checked.out;

    // A snapshot into a folder takes the day's name; into a file, that name.
    fs::create_directory(dir / "backups");
    const run_output backed = cli({"--backup-ledger", (dir / "backups").string(), "--ledger", file});
    ASSERT_EQ(backed.status, 0) << backed.err;
    // The name depends on the day, so the path is taken from the summary and not built here.
    const std::string snapshot = summary_value(backed.out, "snapshot");
    EXPECT_TRUE(fs::path(snapshot).filename().string().starts_with("ledger-")) << backed.out;
    EXPECT_EQ(summary_value(backed.out, "copies"), "2");
    // Identifying a copy with the snapshot alone shows that it is a working ledger and not just a
    // file.
    const run_output from_snapshot = cli({"--identify", (dir / "first.pdf").string(), "--ledger", snapshot});
    EXPECT_EQ(from_snapshot.status, 0) << from_snapshot.err;
    EXPECT_EQ(cli({"--backup-ledger", (dir / "one.sqlite3").string(), "--ledger", file}).status, 0);
    EXPECT_EQ(cli({"--check-ledger", "--ledger", (dir / "one.sqlite3").string()}).status, 0);

    // Erased: the copy is still named, its buyer is not.
    const run_output erased = cli({"--erase-buyer", ids[0], "--ledger", file});
    ASSERT_EQ(erased.status, 0) << erased.err;
    EXPECT_EQ(summary_value(erased.out, "copy"), ids[0]);
    // Erasing a second time is not refused; the summary marks that it had been done before.
    const run_output again = cli({"--erase-buyer", ids[0], "--ledger", file});
    EXPECT_TRUE(summary_value(again.out, "buyer erased").ends_with(" (before)")) << again.out;
    const run_output text = cli({"--identify", (dir / "first.pdf").string(), "--ledger", file});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with(fmt::format("IDENTIFIED\n  copy:    {}\n  buyer:   (erased)\n  order:   (erased)\n", ids[0])))
        << text.out;
    const auto j = nlohmann::json::parse(cli({"--identify", (dir / "first.pdf").string(), "--ledger", file, "--json"}).out);
    EXPECT_TRUE(j["copies"][0]["erased"].get<bool>());
    // An erased buyer is an empty string in the JSON, so a reader needs the erased flag to tell
    // why it is empty.
    EXPECT_EQ(j["copies"][0]["buyer"], "");
    const auto other = nlohmann::json::parse(cli({"--identify", (dir / "second.pdf").string(), "--ledger", file, "--json"}).out);
    EXPECT_FALSE(other["copies"][0]["erased"].get<bool>());
    EXPECT_EQ(other["copies"][0]["buyer"], "Lee Jiwon");
    // Searches the raw file, since SQLite can leave deleted text in its pages after a row has
    // changed. A query alone would not show that.
    EXPECT_EQ(read_file(dir / "ledger.sqlite3").find("김민지"), std::string::npos);

    // To a database and back: the same answers from identify.
    const std::string database = pg->create_database("moved");
    // The source comes first and the destination second. The destination is an empty database, so
    // both copies are new to it.
    const run_output moved = cli({"--copy-ledger", file, database});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(summary_value(moved.out, "copies"), "2 copied, 0 there already");
    const std::string back = (dir / "back.sqlite3").string();
    ASSERT_EQ(cli({"--copy-ledger", database, back}).status, 0);
    for (const std::string& suspect : {(dir / "first.pdf").string(), (dir / "second.pdf").string()}) {
        SCOPED_TRACE(suspect);
        // The same answer but for the moment of the check.
        const auto answer = [&](const std::string& ledger) {
            // The time of the check differs between calls and is removed; everything else must be
            // equal, including the erased state of first.pdf.
            auto j = nlohmann::json::parse(cli({"--identify", suspect, "--ledger", ledger, "--json"}).out);
            j.erase("checked_at");
            return j;
        };
        const auto here = answer(file);
        EXPECT_EQ(answer(database), here);
        EXPECT_EQ(answer(back), here);
    }
    // Issued on the database with ZOR_WM_LEDGER, named from the copy moved back afterwards.
    zor::testing::run_options by_env;
    by_env.env["ZOR_WM_LEDGER"] = database;
    // Calls run directly because cli() would take the variable away again.
    const run_output on_server = run({CLI, (dir / "book.pdf").string(), "-o", (dir / "server.pdf").string()}, by_env);
    ASSERT_EQ(on_server.status, 0) << on_server.err;
    // The database now holds three copies and back.sqlite3 two of them, so a repeated copy adds
    // the one that is new and leaves the others.
    EXPECT_EQ(summary_value(cli({"--copy-ledger", database, back}).out, "copies"), "1 copied, 2 there already");
    EXPECT_EQ(cli({"--identify", (dir / "server.pdf").string(), "--ledger", back}).status, 0);
}

TEST(LedgerCommands, BadLedgersDestinationsAndCopiesAreRefusedWithTheirReasons) {
    ZOR_START_POSTGRES(pg);
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(2));
    const std::string file = (dir / "ledger.sqlite3").string();
    // Two ledgers started separately, each with one copy. The case that copies one into the other
    // expects a refusal because their secrets differ.
    ASSERT_EQ(cli({(dir / "book.pdf").string(), "-o", (dir / "c.pdf").string(), "--ledger", file}).status, 0);
    const std::string other = (dir / "other.sqlite3").string();
    ASSERT_EQ(cli({(dir / "book.pdf").string(), "-o", (dir / "d.pdf").string(), "--ledger", other}).status, 0);
    write_file(dir / "notes.txt", "not a ledger\n");
    const std::string password = "Secret-Pw-55";
    pg->create_database("guarded");
    pg->password_uri("guarded", "seller", "the-real-one");
    const std::string wrong = fmt::format("postgresql://seller:{}@127.0.0.1:{}/guarded", password, pg->port());
    // The same address without the password, which is the form that messages may show.
    const std::string wrong_shown = fmt::format("postgresql://seller@127.0.0.1:{}/guarded", pg->port());
    // Nothing listens on a free port, so the connection is refused. The address carries the
    // password, so these cases also check that it is not printed.
    const std::string unused_port = fmt::format("postgresql://seller:{}@127.0.0.1:{}/x", password, zor::testing::free_port());

    // Status 1 is a refusal with a reason, checked by its first words. Status 2 is for arguments
    // that do not fit together; message_start is empty there and is not looked at.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message_start;
    } cases[] = {
        {"a URI that does not parse", {"--check-ledger", "--ledger", "postgresql://seller:" + password + "@[::1/x"}, 1,
         "발급 기록 주소를 읽을 수 없습니다: postgresql://seller@[::1/x ("},
        {"a wrong password", {"--check-ledger", "--ledger", wrong}, 1, "발급 기록 데이터베이스에 연결할 수 없습니다: " + wrong_shown},
        {"a server that refuses", {"--identify", (dir / "c.pdf").string(), "--ledger", unused_port}, 1,
         "발급 기록 데이터베이스에 연결할 수 없습니다: postgresql://seller@127.0.0.1:"},
        {"issuing into a server that refuses", {(dir / "book.pdf").string(), "-o", (dir / "never.pdf").string(), "--ledger", unused_port}, 1,
         "발급 기록 데이터베이스에 연결할 수 없습니다: postgresql://seller@127.0.0.1:"},
        {"a database without the tables", {"--check-ledger", "--ledger", pg->create_database("empty")}, 1,
         "발급 기록이 없습니다 (데이터베이스에 발급 기록의 표가 없음): "},
        {"checking a file that is not a ledger", {"--check-ledger", "--ledger", (dir / "notes.txt").string()}, 1,
         "발급 기록 파일이 아닙니다 (SQLite 데이터베이스가 아님): " + (dir / "notes.txt").string()},
        {"a snapshot into a missing folder", {"--backup-ledger", (dir / "nowhere" / "s.sqlite3").string(), "--ledger", file}, 1,
         "발급 기록의 스냅숏을 쓸 수 없습니다: " + (dir / "nowhere" / "s.sqlite3").string() + " (폴더가 없습니다)"},
        {"a snapshot over a file that is not a ledger", {"--backup-ledger", (dir / "notes.txt").string(), "--ledger", file}, 1,
         "발급 기록이 아닌 파일이 있어 스냅숏으로 덮어쓰지 않았습니다: " + (dir / "notes.txt").string()},
        {"erasing what is no copy ID", {"--erase-buyer", "kim", "--ledger", file}, 1,
         "사본 ID가 아닙니다 (16자리 16진수 또는 짧은 코드): kim"},
        {"erasing a copy the ledger has not", {"--erase-buyer", "0123456789abcdef", "--ledger", file}, 1,
         "발급 기록에 사본 0123456789abcdef이(가) 없습니다: " + file},
        {"copying into a ledger of another secret", {"--copy-ledger", file, other}, 1,
         "다른 비밀 키로 사본 1개를 발급한 발급 기록이라 옮겨 넣을 수 없습니다: " + other},
        {"copying from a missing file", {"--copy-ledger", (dir / "none.sqlite3").string(), other}, 1,
         "발급 기록 파일이 없습니다: " + (dir / "none.sqlite3").string()},
        {"a command without a ledger", {"--check-ledger"}, 2, ""},
        {"two commands at once", {"--check-ledger", "--erase-buyer", "0123456789abcdef", "--ledger", file}, 2, ""},
        {"a source beside a command", {(dir / "book.pdf").string(), "--check-ledger", "--ledger", file}, 2, ""},
    };
    // Two cases name this file, one as a ledger and one as a snapshot's destination. Neither may
    // change it.
    const std::string notes_before = read_file(dir / "notes.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_output r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Checked for each case: nothing on standard output, so a script that reads it gets no
        // half result, and no password in the error text.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
        if (c.status == 1) {
            EXPECT_TRUE(r.err.starts_with(c.message_start)) << r.err;
            // The reason is one line, without further text from a library or server below it.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_EQ(read_file(dir / "notes.txt"), notes_before);
    // The server refused, so the issue must not leave a copy that no ledger knows.
    EXPECT_FALSE(fs::exists(dir / "never.pdf"));
    // The ledger that refused the foreign copies must still pass its own check.
    EXPECT_EQ(cli({"--check-ledger", "--ledger", other}).status, 0);
}

}  // namespace
