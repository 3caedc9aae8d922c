#include "studio_tools.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform.h"
#include "test_support.h"

namespace zor::mcp {
namespace {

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

server_config config_for(const std::filesystem::path& data_dir, int port) {
    auto config = make_server_config(platform::executable_path(), data_dir.string(), std::to_string(port));
    return config;
}

TEST(StudioStatusTest, ReportsThePidFileAsItIsWithNothingOnThePort) {
    zor::testing::temp_dir dir;
    const int port = zor::testing::free_port();
    studio_control studio(config_for(dir.path(), port));
    const std::string prefix = "url=http://127.0.0.1:" + std::to_string(port) + "\nhttp_ok=False\nport_open=False\n";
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
        std::filesystem::remove(dir / ".studio.pid");
        if (c.pid_file) zor::testing::write_file(dir / ".studio.pid", *c.pid_file);
        EXPECT_EQ(studio.studio_status(), prefix + c.pid_line + "\nhint=Call start_studio");
    }
}

TEST(StopStudioTest, LeavesAProcessAloneThatIsNotThisExecutable) {
    zor::testing::temp_dir dir;
    studio_control studio(config_for(dir.path(), zor::testing::free_port()));
    // A stale PID file naming an unrelated, running program.
    platform::spawn_options options;
    options.argv = {"/bin/sleep", "30"};
    platform::child_process sleeper = platform::spawn(options);
    zor::testing::write_file(dir / ".studio.pid", std::to_string(sleeper.pid()));

    EXPECT_EQ(studio.stop_studio(), "Studio stopped.");
    EXPECT_FALSE(std::filesystem::exists(dir / ".studio.pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sleeper.poll(), std::nullopt) << "the unrelated process was signalled";
    platform::terminate_process(sleeper.pid(), true);
}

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
