// The short code of the weak layer: a copy ID as text small enough to draw inside the stamp's
// tiles, with a check that tells a code read intact from a damaged or accidental one.
//
// 64 bits of copy ID (big-endian), its CRC-32 (zlib's, over those 8 bytes) and 4 zero bits make
// 100 bits, written as 20 characters of Crockford's base32 ("0123456789ABCDEFGHJKMNPQRSTVWXYZ") in
// four groups of five: "0ZK3M 9QXAB 2C4DE 8F0G1". Text extractors lose, add or move the spaces
// between the groups, so reading goes by the order of the characters alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copy_id.h"

namespace zor::ledger {

inline constexpr std::size_t SHORT_CODE_SYMBOLS = 20;

std::string short_code(copy_id id);

// The copy ID of a text holding exactly one code and nothing else but spaces, line breaks and
// hyphens anywhere in it. Letters of either case are accepted, and I, L and O as 1, 1 and 0 (the
// confusions Crockford's alphabet is built for). nullopt when the text is anything else or its
// check fails.
std::optional<copy_id> decode_short_code(std::string_view text);

// Every code found in a longer text (a page's extracted text, the mark and body included): each
// run of 20 code characters, spaces, line breaks and hyphens between them skipped, whose check
// holds. Distinct IDs in the order first found. A random run passes the check with a chance of
// 2^-36, so a caller still looks the ID up in the ledger before trusting it.
std::vector<copy_id> find_short_codes(std::string_view text);

}  // namespace zor::ledger
