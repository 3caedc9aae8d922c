// CSV lines as spreadsheets read them (RFC 4180): every field quoted, quotes doubled, CRLF ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zor::ledger {

// The byte-order mark that makes spreadsheets read the file as UTF-8 (and show Hangul).
inline constexpr std::string_view CSV_UTF8_BOM = "\xEF\xBB\xBF";

// One line: the fields quoted and joined by commas, then CR LF. Line breaks inside a field stay.
// A field that begins with "=", "+", "-", "@", a tab or a carriage return would be run by a
// spreadsheet as a formula (buyer names and orders come from outside): it gets a leading "'",
// the form spreadsheets show as text.
std::string csv_line(std::initializer_list<std::string_view> fields);

// Whether a spreadsheet would read the field as a formula.
bool reads_as_formula(std::string_view field);

}  // namespace zor::ledger
