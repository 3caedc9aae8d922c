/*
 * Converts copy IDs to and from their 16-digit text form and draws new ones at random.
 */
#include "copy_id.h"

#include <openssl/rand.h>

#include <fmt/core.h>

#include "ledger_failure.h"

namespace zor::ledger {

std::string copy_id::hex() const {
    return fmt::format("{:016x}", value);
}

std::optional<copy_id> copy_id::from_hex(std::string_view text) {
    if (text.size() != 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Sixteen digits of four bits fill the 64-bit value exactly, so the shift loses nothing:
        // "00000000000000ff" gives 255.
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return copy_id{value};
}

copy_id random_copy_id() {
    while (true) {
        unsigned char bytes[8];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw ledger_failure(failure_kind::cannot_open, "난수를 만들 수 없어 사본 번호를 정할 수 없습니다");
        std::uint64_t value = 0;
        for (unsigned char b : bytes) value = value << 8 | b;
        // A draw of eight zero bytes is thrown away and the loop draws again.
        if (value != 0) return copy_id{value};
    }
}

}  // namespace zor::ledger
