// Command lines as Windows programs read them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

using namespace zor::platform;

TEST(CommandLine, WindowsQuoting) {
    struct {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {"plain words", {"taskkill", "/PID", "42", "/F"}, "taskkill /PID 42 /F"},
        {"spaces are quoted", {R"(C:\Program Files\zor\studio.exe)", "--mcp"},
         R"("C:\Program Files\zor\studio.exe" --mcp)"},
        {"empty argument", {"a", ""}, R"(a "")"},
        {"inner quote", {R"(say "hi")"}, R"("say \"hi\"")"},
        {"backslashes before a quote", {R"(a\"b)"}, R"("a\\\"b")"},
        {"trailing backslashes in a quoted argument", {R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {"backslashes elsewhere stay", {R"(C:\a\b)"}, R"(C:\a\b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_command_line(c.argv), c.expected);
    }
}
