// The studio executable as a subprocess: mode choice, the port, its folders, the log and the
// fatal path. Each test runs a copy of the executable in a throwaway folder, so its data folder
// lands there; HOME is throwaway too, and a fake `claude` first on PATH records the environment
// that install mode's children inherit (the locations the launcher exported).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "programs_under_test.h"
#include "test_support.h"

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_options;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

namespace {

const std::string FAKE_CLAUDE =
    "#!/bin/sh\n"
    "env | grep '^ZOR_WM_' | sort > \"$HOME/claude-env\"\n"
    "exit 0\n";

// A copy of the studio in a folder of its own, with a home folder and a fake `claude` beside it.
class studio_copy {
public:
    studio_copy() {
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "bin");
        exe_ = zor::testing::copy_studio_into(root_ / "app", false);
        zor::testing::write_script(root_ / "bin" / "claude", FAKE_CLAUDE);
    }
    const fs::path& root() const { return root_; }
    const fs::path& exe() const { return exe_; }
    fs::path data() const { return root_ / "app" / "ZOR-Watermark-Data"; }
    fs::path log() const { return data() / "studio.log"; }

    // Runs the copy (or another program path) with the given arguments and variables on top of a
    // clean studio environment: no inherited ZOR_WM_ variables, throwaway HOME, fake claude first.
    run_output start(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     std::optional<fs::path> program = std::nullopt) const {
        run_options options;
        options.env = {{"ZOR_WM_PORT", std::nullopt},
                       {"ZOR_WM_DATA", std::nullopt},
                       {"ZOR_WM_RESOURCE", std::nullopt},
                       {"ZOR_WM_TEST_FAILURE", std::nullopt},
                       {"HOME", (root_ / "home").string()},
                       {"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"}};
        for (const auto& [k, v] : env) options.env[k] = v;
        options.timeout_seconds = 60;
        std::vector<std::string> argv{(program ? *program : exe_).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, options);
    }

    // The ZOR_WM_ variables that install mode's `claude` child saw, as "NAME=value" lines.
    std::string claude_env() const { return read_file(root_ / "home" / "claude-env"); }

private:
    temp_dir dir_;
    fs::path root_, exe_;
};

std::string fatal_log(const std::string& where, const std::string& message, const fs::path& log) {
    return "Unhandled failure in " + where + "\n  std::runtime_error: " + message + "\nALERT ZOR Watermark Studio: 오류: " +
           message + "\n\n로그: " + log.string() + "\n";
}

void expect_data_folder(const studio_copy& s) {
    EXPECT_TRUE(fs::is_directory(s.data() / "uploads"));
    EXPECT_TRUE(fs::is_directory(s.data() / "outputs"));
}

}  // namespace

TEST(StudioExecutable, ModeChoice) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* where;
    } cases[] = {
        {"no arguments", {}, "UI mode"},
        {"unrelated arguments", {"report.pdf", "--verbose"}, "UI mode"},
        {"MCP", {"MCP"}, "MCP mode"},
        {"--Mcp", {"--Mcp"}, "MCP mode"},
        {"mcp", {"mcp"}, "MCP mode"},
        {"install with --mcp", {"install", "--mcp"}, "MCP mode"},
        {"--install alone", {"--install"}, "install mode"},
        {"-mcp", {"-mcp"}, "UI mode"},
        {"--mcp=1", {"--mcp=1"}, "UI mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio_copy s;
        auto r = s.start(c.args, {{"ZOR_WM_TEST_FAILURE", "injected"}});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string expected = fatal_log(c.where, "injected", s.log());
        EXPECT_EQ(read_file(s.log()), expected);
        EXPECT_EQ(r.out, expected);  // every log line is echoed, in MCP mode too
        expect_data_folder(s);
    }
}

