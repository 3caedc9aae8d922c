// This process and other processes: sessions, termination, executables.
#include <signal.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"
#include "platform_test_support.h"
#include "test_support.h"

using namespace zor::platform;
namespace fs = std::filesystem;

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

// A process's start tells it from a later one with its ID; an ended one, reaped or not, has none.
TEST(Processes, StartOfAProcessLastsWhileItRuns) {
    const auto mine = process_start(current_pid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(process_start(current_pid()), mine);
    EXPECT_FALSE(process_start(0));
    // A name with a space and a parenthesis, as /proc shows it, does not shift the fields.
    const zor::testing::temp_dir scratch;
    const fs::path odd = scratch / "a (b) c";
    fs::copy_file("/bin/sleep", odd);
    auto child = spawn({{odd.string(), "30"}, {}, std::nullopt, {}, false});
    const auto started = process_start(child.pid());
    ASSERT_TRUE(started);
    EXPECT_EQ(started->find_first_not_of("0123456789"), std::string::npos) << *started;
    EXPECT_EQ(process_start(child.pid()), started);
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    // Ended but not yet reaped: a zombie is no running process.
    EXPECT_TRUE(zor::testing::eventually([&] { return !process_start(child.pid()); }));
    wait_exit(child);
    EXPECT_FALSE(process_start(child.pid()));

    const std::string machine = machine_id();
    EXPECT_FALSE(machine.empty());
    EXPECT_EQ(machine_id(), machine);
}
