/*
 * Turns a copy's keyed symbols into the variations of its stamps and into a 16-byte document ID,
 * and reads that ID back. The page's variant decides how tiles shift, while the page number itself
 * decides the offset of the whole stamp. Writing and checking the ID share one bit and byte order,
 * so both sides must change together.
 */
#include "trace_mark.h"

#include <fmt/format.h>

namespace zor::engine {

// Pairs get distinct slots while i and j stay within -1000 to 1000: (0, 0) gives 2002000 and (0,
// 1) gives 2002001.
int tile_slot(int i, int j) { return (i + 1000) * 2001 + (j + 1000); }

int stamp_variant(const symbol_source& symbol, int page) {
    int v = 0;
    for (int bit = 0; bit < 3; ++bit) v |= (symbol(TRACE_LAYER_VARIANT, page, bit) > 0 ? 1 : 0) << bit;
    return v % STAMP_VARIANTS;
}

page_stamp_options traced_stamp_options(const copy_mark& mark, int page) {
    page_stamp_options options;
    const int variant = stamp_variant(mark.symbol, page);
    symbol_source symbol = mark.symbol;
    // Captures by value, since the function outlives this call inside the returned options.
    options.variation.shift = [symbol, variant](int i, int j) {
        return TRACE_AMPLITUDE * symbol(TRACE_LAYER_TILE, variant, tile_slot(i, j));
    };
    options.variation.code = mark.code;
    // Shifts and code are the copy's own: the key keeps its stamps apart from any other's.
    options.variant_key = fmt::format("copy {:016x} variant {}", mark.copy_id, variant);
    options.offset_across = TRACE_AMPLITUDE * mark.symbol(TRACE_LAYER_PLACE, page, 0);
    return options;
}

namespace {

uint64_t check_bits(const symbol_source& symbol) {
    uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        if (symbol(TRACE_LAYER_ID, 0, k) > 0) bits |= uint64_t(1) << k;
    return bits;
}

void put_be(std::string& out, uint64_t v) {
    for (int k = 7; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
}

uint64_t get_be(const std::string& s, size_t at) {
    uint64_t v = 0;
    for (size_t k = 0; k < 8; ++k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}

}  // namespace

std::string traced_document_id(const copy_mark& mark) {
    std::string id;
    put_be(id, mark.copy_id);
    put_be(id, check_bits(mark.symbol));
    return id;
}

std::optional<uint64_t> claimed_copy_id(const std::string& id0) {
    if (id0.size() != 16) return std::nullopt;
    return get_be(id0, 0);
}

std::optional<uint64_t> copy_id_of_document_id(const std::string& id0, const symbol_source& symbol) {
    // The length test comes first, so get_be reads only within the string.
    if (id0.size() != 16 || get_be(id0, 8) != check_bits(symbol)) return std::nullopt;
    return get_be(id0, 0);
}

}  // namespace zor::engine
