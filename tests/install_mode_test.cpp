// Install mode end to end: the real executable, copied into a throwaway folder, run with
// "--install" under a throwaway HOME, with stand-ins for Claude Code's `claude` first on PATH.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../install_desktop/install_test_support.h"
#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

// Only system folders: no real `claude` may be found through them.
const char* const system_path = "/usr/bin:/bin";

enum class claude { succeeds, fails, missing };

// The search goes on after the inserted text, so a replacement that contains `from` is not
// expanded a second time. `from` must not be empty: an empty string is found at any position and
// the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One isolated setup. The temp_dir members stand before exe because members are initialised in the
// order of declaration, and the constructor copies the program into app while it initialises exe.
struct install_run {
    temp_dir app, home, bin;
    fs::path exe;
    std::string exe_json;  // the executable's path inside a JSON string

    // The path is compared as text with what the program prints and writes, so symbolic links in
    // it are resolved first. fs::canonical throws when the file does not exist, so the copy has to
    // be made before it.
    install_run() : exe(fs::canonical(zor::testing::copy_studio_into(app.path(), false))) {
        exe_json = exe.string();  // temp folders hold no character that JSON escapes
    }

    // Files are given relative to home; {exe} stands for the executable's path.
    std::string expand(std::string text) const {
        replace_all(text, "{exe}", exe_json);
        replace_all(text, "{home}", home.path().string());
        return text;
    }

    // May be called more than once on the same object: home and bin are kept, so a second call
    // meets what the first one left.
    zor::testing::run_output install(claude cli, std::optional<std::string> port = std::nullopt) {
        if (cli != claude::missing) zor::install::testing::write_fake_claude(bin.path(), cli == claude::succeeds ? 0 : 1);
        zor::testing::run_options options;
        options.env["HOME"] = home.path().string();
        options.env["PATH"] = bin.path().string() + ":" + system_path;
        options.env["ZOR_WM_PORT"] = port;
        options.env["CLAUDE_CONFIG_DIR"] = std::nullopt;
        options.timeout_seconds = 60;
        return run({exe.string(), "--install"}, options);
    }
};

// A template: install_run::expand fills in {exe}, since the path differs from run to run. It ends
// without comma or newline; the text around it adds ",\n" when another server follows and "\n"
// when it is the last.
const std::string entry_lines = zor::install::testing::entry_file_lines("{exe}");
const std::string only_entry = "{\n  \"mcpServers\": {\n" + entry_lines + "\n  }\n}\n";

const std::string codex_section =
    "\n[mcp_servers.zor-watermark]\ncommand = \"{exe}\"\nargs = [\"--mcp\"]\n"
    "\n[mcp_servers.zor-watermark.env]\nZOR_WM_PORT = \"8765\"\n";
// The same two tables as codex_section with another command and port, so a merge that keeps an old
// line shows: neither /old/studio nor 9000 appears in the expected result.
const std::string old_codex_registration =
    "[mcp_servers.zor-watermark]\ncommand = \"/old/studio\"\nargs = [\"--mcp\"]\n"
    "\n[mcp_servers.zor-watermark.env]\nZOR_WM_PORT = \"9000\"\n";

const std::string claude_calls = zor::install::testing::claude_calls("{exe}");

const std::string banner = "\nZOR Watermark Studio — MCP 자동 연결\n실행 파일: {exe}\n\n";
const std::string closing = "\n완료! Claude / GPT 앱을 재시작한 뒤:\n  「워터마크 스튜디오 시작해줘」\n\n";
const std::string claude_ok = "✓ Claude Code 연결 완료\n";
// A failed registration is reported with this line and does not end the run: the status stays 0
// and the other clients are still registered.
const std::string claude_failed = "! Claude Code 연결 실패 — 앱 재설치 후 다시 「MCP 연결」실행\n";
const std::string claude_missing = "· Claude CLI 없음 (Claude Code 설치 후 다시 연결 가능)\n";
const std::string mac_desktop = "Library/Application Support/Claude/claude_desktop_config.json";
const std::string windows_desktop = "AppData/Roaming/Claude/claude_desktop_config.json";
const std::string cursor_line = "✓ Cursor: {home}/.cursor/mcp.json\n";
const std::string codex_line = "✓ Codex(GPT): {home}/.codex/config.toml\n";
// Printed in place of codex_line when home has no .codex folder; the installer does not create
// that folder.
const std::string no_codex = "· Codex 폴더 없음 — 나중에 Codex 설치 후 다시 연결\n";

// A file in before brings its parent folders along. The folders list is needed for a client whose
// folder exists without a configuration file, such as Windows Claude Desktop in the third row.
struct test_case {
    const char* name;
    claude cli;
    std::optional<std::string> port;                             // ZOR_WM_PORT of the installer
    std::vector<std::string> folders;                            // made under home first
    std::map<std::string, std::string> before;                   // files under home before the run
    std::map<std::string, std::optional<std::string>> after;     // nullopt: must not exist
    std::string printed_middle;                                  // between banner and closing
};

