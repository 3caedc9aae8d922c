// UI mode as a real subprocess: the studio executable copied into a throwaway bundle with the page
// beside it, on a free port, with a fake xdg-open first on PATH that records the URL it is given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zor::testing::eventually;
using zor::testing::temp_dir;

// Lets a wait loop poll a file the studio or the fake opener has not made yet: a missing file
// reads as empty, while one that exists but cannot be read still throws.
std::string read_if_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? zor::testing::read_file(p) : std::string();
}

// Counts line feeds, so a line still being written does not count yet.
int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The status line's code of GET {path} on 127.0.0.1:port, 0 when nothing answers.
int http_status(int port, const std::string& path = "/") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection the other side has already closed into an error here
        // instead of a SIGPIPE that would end the test program.
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string answer;
        pollfd p{fd, POLLIN, 0};
        // "HTTP/1.1 200" is 12 characters, so reading stops once the code is in. Each wait for
        // more bytes is limited to 5 seconds, and an answer cut off before that point leaves the
        // status 0.
        while (answer.size() < 12 && poll(&p, 1, 5000) > 0) {
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        // "HTTP/1.1 " takes positions 0 to 8, so the three digits start at 9.
        if (answer.size() >= 12) status = std::atoi(answer.substr(9, 3).c_str());
    }
    close(fd);
    return status;
}

