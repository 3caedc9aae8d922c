// AppleScript text for the macOS dialog and URL opener, kept apart from running osascript so the
// escaping is tested on every OS.
#pragma once

#include <string>
#include <string_view>

namespace zor::platform {

// The inside of an AppleScript string literal: every backslash doubled first, then a backslash
// put before every double quote.
std::string applescript_escape(std::string_view text);

// The one-line script of the error dialog:
//   display dialog "{m}" with title "{t}" buttons {"OK"} default button 1
// with t and m escaped as above, and every line break of the message (LF, CR or CR LF) replaced
// by one space, since a dialog script must stay on one line.
std::string osascript_dialog_script(std::string_view title, std::string_view message);

}  // namespace zor::platform
