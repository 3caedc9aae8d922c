// The per-copy symbols of the fingerprint, derived from the ledger's secret so that nobody without
// the ledger can forge or read them:
//   mac = HMAC-SHA-256(secret, copy id | layer | master page | slot)
// over a 20-byte message: the copy ID as 8 bytes, then layer, master page and slot as 4 bytes each,
// all big-endian (negative numbers in two's complement). The layer keeps the uses of one copy's
// key apart (tile offsets, placement offsets, the choice of stamp variant, ...); master page is
// the 0-based page of the source document the mark sits on, never the page of a suspect file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "copy_id.h"

namespace zor::ledger {

inline constexpr std::size_t SECRET_BYTES = 32;
using secret_key = std::array<unsigned char, SECRET_BYTES>;

// 32 bytes from OpenSSL's RAND_bytes. Throws ledger_failure (cannot_open) if the source fails.
secret_key random_secret_key();

// A secret made ready for many MACs. Not safe to share between threads (each call reuses one
// OpenSSL context); give each thread its own copy. Copies are independent.
class symbol_key {
public:
    explicit symbol_key(const secret_key& secret);
    ~symbol_key();
    symbol_key(const symbol_key& other);
    symbol_key& operator=(const symbol_key& other);
    symbol_key(symbol_key&&) noexcept;
    symbol_key& operator=(symbol_key&&) noexcept;

    std::array<unsigned char, 32> mac(copy_id copy, int layer, int master_page, int slot) const;
    // The first 8 bytes of the MAC, big-endian: a keyed pseudo-random value, e.g. to pick one of
    // several stamp variants (value % variants).
    std::uint64_t value(copy_id copy, int layer, int master_page, int slot) const;
    // +1 or -1, from the MAC's first bit (set: +1).
    int symbol(copy_id copy, int layer, int master_page, int slot) const;

private:
    struct context;
    std::unique_ptr<context> context_;
};

// symbol() of one copy as the plain callback the engine takes: (layer, master page, slot) -> ±1.
// The callback owns a copy of the key; each copy of the callback has its own.
std::function<int(int layer, int master_page, int slot)> symbol_function(const symbol_key& key, copy_id copy);

}  // namespace zor::ledger
