// Text files as spreadsheets save them, read as UTF-8: what Excel writes for a buyer list on a
// Korean Windows ("CSV UTF-8" with a byte order mark, plain "CSV" in CP949, "유니코드 텍스트" in
// UTF-16 with a byte order mark) and what other programs write (UTF-8 without a mark).
//
// The encoding is read from the bytes: a UTF-8 or UTF-16 byte order mark decides; otherwise text
// that is well-formed UTF-8 is UTF-8; otherwise text that decodes as CP949 (Microsoft's extension
// of EUC-KR, which holds every EUC-KR text) is CP949. Anything else is not read. Conversions go
// through the C library's iconv. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zor::text {

enum class text_encoding { utf8, utf16, cp949 };

struct spreadsheet_text {
    std::string utf8;  // the text, well-formed UTF-8, without the byte order mark
    text_encoding encoding = text_encoding::utf8;
};

// nullopt when the bytes are none of the encodings above: not UTF-8 and not CP949 without a mark,
// or a UTF-8 or UTF-16 mark followed by a broken sequence.
std::optional<spreadsheet_text> read_spreadsheet_text(std::string_view bytes);

// "UTF-8", "UTF-16", "CP949": the encoding as a spreadsheet program's save dialog names it.
std::string_view encoding_name(text_encoding encoding);

}  // namespace zor::text