TEST(StudioExecutable, PortAndExportedLocations) {
    struct {
        const char* name;
        std::optional<std::string> value;
        int port;
    } cases[] = {
        {"unset", std::nullopt, 8765},
        {"9000", "9000", 9000},
        {"spaces and a plus sign", " +9000 ", 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio_copy s;
        auto r = s.start({"--install"}, {{"ZOR_WM_PORT", c.value}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(s.claude_env(), "ZOR_WM_DATA=" + s.data().string() + "\nZOR_WM_PORT=" + std::to_string(c.port) +
                                      "\nZOR_WM_RESOURCE=" + (s.root() / "app").string() + "\n");
        EXPECT_EQ(r.out.find("엔터"), std::string::npos) << "no prompt on this system";
        expect_data_folder(s);
    }
}

TEST(StudioExecutable, PortThatIsNoWholeNumberEndsAtStartUp) {
    struct {
        const char* name;
        const char* value;
    } cases[] = {{"letters", "abc"}, {"empty", ""}, {"digits and letters", "80a"}, {"a fraction", "80.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio_copy s;
        auto r = s.start({"--mcp"}, {{"ZOR_WM_PORT", c.value}, {"ZOR_WM_TEST_FAILURE", "injected"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("ZOR Watermark Studio: ZOR_WM_PORT 값이 정수가 아닙니다: \"") + c.value +
                             "\" (예: 8765)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(s.log()));
    }
}

TEST(StudioExecutable, LogAppendsTrimmedEntries) {
    studio_copy s;
    auto first = s.start({}, {{"ZOR_WM_TEST_FAILURE", "first \t\n\n"}});
    auto second = s.start({"--mcp"}, {{"ZOR_WM_TEST_FAILURE", "second\nline"}});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(second.status, 1);
    // The report's trailing white space goes; the dialog text keeps the message as it is.
    const std::string expected =
        "Unhandled failure in UI mode\n  std::runtime_error: first\n"
        "ALERT ZOR Watermark Studio: 오류: first \t\n\n\n\n로그: " + s.log().string() + "\n" +
        "Unhandled failure in MCP mode\n  std::runtime_error: second\nline\n"
        "ALERT ZOR Watermark Studio: 오류: second\nline\n\n로그: " + s.log().string() + "\n";
    EXPECT_EQ(read_file(s.log()), expected);
}

TEST(StudioExecutable, DataFolderCannotBeCreated) {
    // A file of the folder's name in the way: the mode's first step fails, then the fatal path's own
    // export; both reports go to standard error, nothing is logged and no dialog is shown.
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* where;
    } cases[] = {{"UI mode", {}, "UI mode"}, {"install mode", {"--install"}, "install mode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio_copy s;
        write_file(s.data(), "in the way");
        auto r = s.start(c.args);
        EXPECT_EQ(r.status, 3);
        const std::string failure = "cannot create the data folder " + s.data().string() + ": ";
        EXPECT_EQ(r.err.rfind(std::string("Unhandled failure in ") + c.where + "\n  std::runtime_error: " + failure, 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find("The fatal path could not prepare the data folder either: " + failure), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("ALERT"), std::string::npos);
        EXPECT_EQ(read_file(s.data()), "in the way");
    }
}

TEST(StudioExecutable, LinkedExecutableUsesItsTargetsFolder) {
    studio_copy s;
    fs::create_directories(s.root() / "links");
    fs::create_symlink(s.exe(), s.root() / "links" / "studio");
    auto r = s.start({}, {{"ZOR_WM_TEST_FAILURE", "via link"}}, s.root() / "links" / "studio");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(s.log()), fatal_log("UI mode", "via link", s.log()));
    EXPECT_FALSE(fs::exists(s.root() / "links" / "ZOR-Watermark-Data"));
}

TEST(StudioExecutable, BuildTreeIsARunnableBundle) {
    const fs::path exe_dir = fs::path(ZOR_STUDIO_EXE).parent_path();
    EXPECT_TRUE(fs::equivalent(exe_dir / "web" / "static", fs::path(ZOR_SOURCE_DIR) / "web" / "static"));
}

TEST(StudioExecutable, PortOutsideTheRangeIsAServingFailureOfUiMode) {
    struct {
        const char* name;
        const char* value;
    } cases[] = {{"above 65535", "70000"}, {"zero", "0"}, {"negative", " -1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio_copy s;
        fs::create_directories(s.root() / "app" / "web" / "static");
        write_file(s.root() / "app" / "web" / "static" / "index.html", "<!doctype html>");
        auto r = s.start({}, {{"ZOR_WM_PORT", c.value}});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const int port = std::stoi(c.value);
        const std::string alert = "ALERT 서버 오류: port " + std::to_string(port) + " is outside 1..65535\n\n로그: " +
                                  s.log().string() + "\n";
        const std::string log = read_file(s.log());
        ASSERT_GE(log.size(), alert.size());
        EXPECT_EQ(log.substr(log.size() - alert.size()), alert);  // the serving-failure dialog, and no fatal one
        EXPECT_EQ(log.find("ZOR Watermark Studio:"), std::string::npos);
    }
}
