// CSV lines as spreadsheets read them (RFC 4180): every field quoted, quotes doubled, CRLF ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zor::ledger {

// The byte-order mark that makes spreadsheets read the file as UTF-8 (and show Hangul).
inline constexpr std::string_view CSV_UTF8_BOM = "\xEF\xBB\xBF";

// One line: the fields quoted and joined by commas, then CR LF. Line breaks inside a field stay.
std::string csv_line(std::initializer_list<std::string_view> fields);

}  // namespace zor::ledger