// A process of our own in the background, in a process group of its own; killed with its
// group when dropped.
class background {
public:
    // The body runs in a forked copy of the test program. _exit keeps that copy from returning
    // into the test, where its destructors would remove the folder the parent is still using.
    explicit background(std::function<void()> child_body) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            child_body();
            _exit(0);
        }
        // Done on both sides of the fork, so the group exists before the parent can signal it,
        // whichever process runs first. When the child has already called exec this call fails,
        // but by then the child has set the group itself.
        setpgid(pid_, pid_);
    }
    ~background() {
        // Skipped once the status is known: the process has been reaped and its number may belong
        // to another one. The waitpid that follows the kill keeps a zombie from staying behind.
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGKILL);
            int s;
            waitpid(pid_, &s, 0);
        }
    }
    background(const background&) = delete;
    background& operator=(const background&) = delete;

    int pid() const { return pid_; }
    // The exit status (negative signal number when killed) once it has ended within the limit.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        // A process can be reaped only once, so the first status found is stored and later calls
        // return it. An empty result means the process was still running at the limit.
        eventually([&] {
            if (status_) return true;
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
            return status_.has_value();
        }, limit);
        return status_;
    }
    // A limit of 0 makes eventually ask exactly once, so this does not wait.
    bool alive() { return !wait_for(0ms); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A copy of the studio in a folder of its own, like an unpacked download.
struct bundle {
    // Removed with the bundle, so tests declare the bundle before the processes that run in it:
    // destruction goes in reverse order, and the processes are gone before their folder.
    temp_dir dir;
    int port = zor::testing::free_port();
    std::string path;  // PATH of the studio

    explicit bundle(bool with_page = true) {
        zor::testing::copy_studio_into(dir.path(), with_page);
        fs::create_directories(dir.path() / "fakebin");
        fake_opener("xdg-open");
        // fakebin comes first, so the fake xdg-open hides a real one while other tools are still
        // found. PATH has to be set in the test's own environment.
        path = (dir.path() / "fakebin").string() + ":" + std::getenv("PATH");
        fs::create_directories(dir.path() / "home");
    }
    // A desktop URL opener in fakebin that records the URL it is given.
    void fake_opener(const std::string& name) const {
        const fs::path script = dir.path() / "fakebin" / name;
        // Appends one line per call, so a second opening shows up as a second line. The record's
        // path stands in single quotes in the script and must not contain one itself.
        zor::testing::write_script(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened().string() + "'\n");
    }
    // PATH holds only fakebin, with the real lsof linked into it: the system's xdg-open is out of reach.
    void without_system_path() {
        fs::remove(dir.path() / "fakebin" / "xdg-open");
        for (const char* dir_name : {"/usr/bin", "/usr/sbin", "/bin"})
            if (fs::exists(fs::path(dir_name) / "lsof")) {
                fs::create_symlink(fs::path(dir_name) / "lsof", dir.path() / "fakebin" / "lsof");
                // /bin is often a link to /usr/bin, where the same program would be found again;
                // creating the link a second time would throw.
                break;
            }
        path = (dir.path() / "fakebin").string();
    }
    fs::path exe() const { return dir.path() / "zor-watermark-studio"; }
    fs::path opened() const { return dir.path() / "opened.txt"; }
    fs::path log() const { return dir.path() / "ZOR-Watermark-Data" / "studio.log"; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // start passes these three variables and nothing else, while run lays them over the
    // environment of the test program.
    std::vector<std::string> env() const {
        std::vector<std::string> env = {"PATH=" + path,
                                        "HOME=" + (dir.path() / "home").string(),
                                        "ZOR_WM_PORT=" + std::to_string(port)};
        return env;
    }
    // Runs the studio to its end.
    zor::testing::run_output run() const {
        zor::testing::run_options options;
        // Splits at the first '=', so a value may contain further ones.
        for (const auto& kv : env()) options.env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        // A studio that goes on serving is killed after this time and reports -9, which the
        // expected exit statuses do not match.
        options.timeout_seconds = 60;
        return zor::testing::run({exe().string()}, options);
    }
    // Runs the studio in the background, its output going to output.txt.
    std::unique_ptr<background> start(const std::string& output_name = "output.txt") const {
        std::vector<std::string> env_strings = env();
        std::string exe_path = exe().string();
        std::string out_path = (dir.path() / output_name).string();
        // Captures copies, so the child's body does not depend on the bundle's own strings.
        return std::make_unique<background>([=] {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // Both outputs share one open file in append mode, so their lines land in the order
            // they were written.
            dup2(fd, 1);
            dup2(fd, 2);
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            // A by-value capture is const inside the lambda, while execve wants writable strings,
            // hence one more copy.
            std::vector<std::string> e = env_strings;
            std::vector<char*> envp, argv = {const_cast<char*>(exe_path.c_str()), nullptr};
            for (auto& s : e) envp.push_back(s.data());
            envp.push_back(nullptr);
            // exec keeps the process number, so pid() is the studio's own and signals sent to it
            // reach the studio directly.
            execve(exe_path.c_str(), argv.data(), envp.data());
            _exit(127);
        });
    }
};

// Waits for the opener's record, not for the port, so the check for status 200 right after it
// shows that the page was already being served when the browser was called.
TEST(UiMode, OpensTheBrowserOnceThePageAnswers) {
    struct Case {
        const char* name;
        bool xdg_open_missing;
        std::vector<std::string> log_lines;  // {url} stands for the studio's URL
    } cases[] = {
        {"xdg-open", false, {"Opening browser: {url}\n"}},
        {"xdg-open missing: the default browser", true,
         {"Opening browser: {url}\n", "browser open failed: "}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        bundle b;
        if (k.xdg_open_missing) {
            // The order matters: the fake xdg-open is removed first, then x-www-browser becomes
            // the only opener on PATH. The fake still runs there, because its shell is named by
            // full path and printf is built into it.
            b.without_system_path();
            b.fake_opener("x-www-browser");
        }
        auto studio = b.start();
        ASSERT_TRUE(eventually([&] { return !read_if_exists(b.opened()).empty(); })) << read_if_exists(b.log());
        EXPECT_EQ(http_status(b.port), 200);
        // Leaves time for a second opening, which the exact comparison below would then catch as
        // an extra line.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(read_if_exists(b.opened()), b.url() + "\n");
        const std::string log = read_if_exists(b.log());
        const std::string banner = std::string(50, '=') + "\nZOR Watermark Studio starting\nresource=" +
                                   b.dir.path().string() + "\ndata=" + (b.dir.path() / "ZOR-Watermark-Data").string() +
                                   "\nexecutable=" + b.exe().string() + "\n";
        // rfind with position 0 can match only at the start, so this asks whether the log begins
        // with the banner.
        EXPECT_EQ(log.rfind(banner, 0), 0u) << log;
        // Taken by value because the placeholder, five characters long, is replaced in the copy.
        for (std::string line : k.log_lines) {
            if (auto at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, b.url());
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(log.find("still busy"), std::string::npos) << log;
        EXPECT_EQ(log.find("ALERT"), std::string::npos) << log;
        EXPECT_TRUE(studio->alive());
    }
}

// Readiness counts only a success. With the page file missing the service answers 500, so the
// browser is never opened and the user is told after the readiness wait, while the studio keeps
// serving.
TEST(UiMode, ATerminationRequestStopsServingWithStatusZero) {
    // Each signal gets a studio of its own. Ending by the signal itself would give -15 or -2, so a
    // status of 0 shows that the studio handled the request and left by itself.
    for (int request : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(request);
        bundle b;
        auto studio = b.start();
        // Waits until the page is served, so the signal meets a serving studio and not one still
        // starting up.
        ASSERT_TRUE(eventually([&] { return http_status(b.port) == 200; })) << read_if_exists(b.log());
        ASSERT_EQ(kill(studio->pid(), request), 0);
        // A studio still running after 10 seconds gives an empty result, which does not equal 0
        // either.
        EXPECT_EQ(studio->wait_for(10s), 0) << read_if_exists(b.log());
        EXPECT_EQ(read_if_exists(b.log()).find("ALERT"), std::string::npos);
    }
}

TEST(UiMode, APageThatNeverAnswersWithSuccessGivesTheTimeOutDialog) {
    bundle b;
    // Only the page goes; its folder stays, so the studio starts and serves, unlike in the test
    // with the whole folder missing.
    fs::remove(b.dir.path() / "web" / "static" / "index.html");
    auto studio = b.start();
    const std::string alert = "ALERT 연결 실패: 서버가 응답하지 않습니다.\n" + b.url() + "\n\n로그 파일:\n" + b.log().string() + "\n";
    // Longer than the usual 40 seconds, as the studio first has to use up its own wait for the
    // page.
    ASSERT_TRUE(eventually([&] { return read_if_exists(b.log()).find(alert) != std::string::npos; }, 60s))
        << read_if_exists(b.log());
    EXPECT_EQ(http_status(b.port), 500);
    // Another file is still served, so the 500 comes from the missing page and not from a broken
    // service.
    EXPECT_EQ(http_status(b.port, "/favicon.png"), 200);
    EXPECT_TRUE(studio->alive());
    EXPECT_EQ(read_if_exists(b.opened()), "");
}

// A client of the port, such as a browser tab still open on an earlier studio.
void hold_connection(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the connection fails the process ends with status 3, which the test notices because
    // alive() turns false.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    // Keeps the socket open until the process is killed; returning would end the process and drop
    // the connection.
    for (;;) pause();
}

// Both studios share one bundle and so one port and one record of openings: the second has to get
// the first to leave, while a process that merely holds a connection to the port must live on.
TEST(UiMode, ALeftoverStudioIsReplacedAndItsClientsLeftAlone) {
    bundle b;
    auto first = b.start("first.txt");
    ASSERT_TRUE(eventually([&] { return count_lines(read_if_exists(b.opened())) == 1; })) << read_if_exists(b.log());
    background client([&] { hold_connection(b.port); });
    // Gives the client time to connect, or to fail and exit, before it is checked.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(client.alive());

    auto second = b.start("second.txt");
    EXPECT_EQ(first->wait_for(20s), 0);  // asked to end (SIGTERM), it stopped serving cleanly
    // The record is shared, so the second studio's opening is the second line in it.
    ASSERT_TRUE(eventually([&] { return count_lines(read_if_exists(b.opened())) == 2; })) << read_if_exists(b.log());
    EXPECT_EQ(http_status(b.port), 200);
    EXPECT_TRUE(second->alive());
    EXPECT_TRUE(client.alive()) << "a client of the port was signalled";
    // The two studios also share studio.log, so the second one's own output is read here to keep
    // the first out of it.
    const std::string second_log = read_if_exists(b.dir.path() / "second.txt");
    EXPECT_EQ(second_log.find("still busy"), std::string::npos) << second_log;
}

// A server that comes straight back whenever it is ended: the supervisor holds no socket, so the
// port listing never names it, and its child listens again within milliseconds.
void respawning_server(int port, int status) {
    // Each turn forks one server and waits for its end, so killing the server only brings the next
    // one. The servers stay in the group of the surrounding background process, whose destructor
    // ends supervisor and server together.
    for (;;) {
        pid_t child = fork();
        if (child == 0) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int on = 1;
            // Lets a new server bind while connections of the one before it are still winding
            // down.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            while (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) usleep(2000);
            listen(fd, 16);
            const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                       " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                char buf[4096];
                pollfd p{c, POLLIN, 0};
                // Takes the request in before answering, since closing a socket with unread data
                // can reset the connection and lose the answer. The wait of one second keeps a
                // silent caller from blocking the others.
                if (poll(&p, 1, 1000) > 0) (void)recv(c, buf, sizeof buf, 0);
                send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                close(c);
            }
        }
        int s;
        waitpid(child, &s, 0);
    }
}

// The survivor cannot be got rid of, so the outcome depends on what it answers: with 200 the
// studio opens the browser on it and exits with 0, with 500 it reports that it cannot listen and
// exits with 1.
TEST(UiMode, APortThatStaysBusy) {
    struct Case {
        const char* name;
        int survivor_status;
        int exit_status;
        std::string alert;
        bool browser_opened;
    } cases[] = {
        {"a survivor answering 200 is taken for a running studio", 200, 0,
         "ALERT ZOR Watermark Studio: 이미 실행 중입니다.\n브라우저에서 열어 주세요.\nhttp://127.0.0.1:{port}\n", true},
        {"a survivor answering 500 leaves the port taken", 500, 1, "ALERT 서버 오류: cannot listen on 127.0.0.1:{port}",
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        bundle b;
        // Fills the real port into the expected text, as it is known only once the bundle exists.
        // A text without the placeholder comes back unchanged.
        auto with_port = [&](std::string text) {
            auto at = text.find("{port}");
            return at == std::string::npos ? text : text.replace(at, 6, std::to_string(b.port));
        };
        background survivor([&] { respawning_server(b.port, k.survivor_status); });
        // The survivor has to be listening before the studio starts, or the studio would find the
        // port free.
        ASSERT_TRUE(eventually([&] { return http_status(b.port) == k.survivor_status; }));

        // Both cases end by themselves, so the studio runs in the foreground and its exit status
        // can be compared.
        auto result = b.run();
        EXPECT_EQ(result.status, k.exit_status) << result.out << result.err;
        const std::string log = read_if_exists(b.log());
        EXPECT_NE(log.find("Port " + std::to_string(b.port) + " still busy — trying to use it anyway if HTTP is ours\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(with_port(k.alert)), std::string::npos) << log;
        EXPECT_EQ(read_if_exists(b.opened()), k.browser_opened ? b.url() + "\n" : "");
    }
}

// Without the page folder the studio gives up before serving: exit status 1, one alert, no browser
// and nothing on the port.
TEST(UiMode, MissingPageFolderIsALoadFailure) {
    bundle b(/*with_page=*/false);
    auto result = b.run();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const std::string log = read_if_exists(b.log());
    EXPECT_NE(log.find("ALERT 실행 실패: 앱을 불러오지 못했습니다.\nstatic folder not found: "), std::string::npos) << log;
    EXPECT_NE(log.find("\n\n로그: " + b.log().string() + "\n"), std::string::npos) << log;
    // Searches from one character past the first "ALERT", so a hit would be a second dialog.
    EXPECT_EQ(log.find("ALERT", log.find("ALERT") + 1), std::string::npos) << "only one dialog: " << log;
    EXPECT_EQ(read_if_exists(b.opened()), "");
    // 0 means that no connection was made or no full status line came back.
    EXPECT_EQ(http_status(b.port), 0);
}

}  // namespace
