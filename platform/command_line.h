// The Windows command line for a list of arguments, kept apart from CreateProcessW so the quoting
// is tested on every OS.
#pragma once

#include <string>
#include <vector>

namespace zor::platform {

// Joins the arguments with spaces so that the C runtime's parser (CommandLineToArgvW rules) gives
// the same list back: an argument that is empty or holds a space, tab or double quote is put in
// double quotes, a double quote inside gets a backslash, and backslashes get doubled where they
// come before a double quote (the closing one included).
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace zor::platform
