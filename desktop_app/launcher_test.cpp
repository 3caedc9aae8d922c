/*
 * Checks the launcher's helpers, mostly through tables of cases whose names SCOPED_TRACE adds to a
 * failure message. Mode choice, port range and message formatting work on plain values, while the
 * resource search runs on small trees in a scratch folder. The last test works on the real data
 * folder beside the test program and changes the process's environment. The fatal path is run only
 * with modes that return or raise exit_request, so no error dialog opens.
 */
#include <gtest/gtest.h>

#include "test_support.h"

#include <fstream>
#include <random>

#include "launcher.h"
#include "utf8.h"
#include "platform.h"

namespace fs = std::filesystem;
using namespace zor::launcher;

namespace {


// Creates the missing parent folders first, since opening a file does not. The temporary stream
// closes at the end of its statement, so the page exists on return; the search tests only for its
// existence.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "<!doctype html>";
}

}  // namespace

// Keywords match as whole arguments after ASCII lowering, so the near misses "-mcp", "--mcp=1" and
// "--installer" fall through to UI mode.
TEST(Launcher, ChooseMode) {
    struct {
        const char* name;
        std::vector<std::string> args;
        mode expected;
    } cases[] = {
        {"no arguments", {}, mode::ui},
        {"unrelated arguments", {"-psn_0_12345", "file.pdf"}, mode::ui},
        {"--mcp", {"--mcp"}, mode::mcp},
        {"mcp", {"mcp"}, mode::mcp},
        {"MCP in capitals", {"MCP"}, mode::mcp},
        {"--Mcp mixed case", {"--Mcp"}, mode::mcp},
        {"--install", {"--install"}, mode::install},
        {"INSTALL", {"INSTALL"}, mode::install},
        {"install with --mcp: MCP wins", {"install", "--mcp"}, mode::mcp},
        {"--mcp before --install: MCP wins", {"--mcp", "--install"}, mode::mcp},
        {"-mcp is not a keyword", {"-mcp"}, mode::ui},
        {"--mcp=1 is not a keyword", {"--mcp=1"}, mode::ui},
        {"--installer is not a keyword", {"--installer"}, mode::ui},
        {"a keyword among others", {"x", "--install", "y"}, mode::install},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_mode(c.args), c.expected);
    }
}

TEST(Launcher, CheckListenPort) {
    struct {
        int port;
        // Both ends of the range are paired with their outside neighbours: 1 with 0, and 65535
        // with 65536.
        bool ok;
    } cases[] = {{1, true}, {8765, true}, {65535, true}, {0, false}, {-1, false}, {65536, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        if (c.ok) EXPECT_NO_THROW(check_listen_port(c.port));
        else EXPECT_THROW(check_listen_port(c.port), std::runtime_error);
    }
    try {
        // The message must carry the refused number itself.
        check_listen_port(70000);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "port 70000 is outside 1..65535");
    }
}

TEST(Launcher, FindResourceDir) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    struct {
        const char* name;
        std::vector<std::string> pages;  // index.html files below the scratch folder
        std::string expected;            // relative to the scratch folder
    } cases[] = {
        {"nothing anywhere: the bundle directory", {}, "app/Contents/MacOS"},
        {"bundle with static/ beats Resources with web/static/",
         {"app/Contents/MacOS/static/index.html", "app/Contents/Resources/web/static/index.html"}, "app/Contents/MacOS"},
        {"the bundle's web subfolder", {"app/Contents/MacOS/web/static/index.html"}, "app/Contents/MacOS"},
        {"Resources beside the executable's folder", {"app/Contents/Resources/web/static/index.html"},
         "app/Contents/Resources"},
        {"Resources before Frameworks",
         {"app/Contents/Frameworks/static/index.html", "app/Contents/Resources/static/index.html"},
         "app/Contents/Resources"},
        {"Frameworks", {"app/Contents/Frameworks/static/index.html"}, "app/Contents/Frameworks"},
        {"a folder without index.html does not count", {"app/Contents/Resources/static/other.html"},
         "app/Contents/MacOS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages left by an earlier case could win the search, so each case starts from an empty
        // tree. The executable's folder is made even when the case has no pages.
        fs::remove_all(base_dir / "app");
        fs::create_directories(base_dir / "app/Contents/MacOS");
        for (const auto& page : c.pages) touch((base_dir / page).lexically_normal());
        const fs::path exe_dir = base_dir / "app/Contents/MacOS";
        // One folder serves as both bundle and executable folder, as in resource_dir. Its parent
        // is app/Contents, which is where the search looks for Resources and Frameworks.
        EXPECT_EQ(find_resource_dir(exe_dir, exe_dir), base_dir / c.expected);
    }
    // With a bundle directory apart from the executable's folder, the executable's folder comes last.
    fs::remove_all(base_dir / "app");
    // The share folder is empty and there is no Resources or Frameworks beside bin, so the first
    // four candidates fail and the fifth, bin itself, is chosen.
    touch(base_dir / "bin/static/index.html");
    fs::create_directories(base_dir / "share");
    EXPECT_EQ(find_resource_dir(base_dir / "share", base_dir / "bin"), base_dir / "bin");
    // The page in bin is still there; share now wins only because the bundle is tried first.
    touch(base_dir / "share/web/static/index.html");
    EXPECT_EQ(find_resource_dir(base_dir / "share", base_dir / "bin"), base_dir / "share");
}

