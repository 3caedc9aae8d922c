// What the registration's tests share: a stand-in for Claude Code's CLI and the texts it expects.
#pragma once

#include <filesystem>
#include <string>

#include "test_support.h"

namespace zor::install::testing {

// A `claude` in folder that appends each run's arguments, one per line after a "--" line, to
// calls.log beside it, talks on both outputs, and ends "mcp add-json" with add_status (every
// other run, the removal among them, with 1, as the real one does when there is nothing to remove).
inline std::filesystem::path write_fake_claude(const std::filesystem::path& folder, int add_status) {
    const std::filesystem::path program = folder / "claude";
    zor::testing::write_file(program,
                             "#!/bin/sh\n"
                             "log=\"$(dirname \"$0\")/calls.log\"\n"
                             "echo '--' >> \"$log\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                             "echo 'Added stdio MCP server'; echo 'warning' >&2\n"
                             "if [ \"$2\" = add-json ]; then exit " +
                                 std::to_string(add_status) + "; fi\nexit 1\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

// What the stand-in records for one registration of exe (a path JSON need not escape).
inline std::string claude_calls(const std::string& exe) {
    return "--\nmcp\nremove\n-s\nuser\nzor-watermark\n"
           "--\nmcp\nadd-json\n-s\nuser\nzor-watermark\n"
           R"({"type": "stdio", "command": ")" + exe + R"(", "args": ["--mcp"], "env": {"ZOR_WM_PORT": "8765"}})" "\n";
}

// The entry for exe as a JSON client file holds it, at the indentation of a member of "mcpServers",
// without a line break after its closing brace.
inline std::string entry_file_lines(const std::string& exe) {
    return "    \"zor-watermark\": {\n"
           "      \"command\": \"" + exe + "\",\n"
           "      \"args\": [\n"
           "        \"--mcp\"\n"
           "      ],\n"
           "      \"env\": {\n"
           "        \"ZOR_WM_PORT\": \"8765\"\n"
           "      }\n"
           "    }";
}

}  // namespace zor::install::testing
