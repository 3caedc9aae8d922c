// Running programs: captured output, spawned children and their files, finding a program on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zor::platform;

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
