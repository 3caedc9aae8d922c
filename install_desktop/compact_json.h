// The one-line JSON form that Claude Code's `claude mcp add-json` receives.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zor::install {

// value as one line: ", " between members and between array elements, ": " after a member's
// name, "{}" and "[]" when empty, and every character outside ASCII written as \uXXXX with
// lower-case hexadecimal digits (a surrogate pair beyond the Basic Multilingual Plane). Control
// characters (DEL included) use the short escapes \b \f \n \r \t where JSON has one, else \u00XX.
// Throws install_error when a string is not valid UTF-8.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace zor::install