// The expected Codex file is the old text with "\r\n" turned into "\n" and its trailing blank
// lines cut, followed by codex_section. With no old text, as in the third row, one "\n" still
// stands before the section, which starts with a newline of its own, so the file opens with two
// empty lines.
TEST(install_mode, registers_the_clients) {
    // The rows fix when a JSON file is backed up: if it is an array or invalid, its old bytes go
    // to .bak. A valid object is merged without a backup, even where its mcpServers is an array
    // and gets replaced. An existing Codex file is backed up under its own suffix.
    const test_case cases[] = {
        {"bare home, Claude Code connected, port of the installer ignored",
         claude::succeeds, "9999", {}, {},
         {{".cursor/mcp.json", only_entry}, {".cursor/mcp.json.bak", std::nullopt}, {".codex", std::nullopt},
          {"Library", std::nullopt}, {"AppData", std::nullopt}},
         claude_ok + cursor_line + no_codex},
        {"other servers kept in order, entry keeps its place; macOS Claude Desktop only",
         claude::fails, std::nullopt, {"Library/Application Support/Claude"},
         {{".cursor/mcp.json",
           R"({"theme": "dark", "mcpServers": {"a": {"command": "a"}, "zor-watermark": {"command": "/old"}, "z": {"url": "http://127.0.0.1:1/"}}})"},
          {mac_desktop, R"({"mcpServers": {"other": {"command": "o", "args": []}}})"}},
         {{".cursor/mcp.json", "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    },\n" +
                                   entry_lines + ",\n    \"z\": {\n      \"url\": \"http://127.0.0.1:1/\"\n    }\n  }\n}\n"},
          {".cursor/mcp.json.bak", std::nullopt},
          {mac_desktop, "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\",\n      \"args\": []\n    },\n" +
                            entry_lines + "\n  }\n}\n"},
          {mac_desktop + ".bak", std::nullopt},
          {"AppData", std::nullopt}},
         claude_failed + "✓ Claude Desktop: {home}/" + mac_desktop + "\n" + cursor_line + no_codex},
        {"array backed up, Windows Claude Desktop, new Codex file", claude::missing, std::nullopt,
         {"AppData/Roaming/Claude", ".codex"},
         {{".cursor/mcp.json", "[{\"mcpServers\": {}}]\n"}},
         {{".cursor/mcp.json", only_entry}, {".cursor/mcp.json.bak", "[{\"mcpServers\": {}}]\n"},
          {windows_desktop, only_entry}, {windows_desktop + ".bak", std::nullopt},
          {".codex/config.toml", "\n" + codex_section}, {".codex/config.toml.bak-zor-wm", std::nullopt},
          {"Library", std::nullopt}},
         claude_missing + "✓ Claude Desktop: {home}/" + windows_desktop + "\n" + cursor_line + codex_line},
        {"invalid JSON backed up, mcpServers not an object replaced without backup, Codex tables kept",
         claude::succeeds, std::nullopt, {},
         {{".cursor/mcp.json", "{\"mcpServers\": {\"a\": 1,}}"},
          {"Library/Application Support/Claude/claude_desktop_config.json", R"({"mcpServers": ["x"]})"},
          {".codex/config.toml", "model = \"o3\"\r\n\r\n[profiles.fast]\r\nmodel = \"mini\"\r\n\r\n" + old_codex_registration +
                                     "\n[mcp_servers.other]\ncommand = \"other\"\n\n\n"}},
         {{".cursor/mcp.json", only_entry}, {".cursor/mcp.json.bak", "{\"mcpServers\": {\"a\": 1,}}"},
          {mac_desktop, only_entry}, {mac_desktop + ".bak", std::nullopt},
          {".codex/config.toml",
           "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n[mcp_servers.other]\ncommand = \"other\"\n" + codex_section},
          {".codex/config.toml.bak-zor-wm", "model = \"o3\"\r\n\r\n[profiles.fast]\r\nmodel = \"mini\"\r\n\r\n" +
                                                old_codex_registration + "\n[mcp_servers.other]\ncommand = \"other\"\n\n\n"}},
         claude_ok + "✓ Claude Desktop: {home}/" + mac_desktop + "\n" + cursor_line + codex_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new setup for each row, so files and logged calls of one row cannot reach the next.
        install_run r;
        for (const auto& folder : c.folders) fs::create_directories(r.home / folder);
        for (const auto& [name, bytes] : c.before) {
            fs::create_directories((r.home / name).parent_path());
            write_file(r.home / name, bytes);
        }
        if (c.cli == claude::missing) {
            for (const char* folder : {"/usr/bin", "/bin"}) ASSERT_FALSE(fs::exists(fs::path(folder) / "claude"));
        }

        const auto out = r.install(c.cli, c.port);
        EXPECT_EQ(out.status, 0) << out.err;
        // The whole output is compared, which also fixes the order of the lines: Claude Code,
        // Claude Desktop, Cursor, Codex.
        EXPECT_EQ(out.out, r.expand(banner + c.printed_middle + closing));

        for (const auto& [name, bytes] : c.after) {
            SCOPED_TRACE(name);
            if (bytes) {
                ASSERT_TRUE(fs::exists(r.home / name));
                EXPECT_EQ(read_file(r.home / name), r.expand(*bytes));
            } else {
                EXPECT_FALSE(fs::exists(r.home / name));
            }
        }
        if (c.cli != claude::missing) {
            EXPECT_EQ(read_file(r.bin / "calls.log"), r.expand(claude_calls));
        }
        // The comparison above is about bytes; this one shows that a TOML parser reads the same
        // values back. A missing key gives an empty optional, which fails the comparison instead
        // of throwing.
        if (fs::exists(r.home / ".codex/config.toml")) {
            try {
                const auto table = toml::parse_file((r.home / ".codex/config.toml").string());
                EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["command"].value<std::string>(), r.exe.string());
                EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["args"][0].value<std::string>(), "--mcp");
                EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["env"]["ZOR_WM_PORT"].value<std::string>(), "8765");
            } catch (const toml::parse_error& e) {
                ADD_FAILURE() << e.what();
            }
        }
        EXPECT_FALSE(fs::exists(r.app / "ZOR-Watermark-Data" / "studio.log"));
    }
}

