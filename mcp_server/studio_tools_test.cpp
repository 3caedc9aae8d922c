/*
 * Runs studio_control against real temporary folders, local ports and processes, without ever
 * starting a studio. The status tests put either nothing or a small HTTP server on the port and
 * compare the whole answer text. The stop tests write a PID file naming a process that must
 * survive, and check that the file is gone while the process is not.
 */
#include "studio_tools.h"

#include <chrono>
#include <thread>

#include <functional>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform.h"
#include "test_support.h"

namespace zor::mcp {
namespace {

// The rows cover white space at both ends, which is trimmed, and white space inside, which is not:
// "1 2" gives nothing. The eleven-digit number is too large for an int.
TEST(ParsePidTextTest, AcceptsOnlyAPositiveDecimalNumber) {
    const struct {
        const char* content;
        std::optional<int> pid;
    } cases[] = {
        {"4242", 4242},        {" 17\n", 17},          {"\t1\r\n", 1},     {"", std::nullopt},
        {"  \n", std::nullopt}, {"0", std::nullopt},    {"-5", std::nullopt}, {"12ab", std::nullopt},
        {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(parse_pid_text(c.content), c.pid);
    }
}

// The executable is this test program itself, so a PID file naming the test process passes the
// comparison of images.
server_config config_for(const std::filesystem::path& data_dir, int port) {
    auto config = make_server_config(platform::executable_path(), data_dir.string(), std::to_string(port));
    return config;
}

TEST(StudioStatusTest, ReportsThePidFileAsItIsWithNothingOnThePort) {
    zor::testing::temp_dir dir;
    const int port = zor::testing::free_port();
    studio_control studio(config_for(dir.path(), port));
    // Nothing listens on the free port, so these lines are the same for all rows and only the PID
    // line varies.
    const std::string prefix = "url=http://127.0.0.1:" + std::to_string(port) + "\nhttp_ok=False\nport_open=False\n";
    // The number 999999 is reported as it stands, because the status does not ask whether such a
    // process exists.
    const struct {
        const char* name;
        std::optional<std::string> pid_file;
        std::string pid_line;
    } cases[] = {
        {"no PID file", std::nullopt, "pid_file=None"},
        {"a PID of an ended process", "999999", "pid_file=999999"},
        {"empty", "", "pid_file=None"},
        {"zero", "0", "pid_file=None"},
        {"negative", "-12", "pid_file=None"},
        {"not a number", "studio", "pid_file=None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so the file of the previous row has to go first.
        std::filesystem::remove(dir / ".studio.pid");
        if (c.pid_file) zor::testing::write_file(dir / ".studio.pid", *c.pid_file);
        EXPECT_EQ(studio.studio_status(), prefix + c.pid_line + "\nhint=Call start_studio");
    }
}

// The port is open in every row while http_ok varies, which keeps the two probes apart: a server
// that accepts connections but answers with an error, or too late, does not count as running. The
// late row sleeps 2500 ms against a probe timeout of 1500 ms.
TEST(StudioStatusTest, CountsOnlyASuccessfulAnswerOnTheStudiosAddressAsRunning) {
    using httplib::Request;
    using httplib::Response;
    const struct {
        const char* name;
        std::function<void(const Request&, Response&, int port)> root;
        bool http_ok;
    } cases[] = {
        {"page answers", [](const Request&, Response& res, int) { res.set_content("<html>", "text/html"); }, true},
        {"page missing: error status", [](const Request&, Response& res, int) { res.status = 500; }, false},
        {"not found", [](const Request&, Response& res, int) { res.status = 404; }, false},
        {"redirect followed to a page", [](const Request&, Response& res, int) { res.set_redirect("/index.html"); }, true},
        {"the studio accepts only its own Host",
         [](const Request& req, Response& res, int port) {
             // The Host header has to carry the port as well, since it is not the default one for
             // HTTP.
             if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) res.status = 400;
             else res.set_content("ok", "text/plain");
         },
         true},
        {"answer slower than the probe waits",
         [](const Request&, Response& res, int) {
             std::this_thread::sleep_for(std::chrono::milliseconds(2500));
             res.set_content("late", "text/plain");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::temp_dir dir;
        const int port = zor::testing::free_port();
        httplib::Server server;
        // The handler holds references to the row and the port, so the server must be stopped
        // before either goes out of scope.
        server.Get("/", [&](const Request& req, Response& res) { c.root(req, res, port); });
        server.Get("/index.html", [](const Request&, Response& res) { res.set_content("page", "text/plain"); });
        // Bound before the thread starts, so the probe cannot come too early to connect. A failed
        // ASSERT also leaves the test here, while there is no thread to join yet.
        ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
        std::thread serving([&] { server.listen_after_bind(); });
        studio_control studio(config_for(dir.path(), port));
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(studio.studio_status(),
                  "url=" + url + "\nhttp_ok=" + (c.http_ok ? "True" : "False") + "\nport_open=True\npid_file=None\nhint=" +
                      (c.http_ok ? "Open browser to " + url : std::string("Call start_studio")));
        server.stop();
        // A std::thread destroyed while still joinable ends the program; stop makes the listening
        // call return so that this join can finish.
        serving.join();
    }
}

// The image of the recorded process is not this executable, so it is not signalled, yet the PID
// file is cleared and the answer is the usual one because nothing answers on the port.
TEST(StopStudioTest, LeavesAProcessAloneThatIsNotThisExecutable) {
    zor::testing::temp_dir dir;
    studio_control studio(config_for(dir.path(), zor::testing::free_port()));
    // A stale PID file naming an unrelated, running program.
    platform::spawn_options options;
    // Thirty seconds outlast the checks, and the process still ends by itself if the test breaks
    // off.
    options.argv = {"/bin/sleep", "30"};
    platform::child_process sleeper = platform::spawn(options);
    zor::testing::write_file(dir / ".studio.pid", std::to_string(sleeper.pid()));

    EXPECT_EQ(studio.stop_studio(), "Studio stopped.");
    EXPECT_FALSE(std::filesystem::exists(dir / ".studio.pid"));
    // A signal sent by mistake needs a moment to take effect before poll could notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sleeper.poll(), std::nullopt) << "the unrelated process was signalled";
    platform::terminate_process(sleeper.pid(), true);
}

// Here the images do match, so only the comparison with the current PID holds the signal back. If
// that failed, the test program would be likely to end instead of reporting a mismatch.
TEST(StopStudioTest, NeverSignalsItsOwnProcess) {
    zor::testing::temp_dir dir;
    studio_control studio(config_for(dir.path(), zor::testing::free_port()));
    // This test program is "this executable": a PID file naming it must not end it.
    zor::testing::write_file(dir / ".studio.pid", std::to_string(platform::current_pid()));
    EXPECT_EQ(studio.stop_studio(), "Studio stopped.");
    EXPECT_FALSE(std::filesystem::exists(dir / ".studio.pid"));
}

}  // namespace
}  // namespace zor::mcp
