#include "trace/trace_mark.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "fonts/font_embed.h"
#include "fonts/font_search.h"
#include "stamp/diagonal_stamp.h"
#include "utf8.h"

namespace zor::engine {

int tile_slot(int i, int j) {
    return (i + TILE_GRID_LIMIT) * (2 * TILE_GRID_LIMIT + 1) + (j + TILE_GRID_LIMIT);
}

int stamp_variant(const symbol_source& symbol, int page) {
    int v = 0;
    for (int bit = 0; bit < 3; ++bit) v |= (symbol(TRACE_LAYER_VARIANT, page, bit) > 0 ? 1 : 0) << bit;
    return v % STAMP_VARIANTS;
}

stamp_variation variant_variation(const copy_mark& mark, int variant) {
    stamp_variation variation;
    symbol_source symbol = mark.symbol;
    variation.shift = [symbol, variant](int i, int j) {
        return TRACE_AMPLITUDE * symbol(TRACE_LAYER_TILE, variant, tile_slot(i, j));
    };
    variation.code = mark.code;
    return variation;
}

page_stamp_options traced_stamp_options(const copy_mark& mark, int page) {
    page_stamp_options options;
    const int variant = stamp_variant(mark.symbol, page);
    options.variation = variant_variation(mark, variant);
    // Shifts and code are the copy's own: the key keeps its stamps apart from any other's.
    options.variant_key = fmt::format("copy {:016x} variant {}", mark.copy_id, variant);
    options.offset_across = TRACE_AMPLITUDE * mark.symbol(TRACE_LAYER_PLACE, page, 0);
    return options;
}

trace_master describe_traced_stamp(fz_context* ctx, const watermark_settings& settings) {
    const std::string drawn = drawn_mark(settings.text);
    std::optional<text_fonts> fonts;
    if (!all_win_ansi(drawn)) fonts.emplace(ctx, find_body_font());
    // Each character's advance in thousandths, as the stamp measures it (stamp_fonts.cpp): the
    // fallback font's rounded as its /W entry is.
    std::vector<std::pair<char32_t, int>> widths;
    for (std::string_view rest = drawn; !rest.empty();) {
        char32_t c = 0xFFFD;
        size_t len = zor::text::next_code_point(rest, c);
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
        const std::string ansi = control ? std::string(1, ' ') : to_win_ansi(rest.substr(0, len ? len : 1));
        rest.remove_prefix(len ? len : 1);
        if (ansi != "?" || c == U'?' || !fonts)
            widths.push_back({control ? U' ' : c, helvetica_bold_width(ansi)});
        else
            widths.push_back({c, int(std::lround(float(fonts->fallback_glyph(c, 1).advance) * 1000))});
    }
    // stamp_runs asks only for the characters outside WinAnsi, in order.
    size_t next = 0;
    std::vector<stamp_run> runs = stamp_runs(drawn, [&](char32_t u) {
        while (next < widths.size() && widths[next].first != u) ++next;
        return fallback_char{1, 0, next < widths.size() ? widths[next++].second : 0};
    });
    stamp_layout l = layout_diagonal_stamp(595, 842, settings.text, settings.fontsize, settings.opacity,
                                           settings.step, false, &runs);
    trace_master m;
    m.fontsize = l.fontsize;
    m.text_w = l.text_w;
    m.along_gap = l.along_gap;
    m.perp_gap = l.perp_gap;
    double before = 0;
    for (const auto& [c, w] : widths) {
        m.glyphs.push_back({int(c), before});
        before += w * l.fontsize / 1000.0;
    }
    return m;
}

namespace {

constexpr std::string_view XMP_OPEN = "<zor:CopyID>";
constexpr std::string_view XMP_CLOSE = "</zor:CopyID>";

}  // namespace

std::string xmp_copy_description(const std::string& copy_hex) {
    return fmt::format("<rdf:Description rdf:about=\"\" xmlns:zor=\"http://ns.zor-watermark.studio/copy/1.0/\">{}{}{}"
                       "</rdf:Description>",
                       XMP_OPEN, copy_hex, XMP_CLOSE);
}

std::string copy_id_in_xmp(const std::string& packet) {
    const size_t at = packet.find(XMP_OPEN);
    if (at == std::string::npos) return {};
    const size_t start = at + XMP_OPEN.size(), end = packet.find(XMP_CLOSE, start);
    if (end == std::string::npos || end - start != 16) return {};
    return packet.substr(start, 16);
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
    if (id0.size() != 16 || get_be(id0, 8) != check_bits(symbol)) return std::nullopt;
    return get_be(id0, 0);
}

}  // namespace zor::engine
