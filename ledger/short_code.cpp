/*
 * Turns a copy ID into a 20-character text with a built-in check and reads it back. Writing treats
 * ID, CRC-32 and padding as one bit string, cut into five-bit symbols. Both readers map characters
 * with symbol_of and leave the verdict to from_symbols, which rebuilds the ID and recomputes the
 * check. decode_short_code refuses a text with any stray character, while find_short_codes slides
 * a 20-symbol window over it.
 */
#include "short_code.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace zor::ledger {

namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int NOT_A_SYMBOL = -1;
constexpr int SEPARATOR = -2;

// Lower case is folded before the look-alikes are mapped, so 'o' becomes 'O' and then '0'. 'U' is
// not in the alphabet and comes back as NOT_A_SYMBOL.
int symbol_of(char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '-') return SEPARATOR;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    const auto at = ALPHABET.find(c);
    return at == std::string_view::npos ? NOT_A_SYMBOL : static_cast<int>(at);
}

// The shifts put the high byte first on any host, so a code written on one machine checks on
// another.
std::uint32_t check_of(std::uint64_t id) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, sizeof bytes));
}

// The 100 bits of a code as 20 five-bit symbols: ID, check, four zero bits.
std::optional<copy_id> from_symbols(const std::array<int, SHORT_CODE_SYMBOLS>& symbols) {
    std::uint64_t id = 0;
    std::uint64_t rest = 0;  // the last 36 bits: check and padding
    for (std::size_t i = 0; i < SHORT_CODE_SYMBOLS; ++i) {
        const int bit_offset = static_cast<int>(i) * 5;
        for (int b = 4; b >= 0; --b) {
            const std::uint64_t bit = (static_cast<unsigned>(symbols[i]) >> b) & 1u;
            // Symbol 12 straddles the border: its offset is 60, so its first four bits end the ID
            // and its fifth, at 64, opens the check.
            if (bit_offset + (4 - b) < 64) id = id << 1 | bit;
            else rest = rest << 1 | bit;
        }
    }
    // Only 0 and G can end a valid code, since the last symbol is one check bit followed by the
    // four zeros.
    if ((rest & 0xF) != 0) return std::nullopt;
    if (static_cast<std::uint32_t>(rest >> 4) != check_of(id)) return std::nullopt;
    return copy_id{id};
}

}  // namespace

std::string short_code(copy_id id) {
    // Bits, most significant first: 64 of the ID, 32 of the check, 4 of padding.
    const std::uint32_t check = check_of(id.value);
    std::string code;
    for (std::size_t i = 0; i < SHORT_CODE_SYMBOLS; ++i) {
        int symbol = 0;
        for (int b = 0; b < 5; ++b) {
            const int bit_index = static_cast<int>(i) * 5 + b;
            int bit = 0;
            if (bit_index < 64) bit = static_cast<int>(id.value >> (63 - bit_index) & 1u);
            else if (bit_index < 96) bit = static_cast<int>(check >> (95 - bit_index) & 1u);
            symbol = symbol << 1 | bit;
        }
        if (i > 0 && i % 5 == 0) code += ' ';
        code += ALPHABET[static_cast<std::size_t>(symbol)];
    }
    return code;
}

std::optional<copy_id> decode_short_code(std::string_view text) {
    std::array<int, SHORT_CODE_SYMBOLS> symbols{};
    std::size_t count = 0;
    for (char c : text) {
        const int s = symbol_of(c);
        if (s == SEPARATOR) continue;
        // The count is tested before the store, so a 21st symbol is refused instead of written
        // past the array.
        if (s == NOT_A_SYMBOL || count == SHORT_CODE_SYMBOLS) return std::nullopt;
        symbols[count++] = s;
    }
    if (count != SHORT_CODE_SYMBOLS) return std::nullopt;
    return from_symbols(symbols);
}

std::vector<copy_id> find_short_codes(std::string_view text) {
    std::vector<copy_id> found;
    std::vector<int> run;  // the last code characters since one that breaks a code, at most 20
    const auto try_last_window = [&] {
        if (run.size() < SHORT_CODE_SYMBOLS) return;
        std::array<int, SHORT_CODE_SYMBOLS> window;
        std::copy(run.end() - SHORT_CODE_SYMBOLS, run.end(), window.begin());
        if (auto id = from_symbols(window); id && std::find(found.begin(), found.end(), *id) == found.end())
            found.push_back(*id);
    };
    for (char c : text) {
        const int s = symbol_of(c);
        if (s == SEPARATOR) continue;
        if (s == NOT_A_SYMBOL) {
            run.clear();
            continue;
        }
        run.push_back(s);
        // Dropping the oldest symbol lets a code be found right after ordinary words: the letters
        // of "CLASS LICENSE" are all symbols too and simply slide out.
        if (run.size() > SHORT_CODE_SYMBOLS) run.erase(run.begin());
        try_last_window();
    }
    return found;
}

}  // namespace zor::ledger
