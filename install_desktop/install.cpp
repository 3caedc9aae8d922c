/*
 * Registers one executable with Claude Code through its command line, then with Claude Desktop,
 * Cursor and Codex through their configuration files. A single entry object serves both the
 * command-line payload and the JSON files, while Codex gets the path itself.
 * install_for_executable gathers the setup from the system and install_with does the work, so a
 * test can supply its own home, program and printer.
 */
#include "install.h"

#include <iostream>
#include <system_error>

#include "codex_config.h"
#include "compact_json.h"
#include "platform.h"
#include "utf8.h"

namespace zor::install {

namespace fs = std::filesystem;

nlohmann::ordered_json mcp_entry_exe(const fs::path& exe) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["command"] = zor::text::utf8_of(fs::absolute(exe));
    entry["args"] = nlohmann::ordered_json::array({"--mcp"});
    entry["env"] = nlohmann::ordered_json::object({{"ZOR_WM_PORT", PORT}});
    return entry;
}

// Builds a new object because ordered_json keeps insertion order and "type" must come first. at()
// throws if the entry lacks a member.
std::string claude_payload(const nlohmann::ordered_json& entry) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["type"] = "stdio";
    payload["command"] = entry.at("command");
    payload["args"] = entry.at("args");
    payload["env"] = entry.at("env");
    return compact_json(payload);
}

std::string esc(const fs::path& exe) {
    std::string out;
    for (char c : zor::text::utf8_of(fs::absolute(exe))) {
        // Comparing single bytes is enough: in UTF-8 every byte of a multi-byte character is 0x80
        // or above, so none equals a backslash or quote.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

namespace {

// The error_code form turns a failed lookup into false, so that client is skipped instead of
// ending the run.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Remove first, so that a second install replaces the entry: `claude mcp add-json` refuses a name
// that exists. The removal fails when there is nothing to remove, which is fine.
bool register_claude_code(const fs::path& claude, const std::string& payload) {
    const std::string program = zor::text::utf8_of(claude);
    const auto removed = platform::run_capture({program, "mcp", "remove", "-s", "user", SERVER_NAME}, true);
    if (!removed) throw install_error("Claude CLI를 실행할 수 없습니다: " + program);
    const auto added = platform::run_capture({program, "mcp", "add-json", "-s", "user", SERVER_NAME, payload}, true);
    if (!added) throw install_error("Claude CLI를 실행할 수 없습니다: " + program);
    // A refusal is only reported and the other clients still follow; a program that cannot be
    // started throws above.
    return added->status == 0;
}

}  // namespace

void install_with(const install_setup& setup) {
    const fs::path exe = fs::absolute(setup.exe);
    const nlohmann::ordered_json entry = mcp_entry_exe(exe);
    const auto& say = setup.print;

    say("");
    say("ZOR Watermark Studio — MCP 자동 연결");
    say("실행 파일: " + zor::text::utf8_of(exe));
    say("");

    if (setup.claude) {
        if (register_claude_code(*setup.claude, claude_payload(entry)))
            say("✓ Claude Code 연결 완료");
        else
            say("! Claude Code 연결 실패 — 앱 재설치 후 다시 「MCP 연결」실행");
    } else {
        say("· Claude CLI 없음 (Claude Code 설치 후 다시 연결 가능)");
    }

    // Checked only now because Claude Code needs no home folder and can be connected without one.
    if (!setup.home) throw install_error("홈 폴더를 알 수 없습니다");
    const fs::path& home = *setup.home;

    const fs::path desktop_configs[] = {
        home / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json",
        home / "AppData" / "Roaming" / "Claude" / "claude_desktop_config.json",
    };
    // Both locations are tried on every platform; the folder's existence decides.
    for (const fs::path& config : desktop_configs) {
        if (!is_folder(config.parent_path())) continue;
        merge_json_mcp(config, entry);
        say("✓ Claude Desktop: " + zor::text::utf8_of(config));
    }

    // Unlike the others, Cursor is written even when its folder is absent, as merge_json_mcp
    // creates it.
    const fs::path cursor = home / ".cursor" / "mcp.json";
    merge_json_mcp(cursor, entry);
    say("✓ Cursor: " + zor::text::utf8_of(cursor));

    const fs::path codex_folder = home / ".codex";
    if (is_folder(codex_folder)) {
        const fs::path codex = codex_folder / "config.toml";
        update_codex_config(codex, exe);
        say("✓ Codex(GPT): " + zor::text::utf8_of(codex));
    } else {
        say("· Codex 폴더 없음 — 나중에 Codex 설치 후 다시 연결");
    }

    say("");
    say("완료! Claude / GPT 앱을 재시작한 뒤:");
    say("  「워터마크 스튜디오 시작해줘」");
    say("");
}

void install_for_executable(const fs::path& exe) {
    install_with({
        .exe = fs::absolute(exe),
        .home = platform::home_dir(),
        .claude = platform::find_on_path("claude"),
        .print = [](const std::string& line) { std::cout << line << '\n' << std::flush; },
    });
}

}  // namespace zor::install
