// The dialog scripts given to osascript.
#include <gtest/gtest.h>

#include <string>

#include "applescript.h"

using namespace zor::platform;

TEST(AppleScript, DialogScript) {
    struct {
        const char* name;
        std::string title, message, expected;
    } cases[] = {
        {"plain", "ZOR Watermark Studio", "오류: boom",
         R"(display dialog "오류: boom" with title "ZOR Watermark Studio" buttons {"OK"} default button 1)"},
        {"quotes and backslashes in both", R"(a "t" \x)", R"(say "hi" C:\dir\)",
         R"(display dialog "say \"hi\" C:\\dir\\" with title "a \"t\" \\x" buttons {"OK"} default button 1)"},
        {"a backslash before a quote is doubled first", R"(\")", R"(\")",
         R"(display dialog "\\\"" with title "\\\"" buttons {"OK"} default button 1)"},
        {"line breaks of the message become spaces", "t", "오류: e\n\n로그: /x/studio.log\r\nend\rz",
         R"(display dialog "오류: e  로그: /x/studio.log end z" with title "t" buttons {"OK"} default button 1)"},
        {"empty", "", "", R"(display dialog "" with title "" buttons {"OK"} default button 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osascript_dialog_script(c.title, c.message), c.expected);
    }
}
