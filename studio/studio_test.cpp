/*
 * Checks the studio's shared helpers: reading a port from text, deriving the data folder from an
 * executable's path, reading the exported folder and probing a URL. The first two are pure
 * functions driven by tables whose rows are traced by name, so a failure says which row broke. The
 * environment test changes a process-wide variable and puts its value back. The HTTP test runs a
 * real server on a second thread.
 */
#include "studio.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <optional>
#include <thread>

#include "platform.h"
#include "test_support.h"

namespace zor::studio {
namespace {

using namespace std::chrono_literals;

// White space may stand around the number but not between sign and digits. 70000 passes because
// ports are not range-checked here, while 99999999999 fits a long long but not an int and gives
// nullopt.
TEST(Studio, ParsePort) {
    struct {
        const char* name;
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        {"plain", "9000", 9000},
        {"white space around and a plus sign", " +9000 ", 9000},
        {"tabs and line breaks", "\t9000\n", 9000},
        {"minus sign", "-5", -5},
        {"zero", "0", 0},
        {"outside the port range is still a number", "70000", 70000},
        {"leading zeros", "0080", 80},
        {"empty", "", std::nullopt},
        {"only white space", "   ", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"digits then letters", "9000x", std::nullopt},
        {"a sign alone", "+", std::nullopt},
        {"two signs", "+-9000", std::nullopt},
        {"space after the sign", "+ 9000", std::nullopt},
        {"inner space", "90 00", std::nullopt},
        {"a fraction", "9000.0", std::nullopt},
        {"too large for an int", "99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_port(c.text), c.expected);
    }
}

// In a bundle row, /opt/tool/Contents/MacOS/studio loses studio, MacOS, Contents and tool, which
// leaves /opt. The separator added before the folder name is the last one found in the input.
TEST(Studio, DataFolderBesideTheExecutable) {
    struct {
        const char* name;
        const char* exe;
        const char* expected;
    } cases[] = {
        {"macOS application bundle", "/Applications/ZOR Watermark Studio.app/Contents/MacOS/studio",
         "/Applications/ZOR-Watermark-Data"},
        {"bundle layout whatever the folder above Contents is called", "/opt/tool/Contents/MacOS/studio",
         "/opt/ZOR-Watermark-Data"},
        {"Windows folder", R"(C:\Tools\studio.exe)", R"(C:\Tools\ZOR-Watermark-Data)"},
        {"Windows bundle-like layout", R"(D:\apps\x.app\Contents\MacOS\studio.exe)", R"(D:\apps\ZOR-Watermark-Data)"},
        {"plain folder", "/home/u/bin/zor-watermark-studio", "/home/u/bin/ZOR-Watermark-Data"},
        {"names must match exactly", "/a/contents/macos/studio", "/a/contents/macos/ZOR-Watermark-Data"},
        {"MacOS without Contents", "/a/b/MacOS/studio", "/a/b/MacOS/ZOR-Watermark-Data"},
        {"bundle at the root", "/Z.app/Contents/MacOS/studio", "/ZOR-Watermark-Data"},
        {"executable at the root", "/studio", "/ZOR-Watermark-Data"},
        {"executable at a drive's root", R"(C:\studio.exe)", R"(C:\ZOR-Watermark-Data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data_folder_beside(c.exe), c.expected);
    }
}

TEST(Studio, ExportedDataFolder) {
    const auto saved = platform::get_env("ZOR_WM_DATA");
    // An empty value must read the same as an unset one.
    platform::set_env("ZOR_WM_DATA", "");
    EXPECT_EQ(exported_data_folder(), std::nullopt);
    platform::set_env("ZOR_WM_DATA", "rel/../Data");
    // The ".." stays, because the exported value is handed back without being normalized.
    EXPECT_EQ(exported_data_folder(), std::filesystem::path("rel/../Data"));
    // A variable that was unset before is put back as the empty text, which exported_data_folder
    // treats alike.
    platform::set_env("ZOR_WM_DATA", saved.value_or(""));
}

TEST(Studio, HttpOkOnlyForASuccessStatus) {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/"); });
    server.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // Binding before the thread starts makes the port known to the cases below.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    struct {
        std::string url;
        bool ok;
    } cases[] = {
        {origin + "/", true},
        {origin, true},
        {origin + "/moved", true},
        {origin + "/broken", false},
        {origin + "/missing", false},
        {"http://127.0.0.1:" + std::to_string(zor::testing::free_port()) + "/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http_ok(c.url, 800ms), c.ok);
    }
    // listen_after_bind returns once the server is stopped, so joining first would wait forever.
    server.stop();
    serving.join();
}

}  // namespace
}  // namespace zor::studio
