/*
 * Pins the exact text of compact_json and of the payload that claude_payload builds with it.
 * Inputs are parsed as ordered_json, so the member order of the source text reaches the output.
 * Strings that are not UTF-8 must end in install_error.
 */
#include "compact_json.h"

#include <gtest/gtest.h>

#include "install.h"

namespace zor::install {
namespace {

TEST(compact_json, writes_one_line_with_ascii_escapes) {
    struct test_case {
        const char* name;
        const char* input;  // parsed with member order kept
        const char* expected;
    };
    const test_case cases[] = {
        {"separators", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
         R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})"},
        {"empty containers", R"({"o":{},"a":[],"s":""})", R"({"o": {}, "a": [], "s": ""})"},
        {"member order kept", R"({"z":1,"a":2,"m":3})", R"({"z": 1, "a": 2, "m": 3})"},
        {"hangul as lower-case escapes", R"(["/Users/김철수/앱/studio"])",
         R"(["/Users/\uae40\ucca0\uc218/\uc571/studio"])"},
        {"beyond the BMP as a surrogate pair", R"(["😀"])", R"(["\ud83d\ude00"])"},
        {"two-byte and three-byte forms", R"(["é—"])", R"(["\u00e9\u2014"])"},
        {"quotes, backslashes and control characters", R"(["a\"b\\c\n\t\r\b\f\u0001\u007f/"])",
         R"(["a\"b\\c\n\t\r\b\f\u0001\u007f/"])"},
        {"windows path", R"(["C:\\Tools\\studio.exe"])", R"(["C:\\Tools\\studio.exe"])"},
        {"non-ascii member name", R"({"키":"값"})", R"({"\ud0a4": "\uac12"})"},
        {"numbers", R"([0,-12,0.5,1e100])", R"([0, -12, 0.5, 1e+100])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_json(nlohmann::ordered_json::parse(c.input)), c.expected);
    }
}

TEST(compact_json, refuses_strings_that_are_not_utf8) {
    // In order: a byte UTF-8 never uses, a lead byte without its continuation, an encoded
    // surrogate, an overlong "/".
    const std::string bad[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        // Built directly, since parse would itself refuse the bytes before compact_json saw them.
        EXPECT_THROW(compact_json(nlohmann::ordered_json::array({text})), install_error);
    }
}

TEST(compact_json, claude_payload_puts_type_first) {
    struct test_case {
        const char* exe;
        const char* expected;
    };
    const test_case cases[] = {
        {"/opt/zor/studio",
         R"({"type": "stdio", "command": "/opt/zor/studio", "args": ["--mcp"], "env": {"ZOR_WM_PORT": "8765"}})"},
        {"/Applications/워터마크.app/Contents/MacOS/studio",
         R"({"type": "stdio", "command": "/Applications/\uc6cc\ud130\ub9c8\ud06c.app/Contents/MacOS/studio", "args": ["--mcp"], "env": {"ZOR_WM_PORT": "8765"}})"},
        {"/tmp/a\"b\\c/studio",
         R"({"type": "stdio", "command": "/tmp/a\"b\\c/studio", "args": ["--mcp"], "env": {"ZOR_WM_PORT": "8765"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        // These paths are absolute already, so only the escaping changes them.
        EXPECT_EQ(claude_payload(mcp_entry_exe(c.exe)), c.expected);
    }
}

}  // namespace
}  // namespace zor::install
