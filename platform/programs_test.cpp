#include <arpa/inet.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "applescript.h"
#include "command_line.h"
#include "platform.h"
#include "port_listing.h"

namespace fs = std::filesystem;
using namespace zor::platform;

namespace {


std::optional<int> wait_exit(child_process& child, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto s = child.poll()) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string read_if_present(const fs::path& p) { return fs::exists(p) ? zor::testing::read_file(p) : ""; }

// A listening socket of this process on a kernel-chosen loopback port.
struct listener {
    int fd = -1;
    int port = 0;
    listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

TEST(PortListing, LsofPids) {
    struct {
        const char* name;
        const char* output;
        std::vector<int> expected;
    } cases[] = {
        {"one per line", "1234\n5678\n", {1234, 5678}},
        {"each once", "1234\n1234\n77\n", {1234, 77}},
        {"nothing", "", {}},
        {"only digit fields count", "p123\n12a\n-5\n 42 \n", {42}},
        {"white space of any kind", "\t8\r\n9  10", {8, 9, 10}},
        {"too large for a PID", "99999999999999999999\n3\n", {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_lsof_pids(c.output), c.expected);
    }
}

TEST(PortListing, NetstatListeningPids) {
    // Trimmed from `netstat -ano` on Windows 10.
    const char* sample =
        "\r\nActive Connections\r\n\r\n"
        "  Proto  Local Address          Foreign Address        State           PID\r\n"
        "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1020\r\n"
        "  TCP    127.0.0.1:8765         0.0.0.0:0              LISTENING       4242\r\n"
        "  TCP    127.0.0.1:18765        0.0.0.0:0              LISTENING       5151\r\n"
        "  TCP    127.0.0.1:8765         127.0.0.1:50123        ESTABLISHED     4242\r\n"
        "  TCP    127.0.0.1:50123        127.0.0.1:8765         ESTABLISHED     6060\r\n"
        "  TCP    127.0.0.1:8765         127.0.0.1:50200        TIME_WAIT       0\r\n"
        "  TCP    [::]:8765              [::]:0                 LISTENING       4242\r\n"
        "  TCP    [::1]:8765             [::]:0                 LISTENING       7070\r\n"
        "  TCP    0.0.0.0:8765           0.0.0.0:0              LISTENING       n/a\r\n"
        "  UDP    0.0.0.0:8765           *:*                                    3030\r\n";
    struct {
        const char* name;
        int port;
        std::vector<int> expected;
    } cases[] = {
        {"listeners of the port, each once, no clients", 8765, {4242, 7070}},
        {"a longer port with the same digits", 18765, {5151}},
        {"a port only clients use", 50123, {}},
        {"nothing on the port", 9999, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_netstat_listening_pids(sample, c.port), c.expected);
    }
}

TEST(AppleScript, DialogScript) {
    struct {
        const char* name;
        std::string title, message, expected;
    } cases[] = {
        {"plain", "ZOR Watermark Studio", "오류: boom",
         R"(display dialog "오류: boom" with title "ZOR Watermark Studio" buttons {"OK"} default button 1)"},
        {"quotes and backslashes in both", R"(a "t" \x)", R"(say "hi" C:\dir\)",
         R"(display dialog "say \"hi\" C:\\dir\\" with title "a \"t\" \\x" buttons {"OK"} default button 1)"},
        {"a backslash before a quote is doubled first", R"(\")", R"(\")",
         R"(display dialog "\\\"" with title "\\\"" buttons {"OK"} default button 1)"},
        {"line breaks of the message become spaces", "t", "오류: e\n\n로그: /x/studio.log\r\nend\rz",
         R"(display dialog "오류: e  로그: /x/studio.log end z" with title "t" buttons {"OK"} default button 1)"},
        {"empty", "", "", R"(display dialog "" with title "" buttons {"OK"} default button 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osascript_dialog_script(c.title, c.message), c.expected);
    }
}

TEST(CommandLine, WindowsQuoting) {
    struct {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {"plain words", {"taskkill", "/PID", "42", "/F"}, "taskkill /PID 42 /F"},
        {"spaces are quoted", {R"(C:\Program Files\zor\studio.exe)", "--mcp"},
         R"("C:\Program Files\zor\studio.exe" --mcp)"},
        {"empty argument", {"a", ""}, R"(a "")"},
        {"inner quote", {R"(say "hi")"}, R"("say \"hi\"")"},
        {"backslashes before a quote", {R"(a\"b)"}, R"("a\\\"b")"},
        {"trailing backslashes in a quoted argument", {R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {"backslashes elsewhere stay", {R"(C:\a\b)"}, R"(C:\a\b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_command_line(c.argv), c.expected);
    }
}

TEST(UserPath, Resolve) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    fs::create_directories(base_dir / "home" / "docs");
    fs::create_directories(base_dir / "real");
    fs::create_symlink(base_dir / "real", base_dir / "link");
    set_env("HOME", (base_dir / "home").string());
    const fs::path base = base_dir / "base";
    struct {
        const char* name;
        std::string input;
        fs::path expected;
    } cases[] = {
        {"home alone", "~", base_dir / "home"},
        {"below home", "~/docs/a.pdf", base_dir / "home" / "docs" / "a.pdf"},
        {"dot-dot below home", "~/docs/../b.pdf", base_dir / "home" / "b.pdf"},
        {"relative to the base", "in/./x.pdf", base / "in" / "x.pdf"},
        {"a user name is not expanded", "~bob/x", base / "~bob" / "x"},
        {"absolute with dot-dot", (base_dir / "real" / ".." / "home").string(), base_dir / "home"},
        {"link resolved", (base_dir / "link" / "new.pdf").string(), base_dir / "real" / "new.pdf"},
        {"trailing separator of a missing folder", "~/new/", base_dir / "home" / "new"},
        {"trailing separator of an existing folder", "~/docs/", base_dir / "home" / "docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_user_path(c.input, base), c.expected);
    }
}

TEST(Programs, RunCapture) {
    struct {
        const char* name;
        std::vector<std::string> argv;
        bool merge;
        std::optional<int> status;
        std::string output;
    } cases[] = {
        {"status and standard output", {"sh", "-c", "echo out; echo err >&2; exit 3"}, false, 3, "out\n"},
        {"standard error merged", {"sh", "-c", "echo out; echo err >&2"}, true, 0, "out\nerr\n"},
        {"no shell between us and the program", {"echo", "$HOME;", "a b"}, false, 0, "$HOME; a b\n"},
        {"standard input is empty", {"cat"}, false, 0, ""},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, false, -9, ""},
        {"a broken pipe ends the child again, though we ignore it", {"sh", "-c", "kill -PIPE $$; echo survived"},
         false, -13, ""},
        {"missing program", {"zor-no-such-program-here"}, false, std::nullopt, ""},
    };
    ignore_broken_pipe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_capture(c.argv, c.merge);
        ASSERT_EQ(r.has_value(), c.status.has_value());
        if (!r) continue;
        EXPECT_EQ(r->status, *c.status);
        EXPECT_EQ(r->output, c.output);
    }
    auto shell = run_shell_capture("printf 'a\\nb\\n' | wc -l");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->output.find('2') != std::string::npos, true) << shell->output;
}

TEST(Programs, SpawnAppendsBothStreamsInWorkingDirWithEnv) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    const fs::path log = base_dir / "studio.log";
    {
        std::ofstream(log) << "earlier line\n";
    }
    auto child = spawn({{"sh", "-c", "pwd; echo \"$ZOR_WM_X\"; echo to-stderr >&2; cat"},
                        base_dir,
                        std::map<std::string, std::string>{{"ZOR_WM_X", "value x"}, {"PATH", "/usr/bin:/bin"}},
                        log,
                        true});
    ASSERT_EQ(wait_exit(child), 0);
    EXPECT_EQ(zor::testing::read_file(log), "earlier line\n" + base_dir.string() + "\nvalue x\nto-stderr\n");
}

TEST(Programs, SpawnFailures) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    struct {
        const char* name;
        spawn_options options;
    } cases[] = {
        {"missing program", {{(base_dir / "nope").string()}, {}, std::nullopt, {}, false}},
        {"output file in a missing folder", {{"true"}, {}, std::nullopt, base_dir / "no" / "log", false}},
        {"nothing to run", {{}, {}, std::nullopt, {}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(spawn(c.options), platform_error);
    }
}

TEST(Processes, NewSessionTerminateAndExecutable) {
    // The child starts with nothing blocked, whatever the starting thread blocks.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &saved);
    auto child = spawn({{"sleep", "30"}, {}, std::nullopt, {}, true});
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(::getsid(child.pid()), child.pid());  // leads a session of its own
    auto exe = process_executable(child.pid());
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "sleep");
    EXPECT_FALSE(child.poll());
    EXPECT_TRUE(process_exists(child.pid()));

    EXPECT_EQ(terminate_process(child.pid()).outcome, signal_outcome::delivered);
    EXPECT_EQ(wait_exit(child), -15);
    auto gone = terminate_process(child.pid(), true);
    EXPECT_EQ(gone.outcome, signal_outcome::no_such_process);
    EXPECT_FALSE(process_executable(child.pid()));
    EXPECT_FALSE(process_exists(child.pid()));
    EXPECT_FALSE(process_exists(0));
    EXPECT_EQ(terminate_process(0).outcome, signal_outcome::failed);  // never the whole process group
}

TEST(Processes, ThisProcess) {
    EXPECT_EQ(process_executable(current_pid()), executable_path());
    EXPECT_EQ(executable_path().filename(), "zor_platform_test");
    set_env("ZOR_WM_PLATFORM_TEST", "a=b c");
    EXPECT_EQ(get_env("ZOR_WM_PLATFORM_TEST"), "a=b c");
    EXPECT_EQ(environment().at("ZOR_WM_PLATFORM_TEST"), "a=b c");
    EXPECT_FALSE(get_env("ZOR_WM_PLATFORM_TEST_UNSET"));
}

TEST(Programs, FindOnPath) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    {
        std::ofstream(base_dir / "plain") << "not a program";
    }
    fs::copy_file("/bin/true", base_dir / "tool");
    const std::string saved_path = get_env("PATH").value_or("/usr/bin:/bin");
    set_env("PATH", "/nowhere:" + base_dir.string());
    struct {
        const char* name;
        std::string program;
        std::optional<fs::path> expected;
    } cases[] = {
        {"found in a later PATH entry", "tool", base_dir / "tool"},
        {"a file without execute permission", "plain", std::nullopt},
        {"absent", "zor-no-such-program-here", std::nullopt},
        {"a path is checked as it is", (base_dir / "tool").string(), base_dir / "tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_on_path(c.program), c.expected);
    }
    set_env("PATH", saved_path);
}

TEST(Network, TcpConnectAndListeningPids) {
    listener l;
    ASSERT_GT(l.port, 0);
    EXPECT_TRUE(tcp_connect("127.0.0.1", l.port, std::chrono::milliseconds(350)));
    auto pids = listening_pids(l.port);
    ASSERT_TRUE(pids);
    EXPECT_EQ(*pids, std::vector<int>{current_pid()});
    // A port number that wraps around to the listening one names no process.
    for (int outside : {0, -1, 65536 + l.port}) EXPECT_FALSE(listening_pids(outside)) << outside;

    int port = l.port;
    l.close();
    EXPECT_FALSE(tcp_connect("127.0.0.1", port, std::chrono::milliseconds(350)));
    EXPECT_FALSE(listening_pids(port));
    EXPECT_FALSE(tcp_connect("127.0.0.1", 70000, std::chrono::milliseconds(350)));
}

TEST(UserInterface, OpenUrlWithTheDesktopOpenerAndTheFallback) {
    const zor::testing::temp_dir scratch;
    const fs::path root = fs::canonical(scratch.path());
    const fs::path record = root / "opened";
    zor::testing::write_file(root / "opener", "#!/bin/sh\nprintf '%s|%s\\n' \"${0##*/}\" \"$*\" >> " +
                                                  record.string() + "\n");
    fs::permissions(root / "opener", fs::perms::owner_all);
    const std::string saved_path = get_env("PATH").value_or("/usr/bin:/bin");
    const std::string url = "http://127.0.0.1:9/?a=1&b=\"x y\"";
    auto wait_record = [&](const std::string& expected) {
        for (int i = 0; i < 500 && read_if_present(record) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_if_present(record), expected);
    };

    set_env("PATH", root.string());
    try {
        open_url(url);
        ADD_FAILURE() << "no xdg-open on PATH, yet open_url succeeded";
    } catch (const platform_error& e) {
        EXPECT_STREQ(e.what(), "cannot start xdg-open: No such file or directory");
    }
    set_env("BROWSER", "");
    EXPECT_THROW(open_url_fallback(url), platform_error);

    fs::create_symlink(root / "opener", root / "xdg-open");
    open_url(url);
    wait_record("xdg-open|" + url + "\n");
    fs::create_symlink(root / "opener", root / "x-www-browser");
    open_url_fallback(url);
    wait_record("xdg-open|" + url + "\nx-www-browser|" + url + "\n");
    set_env("PATH", saved_path);
}

TEST(Files, ReadsAtOffsetsFromSeveralThreadsWithoutMovingTheFirstStream) {
    zor::testing::temp_dir dir;
    std::string bytes;
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7919u % 251);
    zor::testing::write_file(dir / "book.pdf", bytes);
    opened_file opened = open_for_reading(dir / "book.pdf");
    char head[10] = {};
    ASSERT_EQ(std::fread(head, 1, sizeof head, opened.stream.get()), sizeof head);
    unique_file at = reopen_for_reading_at(opened.stream.get());
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 random(t);
            char buf[5000];
            for (int k = 0; k < 200; ++k) {
                const size_t offset = random() % bytes.size();
                const size_t n = read_at(at.get(), offset, buf, sizeof buf);
                if (n != std::min(sizeof buf, bytes.size() - offset) || bytes.compare(offset, n, buf, n) != 0) ++wrong[t];
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    char buf[4] = {};
    EXPECT_EQ(read_at(at.get(), bytes.size() - 2, buf, sizeof buf), 2u) << "fewer bytes at the end of the file";
    EXPECT_EQ(read_at(at.get(), bytes.size() + 10, buf, sizeof buf), 0u);
    char next[10] = {};
    ASSERT_EQ(std::fread(next, 1, sizeof next, opened.stream.get()), sizeof next);
    EXPECT_EQ(std::string(next, sizeof next), bytes.substr(sizeof head, sizeof next)) << "the first stream reads on";
}

TEST(Files, OpenForReadingTellsWhatWasOpened) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "book.pdf", "%PDF-1.4 bytes");
    fs::create_directory(dir / "folder.pdf");
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    fs::create_symlink(dir / "book.pdf", dir / "link.pdf");
    struct {
        const char* name;
        file_kind kind;
    } cases[] = {{"book.pdf", file_kind::regular}, {"link.pdf", file_kind::regular},
                 {"folder.pdf", file_kind::directory}, {"pipe.pdf", file_kind::other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened_file opened = open_for_reading(dir / c.name);
        EXPECT_EQ(opened.kind, c.kind);
        EXPECT_EQ(opened.stream != nullptr, c.kind == file_kind::regular);
        if (opened.stream) {
            char buf[32] = {};
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, opened.stream.get()), 14u);
            EXPECT_STREQ(buf, "%PDF-1.4 bytes");
        }
    }
    try {
        open_for_reading(dir / "missing.pdf");
        ADD_FAILURE() << "a missing file was opened";
    } catch (const platform_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (dir / "missing.pdf").string() + ": No such file or directory");
    }
}
