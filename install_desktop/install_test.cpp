/*
 * Runs install_with against temporary home folders and a fake `claude` script, then compares the
 * printed lines, the recorded command-line calls and the files left on disk. The first test varies
 * which clients are present, the last one checks how far a failing run gets. Between them, a
 * relative executable path is checked to become absolute.
 */
#include "install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install_test_support.h"
#include "test_support.h"

namespace zor::install {
namespace {

namespace fs = std::filesystem;

// Absolute and free of characters JSON escapes, so the same text is expected in the banner, the
// calls and the files.
const char* const exe = "/opt/zor/studio";
using testing::claude_calls;
using testing::write_fake_claude;

// The banner is printed before any client is touched and the closing only after the last one, so a
// run that throws shows the first without the second.
const std::vector<std::string> banner = {"", "ZOR Watermark Studio — MCP 자동 연결", "실행 파일: /opt/zor/studio", ""};
const std::vector<std::string> closing = {"", "완료! Claude / GPT 앱을 재시작한 뒤:", "  「워터마크 스튜디오 시작해줘」", ""};

std::vector<std::string> lines(std::vector<std::string> middle) {
    std::vector<std::string> all = banner;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), closing.begin(), closing.end());
    return all;
}

TEST(install, registers_every_client_that_is_there) {
    enum class claude { succeeds, fails, missing };
    struct test_case {
        const char* name;
        claude cli;
        std::vector<std::string> folders;  // made under home before the run
        std::vector<std::string> expected;  // with {home} for the home folder
    };
    // The last case has only the parents of the Claude Desktop folders, which must not count as an
    // installed client.
    const test_case cases[] = {
        {"bare home, Claude Code connected", claude::succeeds, {},
         lines({"✓ Claude Code 연결 완료", "✓ Cursor: {home}/.cursor/mcp.json",
                "· Codex 폴더 없음 — 나중에 Codex 설치 후 다시 연결"})},
        {"Claude Code refusing the entry", claude::fails, {".codex"},
         lines({"! Claude Code 연결 실패 — 앱 재설치 후 다시 「MCP 연결」실행", "✓ Cursor: {home}/.cursor/mcp.json",
                "✓ Codex(GPT): {home}/.codex/config.toml"})},
        {"no Claude CLI, macOS Claude Desktop", claude::missing, {"Library/Application Support/Claude"},
         lines({"· Claude CLI 없음 (Claude Code 설치 후 다시 연결 가능)",
                "✓ Claude Desktop: {home}/Library/Application Support/Claude/claude_desktop_config.json",
                "✓ Cursor: {home}/.cursor/mcp.json", "· Codex 폴더 없음 — 나중에 Codex 설치 후 다시 연결"})},
        {"both Claude Desktop folders, Codex", claude::succeeds,
         {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".codex", ".cursor"},
         lines({"✓ Claude Code 연결 완료",
                "✓ Claude Desktop: {home}/Library/Application Support/Claude/claude_desktop_config.json",
                "✓ Claude Desktop: {home}/AppData/Roaming/Claude/claude_desktop_config.json",
                "✓ Cursor: {home}/.cursor/mcp.json", "✓ Codex(GPT): {home}/.codex/config.toml"})},
        {"only the folder above Claude Desktop's", claude::missing, {"Library/Application Support", "AppData/Roaming"},
         lines({"· Claude CLI 없음 (Claude Code 설치 후 다시 연결 가능)", "✓ Cursor: {home}/.cursor/mcp.json",
                "· Codex 폴더 없음 — 나중에 Codex 설치 후 다시 연결"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case: the fake program appends to calls.log, so a shared folder would
        // mix the calls of several runs.
        zor::testing::temp_dir home, bin;
        for (const auto& folder : c.folders) fs::create_directories(home / folder);
        std::optional<fs::path> program;
        // The status applies to add-json alone. The fake removal exits with 1 even in the
        // succeeding cases, which shows that a failed removal does not stop the registration. For
        // a missing CLI, program stays empty.
        if (c.cli != claude::missing) program = write_fake_claude(bin.path(), c.cli == claude::succeeds ? 0 : 1);

        std::vector<std::string> printed;
        install_with({.exe = exe, .home = home.path(), .claude = program,
                      .print = [&](const std::string& line) { printed.push_back(line); }});

        std::vector<std::string> expected = c.expected;
        // The home path is known only at run time. Each line holds the placeholder at most once,
        // and 6 is the length of "{home}".
        for (auto& line : expected)
            if (auto at = line.find("{home}"); at != std::string::npos) line.replace(at, 6, home.path().string());
        EXPECT_EQ(printed, expected);

        if (program) {
            // Holds for the refusing program too, since the script logs its arguments before it
            // exits.
            EXPECT_EQ(zor::testing::read_file(bin / "calls.log"), claude_calls(exe));
        }
        EXPECT_TRUE(fs::exists(home / ".cursor/mcp.json"));
        for (const char* desktop : {"Library/Application Support/Claude", "AppData/Roaming/Claude"}) {
            const bool there = fs::is_directory(home / desktop);
            // Checks both directions: a file where the folder exists, none where it does not.
            EXPECT_EQ(fs::exists(home / desktop / "claude_desktop_config.json"), there) << desktop;
        }
        EXPECT_EQ(fs::exists(home / ".codex/config.toml"), fs::is_directory(home / ".codex"));
    }
}

TEST(install, relative_executable_made_absolute_against_the_working_directory) {
    const fs::path expected = fs::current_path() / "bin" / "studio";
    EXPECT_EQ(mcp_entry_exe("bin/studio")["command"], expected.string());
    // esc returns the plain path only while the working directory contains no backslash or double
    // quote.
    EXPECT_EQ(esc("bin/studio"), expected.string());
}

TEST(install, failures_end_the_registration_where_they_arise) {
    struct test_case {
        const char* name;
        bool claude_startable;
        bool home_known;
        std::string message;
        std::vector<std::string> printed;
    };
    // The first case throws before any client's line is printed. The second fails at the home
    // check, which comes after Claude Code is connected, so that line remains.
    const test_case cases[] = {
        {"claude found but not startable", false, true, "Claude CLI를 실행할 수 없습니다: {bin}/claude", banner},
        {"home directory unknown", true, false, "홈 폴더를 알 수 없습니다",
         [] {
             // lines() would not do here, because it adds the closing that a failed run never
             // reaches.
             auto v = banner;
             v.push_back("✓ Claude Code 연결 완료");
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::temp_dir home, bin;
        // Set in both cases, so install_with tries to run the program and does not take its "no
        // CLI" branch.
        fs::path program = bin / "claude";
        if (c.claude_startable) program = write_fake_claude(bin.path(), 0);
        else zor::testing::write_file(program, "not a program");  // no execute permission

        std::vector<std::string> printed;
        std::string message = c.message;
        if (auto at = message.find("{bin}"); at != std::string::npos) message.replace(at, 5, bin.path().string());
        try {
            install_with({.exe = exe, .home = c.home_known ? std::optional(home.path()) : std::nullopt,
                          .claude = program, .print = [&](const std::string& line) { printed.push_back(line); }});
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "no failure";
        } catch (const install_error& e) {
            EXPECT_EQ(e.what(), message);
        }
        EXPECT_EQ(printed, c.printed);
        // The Cursor step creates this folder whenever it runs, so its absence proves that the run
        // stopped earlier.
        EXPECT_FALSE(fs::exists(home / ".cursor"));
    }
}

}  // namespace
}  // namespace zor::install
