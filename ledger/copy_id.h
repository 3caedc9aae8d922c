// The identity of one issued copy: 64 random bits, never sequential, never derived from the buyer.
// People and files see it as 16 lowercase hex digits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::ledger {

struct copy_id {
    std::uint64_t value = 0;
    auto operator<=>(const copy_id&) const = default;

    // 16 lowercase hex digits, leading zeros kept.
    std::string hex() const;
    // Exactly 16 hex digits, either case; nullopt otherwise.
    static std::optional<copy_id> from_hex(std::string_view text);
};

// A fresh copy ID from OpenSSL's RAND_bytes, never 0 (0 stands for "no copy" in callers' data).
// Throws ledger_failure (cannot_open) in the unlikely case that the random source fails.
copy_id random_copy_id();

}  // namespace zor::ledger