// Trimming works from the end alone and stops at the first character that is not white space. A
// message of nothing but white space shrinks to nothing and still yields its one line break.
TEST(Launcher, LogLine) {
    struct {
        const char* name;
        std::string message, expected;
    } cases[] = {
        {"one line break added", "ready", "ready\n"},
        {"trailing spaces and line breaks removed", "ready  \t\n\r\n  ", "ready\n"},
        {"leading white space stays", "  indented", "  indented\n"},
        {"inner line breaks stay", "a\nb\nc\n", "a\nb\nc\n"},
        {"empty message, empty line", "", "\n"},
        {"only white space, empty line", " \n\t", "\n"},
        {"UTF-8 untouched", "오류: 파일 ", "오류: 파일\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_line(c.message), c.expected);
    }
}

TEST(Launcher, FatalDialogMessage) {
    // The path is only formatted into the text, so the log file need not exist.
    EXPECT_EQ(fatal_dialog_message("boom", "/x/ZOR-Watermark-Data/studio.log"),
              "오류: boom\n\n로그: /x/ZOR-Watermark-Data/studio.log");
}

// The expected texts contain demangled type names and so depend on the C++ library:
// std::_Nested_exception is the wrapper that libstdc++ throws from throw_with_nested.
TEST(Launcher, FailureReport) {
    struct {
        const char* name;
        std::function<void()> raise;
        std::string report, message;
    } cases[] = {
        {"standard failure", [] { throw std::runtime_error("disk full"); },
         "Unhandled failure in UI mode\n  std::runtime_error: disk full", "disk full"},
        {"nested failures",
         [] {
             try {
                 throw std::invalid_argument("bad value");
             } catch (...) {
                 // Called while invalid_argument is being handled, which is how that exception
                 // becomes the nested one. The report then shows the wrapper first and the cause
                 // below it, while the short message keeps only the outer text.
                 std::throw_with_nested(std::runtime_error("cannot load"));
             }
         },
         "Unhandled failure in UI mode\n  std::_Nested_exception<std::runtime_error>: cannot load\n"
         "  caused by std::invalid_argument: bad value",
         "cannot load"},
        {"not a std::exception", [] { throw 42; }, "Unhandled failure in UI mode\n  int", "unknown failure (int)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (...) {
            // Both calls share one handler: the first rethrows and catches the exception
            // internally, and it must still be current for the second.
            EXPECT_EQ(current_failure_report("UI mode"), c.report);
            EXPECT_EQ(current_failure_message(), c.message);
        }
    }
}

// An exit request with status 0 must look the same from outside as a mode that simply returns.
TEST(Launcher, ExitRequestPassesThroughTheFatalPath) {
    struct {
        const char* name;
        std::function<void()> mode;
        int status;
    } cases[] = {
        {"mode returns", [] {}, 0},
        {"exit request with status 1", [] { throw exit_request(1); }, 1},
        {"exit request with another status", [] { throw exit_request(7); }, 7},
        {"exit request with status 0", [] { throw exit_request(0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        // log echoes each line to standard output, so empty captured output shows that the fatal
        // path neither logged nor alerted.
        EXPECT_EQ(run_guarded("UI mode", c.mode), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no log line, no alert
    }
}

TEST(Launcher, EveryLocationCallRecreatesTheDataFolder) {
    // The data folder lies beside this test program; each call must bring it back whole after it
    // was removed while the program runs.
    const fs::path data = running_executable().parent_path() / "ZOR-Watermark-Data";
    struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"data_dir", [] { (void)data_dir(); }},
        {"log_path", [] { (void)log_path(); }},
        {"log", [] { log("a line after the folder vanished"); }},
        {"configure_paths", [] { configure_paths(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so the folders found afterwards were created by that one call.
        fs::remove_all(data);
        ::testing::internal::CaptureStdout();
        // The output is captured and dropped because the log case echoes its line to the console.
        c.call();
        (void)::testing::internal::GetCapturedStdout();
        // Testing the two subfolders also proves that the data folder above them is back.
        EXPECT_TRUE(fs::is_directory(data / "uploads"));
        EXPECT_TRUE(fs::is_directory(data / "outputs"));
    }
    EXPECT_EQ(zor::platform::get_env("ZOR_WM_DATA"), zor::text::utf8_of(data));
    // Holds when no candidate has an index.html, since the search then falls back to the bundle
    // folder; a page in Resources beside the test program's folder would change the result.
    EXPECT_EQ(zor::platform::get_env("ZOR_WM_RESOURCE"), zor::text::utf8_of(bundle_dir()));
    // PORT was fixed at its first call, so the variable written by configure_paths does not alter
    // it.
    EXPECT_EQ(zor::platform::get_env("ZOR_WM_PORT"), std::to_string(PORT()));
}
