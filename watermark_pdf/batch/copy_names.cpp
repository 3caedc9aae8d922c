/*
 * Builds one file name per row from a shared stem, the row's order and an ending, with no two
 * alike even when ASCII letter case is ignored. Each order first has characters unfit for a name
 * replaced, then is joined to the stem and cut to the byte limit between characters. Names that
 * meet after that are numbered and cut afresh, so the number fits too. The disk is not consulted:
 * names are distinct only among the rows given.
 */
#include "copy_names.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8cpp/utf8.h>

namespace zor::engine {

namespace {

bool unsafe_in_name(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // controls
    switch (c) {
        case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        // White_Space
        case 0x20: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        // Bidi_Control
        case 0x061C: case 0x200E: case 0x200F:
            return true;
        default:
            // U+200D lies outside these ranges, so a joiner holding an emoji together is kept.
            return (c >= 0x2000 && c <= 0x200A) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

// Makes keys for comparing only; returned names keep their case. Bytes of multibyte UTF-8
// characters are 0x80 or above, so they pass unchanged.
std::string ascii_folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "{stem}_{part}{number}{ending}" within max_bytes.
std::string fitted_name(std::string_view stem, std::string_view part, std::string_view number,
                        std::string_view ending, std::size_t max_bytes) {
    const std::size_t fixed = 1 + number.size() + ending.size();
    assert(max_bytes >= fixed + 8);
    const std::size_t room = max_bytes - fixed;
    std::size_t part_room = room > stem.size() ? room - stem.size() : 0;
    // The part gets what the stem leaves, but up to half the room if it needs it. With 255 bytes
    // and a 16-byte ending, room is 238: a 250-byte stem leaves 0, so a 300-byte part gets 119 and
    // the stem the other 119.
    part_room = std::max(part_room, std::min(part.size(), room / 2));
    part = utf8_prefix(part, part_room);
    stem = utf8_prefix(stem, room - part.size());
    std::string name;
    name.reserve(fixed + stem.size() + part.size());
    name.append(stem).append("_").append(part).append(number).append(ending);
    return name;
}

}  // namespace

std::string file_name_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto it = text.begin();
    while (it != text.end()) {
        auto bad = utf8::find_invalid(it, text.end());
        while (it != bad) {
            auto start = it;
            char32_t c = utf8::unchecked::next(it);
            if (unsafe_in_name(c))
                out += '_';
            else
                out.append(start, it);
        }
        if (bad != text.end()) {
            // One underscore per invalid byte, then checking resumes at the next byte: "\xE2\x82"
            // becomes "__".
            out += '_';
            ++it;
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // A character has at most three continuation bytes; stepping back further would only eat
    // into bytes that are not UTF-8 anyway.
    std::size_t cut = max_bytes;
    // text[cut] is the first byte left out; if it continues a character, that character is dropped
    // whole. Three 3-byte syllables cut at 8 step back to 6.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;
    return text.substr(0, cut);
}

std::vector<std::string> copy_file_names(std::string_view stem, const std::vector<std::string>& orders,
                                         std::string_view ending, std::size_t max_bytes) {
    std::vector<std::string> parts, names;
    parts.reserve(orders.size());
    names.reserve(orders.size());
    // Every row's own name is reserved first, so a numbered name never takes one that a later
    // row would have come to by its order ("A-1", "A-1", "A-1_2").
    std::unordered_set<std::string> taken;
    for (const auto& order : orders) {
        parts.push_back(file_name_part(order));
        names.push_back(fitted_name(stem, parts.back(), "", ending, max_bytes));
        taken.insert(ascii_folded(names.back()));
    }
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, std::size_t> next_number;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string key = ascii_folded(names[i]);
        if (given.insert(key).second) continue;
        // The counter is kept per folded name, so repeats don't search from 2 again. For "A-1",
        // "A-1", "a-1", "A-1_2" the second row finds 2 reserved by the fourth and takes 3; the
        // third starts at 4.
        std::size_t& number = next_number.try_emplace(key, 2).first->second;
        for (;; ++number) {
            std::string candidate = fitted_name(stem, parts[i], fmt::format("_{}", number), ending, max_bytes);
            std::string candidate_key = ascii_folded(candidate);
            if (taken.insert(candidate_key).second) {
                given.insert(std::move(candidate_key));
                names[i] = std::move(candidate);
                ++number;
                break;
            }
        }
    }
    return names;
}

}  // namespace zor::engine
