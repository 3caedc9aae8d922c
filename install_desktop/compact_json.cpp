/*
 * Turns a JSON value into a single line of ASCII text, with ", " between members or elements and
 * ": " after names. One recursive function walks the value and appends to a shared output string,
 * sending names and string values through the same escaping. A string that is not UTF-8 throws
 * install_error, and the caller then gets no partial text.
 */
#include "compact_json.h"

#include <cstdint>
#include <string_view>

#include "install.h"
#include "utf8.h"

namespace zor::install {

namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// Decodes the whole string before writing the opening quote, so bad input throws with nothing of
// it appended.
void append_string(std::string& out, std::string_view text) {
    const auto points = zor::text::decode(text);
    if (!points) throw install_error("JSON 문자열이 UTF-8 텍스트가 아닙니다");
    out += '"';
    for (std::uint32_t cp : *points) {
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // DEL is escaped too, although JSON would allow it as it is.
                if (cp < 0x20 || cp == 0x7F) {
                    append_u_escape(out, cp);
                } else if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x10000) {
                    append_u_escape(out, cp);
                } else {
                    const std::uint32_t v = cp - 0x10000;
                    append_u_escape(out, 0xD800 + (v >> 10));
                    append_u_escape(out, 0xDC00 + (v & 0x3FF));
                }
        }
    }
    out += '"';
}

// Members keep their insertion order, and empty containers come out as {} and [].
void append_value(std::string& out, const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_string(out, name);
            out += ": ";
            append_value(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_value(out, element);
        }
        out += ']';
    } else if (value.is_string()) {
        // Not left to dump(), which by default writes non-ASCII characters unescaped.
        append_string(out, value.get_ref<const std::string&>());
    } else {
        // Numbers, booleans and null: the library's own shortest round-trip form, locale-free.
        out += value.dump();
    }
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace zor::install