// Maps relative path to content, so two states of a folder can be compared with ==. Empty folders
// do not show up.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    return files;
}

TEST(install_mode, second_run_gives_the_same_files) {
    install_run r;
    // With these folders present, each kind of client is written in both runs, both Claude Desktop
    // locations included.
    for (const char* folder : {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".codex"})
        fs::create_directories(r.home / folder);
    write_file(r.home / ".codex/config.toml", "model = \"o3\"\n");
    ASSERT_EQ(r.install(claude::succeeds).status, 0);
    auto first = files_under(r.home.path());

    // A table added after the section in between: the section moves to the end.
    write_file(r.home / ".codex/config.toml", read_file(r.home / ".codex/config.toml") + "\n[profiles.x]\na = 1\n");
    // The bytes just before the second run. The backup must equal them, so a backup left by an
    // earlier run has to be replaced.
    const std::string between = read_file(r.home / ".codex/config.toml");
    ASSERT_EQ(r.install(claude::succeeds).status, 0);
    auto second = files_under(r.home.path());

    EXPECT_EQ(second[".codex/config.toml"],
              r.expand("model = \"o3\"\n\n[profiles.x]\na = 1\n" + codex_section));
    EXPECT_EQ(second[".codex/config.toml.bak-zor-wm"], between);
    // The Codex file and its backup differ between the runs by design and were checked above. What
    // remains must match exactly, so a second run that adds a .bak beside a JSON file fails here.
    first.erase(".codex/config.toml");
    second.erase(".codex/config.toml");
    second.erase(".codex/config.toml.bak-zor-wm");
    first.erase(".codex/config.toml.bak-zor-wm");
    EXPECT_EQ(second, first);
    // Equal files could be wrong in both runs, so one is also compared with the expected text.
    EXPECT_EQ(first[".cursor/mcp.json"], r.expand(only_entry));

    // Each run removed the entry before adding it, so Claude Code holds one registration.
    EXPECT_EQ(read_file(r.bin / "calls.log"), r.expand(claude_calls + claude_calls));
}

TEST(install_mode, failure_ends_the_run_and_keeps_earlier_registrations) {
    install_run r;
    fs::create_directories(r.home / ".codex");
    // A lone byte E9 followed by a quote is not valid UTF-8. The escaped quote also ends the hex
    // escape, which would otherwise take in any hex digit after it.
    const std::string latin1 = "model = \"caf\xe9\"\n";
    write_file(r.home / ".codex/config.toml", latin1);
    const auto out = r.install(claude::succeeds);
    EXPECT_EQ(out.status, 1);
    // Codex comes last, so the lines for Claude Code and Cursor are already printed when the run
    // fails. The reason goes to standard output as well, after them.
    EXPECT_TRUE(out.out.starts_with(r.expand(banner + claude_ok + cursor_line))) << out.out;
    EXPECT_NE(out.out.find("UTF-8 텍스트가 아닙니다: " + (r.home / ".codex/config.toml").string()), std::string::npos)
        << out.out;
    EXPECT_EQ(out.out.find("완료!"), std::string::npos);
    // The unreadable file keeps its bytes and gets no backup, while the Cursor file written before
    // the failure stays in place.
    EXPECT_EQ(read_file(r.home / ".codex/config.toml"), latin1);
    EXPECT_FALSE(fs::exists(r.home / ".codex/config.toml.bak-zor-wm"));
    EXPECT_EQ(read_file(r.home / ".cursor/mcp.json"), r.expand(only_entry));
}

}  // namespace
