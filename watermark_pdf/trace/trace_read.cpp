#include "trace_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "pdf_number.h"
#include "reading/open_source.h"
#include "stamp/diagonal_stamp.h"
#include "trace/page_glyphs.h"
#include "trace/page_signature.h"
#include "trace/raster_reading.h"
#include "trace/text_layer.h"
#include "trace/trace_mark.h"

namespace zor::engine {

namespace {

// Version 2 adds each page's lines of text (trace/text_layer.h) after its signature; a version 1
// record, of copies issued before the text layer, has none and is still read.
constexpr std::string_view MASTER_HEADER = "zor-trace 2";
constexpr std::string_view MASTER_HEADER_1 = "zor-trace 1";

std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t k = 0; k < hex.size(); k += 2) {
        unsigned v = 0;
        for (size_t n = 0; n < 2; ++n) {
            char c = hex[k + n];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else return std::nullopt;
        }
        out += char(v);
    }
    return out;
}

[[noreturn]] void damaged_master() { throw processing_failure("추적 정보가 손상되었습니다."); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool diagonal(const page_glyph& g) { return std::fabs(g.dx) > 0.5 && std::fabs(g.dy) > 0.5; }

struct tile_glyphs {
    std::vector<double> along, across;
};

// The offset of a page's copies along their baseline common to all of them (the page moved, or
// cropped unevenly): the value around which the copies' shifts split into -A and +A.
double common_offset(const std::vector<double>& shifts) {
    double best = 0, best_cost = INFINITY;
    for (double o = -2 * TRACE_AMPLITUDE; o <= 2 * TRACE_AMPLITUDE; o += 0.005) {
        double cost = 0;
        for (double r : shifts) {
            double d = std::fabs(r - o) - TRACE_AMPLITUDE;
            cost += d * d;
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = o;
        }
    }
    return best;
}

// The mark's copies as a page shows them: their size against the master's, the direction of
// their baseline (y up) and the page's centre, from which a glyph's place is measured in the
// master's units along the baseline and across it.
struct mark_frame {
    double scale = 1;
    double mark_size = 0;  // the mark's font size on this page
    double ux = 1, uy = 0, vx = 0, vy = 1;
    double cx = 0, cy = 0;

    bool of_mark_size(const page_glyph& g) const { return std::fabs(g.size - mark_size) < 0.08 * mark_size; }
    // A letter of one of the mark's copies: its size, running along the baseline.
    bool is_mark(const page_glyph& g) const { return diagonal(g) && of_mark_size(g) && g.dx * ux - g.dy * uy >= 0.9; }
    std::pair<double, double> position(const page_glyph& g) const {
        const double px = (g.x - cx) / scale, py = -(g.y - cy) / scale;
        return {px * ux + py * uy, px * vx + py * vy};
    }
};

// The suspect's size over the master's, from the diagonal glyphs; nullopt when the page draws none
// or the size is beyond any scaling of a page.
std::optional<double> mark_scale(const page_glyphs& page, const trace_master& l) {
    std::vector<double> sizes;
    for (const auto& g : page.glyphs)
        if (diagonal(g)) sizes.push_back(g.size);
    if (sizes.empty()) return std::nullopt;
    // The copies far outnumber the code's letters: the middle size is the mark's.
    const double s = median(sizes) / l.fontsize;
    if (!(s > 0.05 && s < 20)) return std::nullopt;
    return s;
}

// The frame of the mark at scale `s`: the baseline's direction from the glyphs of the mark's size.
// nullopt when their directions cancel out.
std::optional<mark_frame> mark_frame_of(const page_glyphs& page, const trace_master& l, double s) {
    mark_frame f;
    f.scale = s;
    f.mark_size = s * l.fontsize;
    double ux = 0, uy = 0;
    for (const auto& g : page.glyphs)
        if (diagonal(g) && f.of_mark_size(g)) {
            // Directions of one quadrant add up; a stray glyph of another barely counts.
            ux += g.dx;
            uy -= g.dy;
        }
    const double norm = std::hypot(ux, uy);
    if (norm == 0) return std::nullopt;
    f.ux = ux / norm;
    f.uy = uy / norm;
    f.vx = -f.uy;
    f.vy = f.ux;
    f.cx = (page.x0 + page.x1) / 2;
    f.cy = (page.y0 + page.y1) / 2;
    return f;
}

// The page's offset from where the master put the grid, within one period of it, along and
// across the baseline: a crop or a move of the whole page. Letters that occur once in the mark
// say alone which copy's letter they are.
std::pair<double, double> grid_offset(const page_glyphs& page, const trace_master& l, const mark_frame& f) {
    std::vector<double> off_along, off_across;
    for (const auto& g : page.glyphs) {
        if (!f.is_mark(g)) continue;
        const trace_glyph* only = nullptr;
        int seen = 0;
        for (const auto& m : l.glyphs)
            if (m.c == g.c && seen++ == 0) only = &m;
        if (seen != 1) continue;
        auto [a, b] = f.position(g);
        const double start = a - only->before + l.text_w / 2;
        off_along.push_back(start - l.along_gap * std::round(start / l.along_gap));
        off_across.push_back(b - l.perp_gap * std::round(b / l.perp_gap));
    }
    // Within twice the shifts the offset is the stamp's own (its placement symbol) or nothing.
    double along = off_along.empty() ? 0 : median(off_along);
    double across = off_across.empty() ? 0 : median(off_across);
    if (std::fabs(along) <= 2 * TRACE_AMPLITUDE) along = 0;
    if (std::fabs(across) <= 2 * TRACE_AMPLITUDE) across = 0;
    return {along, across};
}

// The short codes the stamp draws small between its copies: runs of printable letters of the
// code's size, four at least, in content order.
void short_codes(const page_glyphs& page, const mark_frame& f, std::vector<std::string>& codes) {
    const double code_size = f.scale * STAMP_CODE_FONTSIZE;
    std::string code;
    for (const auto& g : page.glyphs) {
        if (!diagonal(g)) continue;
        if (std::fabs(g.size - code_size) < 0.15 * code_size) {
            if (g.c > ' ' && g.c < 0x7F) code += char(g.c);
            continue;
        }
        if (code.size() >= 4) codes.push_back(code);
        code.clear();
    }
    if (code.size() >= 4) codes.push_back(code);
}

// Each letter of the mark with the copy of the grid it belongs to, by (row, column): how far it
// stands from that copy's place along the baseline and across it.
std::map<std::pair<int, int>, tile_glyphs> glyphs_by_tile(const page_glyphs& page, const trace_master& l,
                                                          const mark_frame& f, std::pair<double, double> offset) {
    std::map<std::pair<int, int>, tile_glyphs> tiles;
    const double code_size = f.scale * STAMP_CODE_FONTSIZE;
    for (const auto& g : page.glyphs) {
        if (!diagonal(g) || std::fabs(g.size - code_size) < 0.15 * code_size) continue;
        if (!f.is_mark(g)) continue;
        auto [a, b] = f.position(g);
        a -= offset.first;
        b -= offset.second;
        // Glyphs beyond the grid any stamp draws are no copy of the mark (and their row or
        // column would overflow a slot number).
        const double row = b / l.perp_gap;
        if (!(std::fabs(row) <= TILE_GRID_LIMIT)) continue;
        const int i = int(std::lround(row));
        const double across = b - i * l.perp_gap;
        if (std::fabs(across) > 3) continue;
        // Which letter of which copy: the one whose place lies nearest; letters of a copy stand
        // at least a narrow glyph's width apart, far more than any shift.
        double best = INFINITY;
        int best_j = 0;
        for (const auto& m : l.glyphs) {
            if (m.c != g.c) continue;
            const double start = a - m.before + l.text_w / 2;
            const double column = start / l.along_gap;
            if (!(std::fabs(column) <= TILE_GRID_LIMIT)) continue;
            const int j = int(std::lround(column));
            const double r = start - j * l.along_gap;
            if (std::fabs(r) < std::fabs(best)) {
                best = r;
                best_j = j;
            }
        }
        if (std::fabs(best) > 3) continue;
        auto& t = tiles[{i, best_j}];
        t.along.push_back(best);
        t.across.push_back(across);
    }
    return tiles;
}

// The soft symbols of the page's copies: each copy's shift along its baseline, and the stamp's
// placement across it.
void read_symbols(const std::map<std::pair<int, int>, tile_glyphs>& tiles, trace_page& out) {
    std::vector<double> shifts, across;
    for (const auto& [key, t] : tiles) {
        shifts.push_back(median(t.along));
        across.push_back(median(t.across));
    }
    const double o = common_offset(shifts);
    // A plain stamp (a master, an untraced copy) has every copy where the grid puts it: its
    // shifts do not split into two groups, and it carries no symbols.
    double mean = 0, spread = 0;
    for (double r : shifts) mean += r / double(shifts.size());
    for (double r : shifts) spread += (r - mean) * (r - mean) / double(shifts.size());
    if (std::sqrt(spread) < TRACE_AMPLITUDE / 2) return;
    size_t k = 0;
    for (const auto& [key, t] : tiles) {
        double y = std::clamp((shifts[k++] - o) / TRACE_AMPLITUDE, -1.0, 1.0);
        out.tiles.push_back({key.first, key.second, y, std::min(1.0, double(t.along.size()) / 4)});
    }
    if (across.size() >= 3) {
        out.placement_y = std::clamp(median(across) / TRACE_AMPLITUDE, -1.0, 1.0);
        out.placement_w = 1;
    }
}

// A page matched to a master page, measured: its scale, its short codes and its symbols.
void measure_page(const page_glyphs& page, const trace_master& l, trace_page& out, std::vector<std::string>& codes) {
    const std::optional<double> s = mark_scale(page, l);
    if (!s) return;
    out.scale = *s;
    const std::optional<mark_frame> frame = mark_frame_of(page, l, *s);
    if (!frame) return;
    const std::pair<double, double> offset = grid_offset(page, l, *frame);
    short_codes(page, *frame, codes);
    const auto tiles = glyphs_by_tile(page, l, *frame, offset);
    if (!tiles.empty()) read_symbols(tiles, out);
}

}  // namespace

std::string serialise_trace_master(const trace_master& m) {
    std::string out = fmt::format("{}\ngrid {} {} {} {}\nglyphs", MASTER_HEADER, pdf_number(m.fontsize),
                                  pdf_number(m.text_w), pdf_number(m.along_gap), pdf_number(m.perp_gap));
    for (const auto& g : m.glyphs) out += fmt::format(" {:x}:{}", g.c, pdf_number(g.before));
    out += "\n";
    for (size_t p = 0; p < m.signatures.size(); ++p) {
        const auto& sig = m.signatures[p];
        out += "page ";
        for (uint32_t h : sig) out += fmt::format("{:08x}", h);
        out += sig.empty() ? "-\n" : "\n";
        if (p < m.text.size()) out += serialise_text_layout(m.text[p]) + "\n";
    }
    return out;
}

trace_master parse_trace_master(std::string_view text) {
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    std::string line, word;
    if (!std::getline(in, line) || (line != MASTER_HEADER && line != MASTER_HEADER_1)) damaged_master();
    const bool with_text = line == MASTER_HEADER;
    trace_master m;
    if (!std::getline(in, line)) damaged_master();
    std::istringstream grid(line);
    grid.imbue(std::locale::classic());
    if (!(grid >> word >> m.fontsize >> m.text_w >> m.along_gap >> m.perp_gap) || word != "grid" ||
        !(m.fontsize > 0 && m.along_gap > 0 && m.perp_gap > 0))
        damaged_master();
    if (!std::getline(in, line)) damaged_master();
    std::istringstream glyphs(line);
    glyphs.imbue(std::locale::classic());
    if (!(glyphs >> word) || word != "glyphs") damaged_master();
    while (glyphs >> word) {
        size_t colon = word.find(':');
        if (colon == std::string::npos) damaged_master();
        trace_glyph g;
        const char* end = word.data() + word.size();
        auto c = std::from_chars(word.data(), word.data() + colon, g.c, 16);
        auto before = std::from_chars(word.data() + colon + 1, end, g.before);
        if (c.ec != std::errc() || c.ptr != word.data() + colon || before.ec != std::errc() || before.ptr != end)
            damaged_master();
        m.glyphs.push_back(g);
    }
    while (std::getline(in, line)) {
        if (with_text && line.rfind("text ", 0) == 0) {
            // A page's lines follow its signature, once.
            if (m.text.size() + 1 != m.signatures.size()) damaged_master();
            std::optional<text_page_layout> layout = parse_text_layout(line);
            if (!layout) damaged_master();
            m.text.push_back(std::move(*layout));
            continue;
        }
        if (line.rfind("page ", 0) != 0) damaged_master();
        std::string_view h = std::string_view(line).substr(5);
        std::vector<uint32_t> sig;
        if (h != "-") {
            if (h.size() % 8) damaged_master();
            for (size_t k = 0; k < h.size(); k += 8) {
                auto b = bytes_of_hex(h.substr(k, 8));
                if (!b) damaged_master();
                uint32_t v = 0;
                for (char c : *b) v = (v << 8) | static_cast<unsigned char>(c);
                sig.push_back(v);
            }
        }
        m.signatures.push_back(std::move(sig));
    }
    // Lines for every page or for none.
    if (!m.text.empty() && m.text.size() != m.signatures.size()) damaged_master();
    return m;
}

namespace {

// Whether page `p` draws one of this engine's stamp forms: an XObject of its resources named as
// the stamp names its forms. A page MuPDF cannot look up draws none.
bool draws_stamp_form(fz_context* ctx, pdf_document* doc, int p) {
    int found = 0;
    const char* prefix = STAMP_FORM_PREFIX.data();
    const size_t prefix_len = STAMP_FORM_PREFIX.size();
    guarded_attempt(
        ctx,
        [&] {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, p);
            pdf_obj* xobjects = pdf_dict_get(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), PDF_NAME(XObject));
            const int n = pdf_dict_len(ctx, xobjects);
            for (int k = 0; k < n && !found; ++k)
                found = strncmp(pdf_to_name(ctx, pdf_dict_get_key(ctx, xobjects, k)), prefix, prefix_len) == 0;
        },
        [] {});
    return found != 0;
}

// The 0-based pages a reading looks at: all of them, or at most `max_pages` spread evenly.
std::vector<int> pages_to_read(int pages, int max_pages) {
    std::vector<int> out;
    const int n = max_pages > 0 ? std::min(pages, max_pages) : pages;
    for (int k = 0; k < n; ++k) out.push_back(int(int64_t(k) * pages / n));
    return out;
}

}  // namespace

suspect_reading read_suspect(const std::filesystem::path& suspect, const std::vector<trace_master>& masters,
                             const trace_read_options& options) {
    mupdf_context ctx;
    source_document source =
        open_source(ctx, suspect, options.max_pages > 0 ? source_reading::as_needed : source_reading::whole);
    document_ptr& doc = source.doc;
    suspect_reading out;
    pdf_document* raw = doc.get();
    int pages = 0;
    const char* id = nullptr;
    size_t id_len = 0;
    const char* info = nullptr;
    fz_buffer* xmp = nullptr;
    guarded(ctx, [&] {
        pages = pdf_count_pages(ctx, raw);
        pdf_obj* trailer = pdf_trailer(ctx, raw);
        pdf_obj* first = pdf_array_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)), 0);
        if (pdf_is_string(ctx, first)) {
            id = pdf_to_str_buf(ctx, first);
            id_len = pdf_to_str_len(ctx, first);
        }
        pdf_obj* copy = pdf_dict_gets(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Info)), "ZORCopy");
        if (pdf_is_string(ctx, copy)) info = pdf_to_text_string(ctx, copy);
        pdf_obj* metadata = pdf_dict_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root)), PDF_NAME(Metadata));
        if (pdf_is_stream(ctx, metadata)) xmp = pdf_load_stream(ctx, metadata);
    });
    buffer_ptr xmp_owner = own(ctx, xmp);
    // A file cut short before its pages, repaired into a document of none, is refused as a job's
    // source would be.
    if (pages < 1) throw processing_failure("PDF에 페이지가 없습니다.");
    out.suspect_pages = pages;
    if (xmp) out.xmp_copy = copy_id_in_xmp(buffer_bytes(ctx, xmp));
    if (id) out.document_id.assign(id, id_len);
    if (info) out.info_copy = info;

    std::vector<signature_index> indexes;
    for (const trace_master& m : masters) {
        indexes.emplace_back(m.signatures);
        trace_reading r;
        r.suspect_pages = out.suspect_pages;
        r.document_id = out.document_id;
        r.info_copy = out.info_copy;
        r.xmp_copy = out.xmp_copy;
        out.readings.push_back(std::move(r));
    }
    // Pages that no master's text matches: pictures, perhaps, of a master's pages.
    std::vector<int> unmatched;
    for (int p : pages_to_read(pages, options.max_pages)) {
        if (!out.stamped) out.stamped = draws_stamp_form(ctx, raw, p);
        if (masters.empty()) continue;
        page_glyphs glyphs = read_page_glyphs(ctx, &raw->super, p);
        const std::vector<uint32_t> shingles = page_shingles(glyphs);
        bool matched = false;
        for (size_t k = 0; k < masters.size(); ++k) {
            auto match = indexes[k].best(shingles);
            if (!match) continue;
            matched = true;
            trace_page page;
            page.suspect_page = p;
            page.master_page = match->master_page;
            page.match = match->share;
            measure_page(glyphs, masters[k], page, page.codes);
            auto& codes = out.readings[k].codes;
            codes.insert(codes.end(), page.codes.begin(), page.codes.end());
            if (size_t(page.master_page) < masters[k].text.size())
                page.text = measure_text(glyphs, masters[k].text[size_t(page.master_page)]);
            out.readings[k].pages.push_back(std::move(page));
        }
        if (!matched) unmatched.push_back(p);
    }
    if (options.pictures && !unmatched.empty()) {
        std::vector<std::vector<trace_page>> pictures = read_raster_pages(suspect, unmatched, masters);
        for (size_t k = 0; k < masters.size(); ++k) {
            if (pictures[k].empty()) continue;
            std::vector<trace_page>& read = out.readings[k].pages;
            read.insert(read.end(), std::make_move_iterator(pictures[k].begin()), std::make_move_iterator(pictures[k].end()));
            std::stable_sort(read.begin(), read.end(),
                             [](const trace_page& a, const trace_page& b) { return a.suspect_page < b.suspect_page; });
        }
    }
    return out;
}

trace_reading read_trace(const std::filesystem::path& suspect, const trace_master& master) {
    return std::move(read_suspect(suspect, {master}).readings.front());
}

namespace {

// One reading of one symbol: the layer it was read by, the layer, master page or variant and slot
// of the keyed symbol it reads, and the soft symbol.
struct symbol_reading {
    int layer = 0;
    int keyed_layer = 0, a = 0, slot = 0;
    double y = 0, w = 0;
};

// The keyed layer of a reading's layer: a line's shift across read from a picture is the text
// layer's symbol for that line.
int keyed_layer(int layer) { return layer == TRACE_LAYER_RASTER ? TRACE_LAYER_TEXT_ACROSS : layer; }

// The walk every reading of a copy's symbols goes through: fn(page, reading) for each symbol a
// page shows. A new layer adds its readings here.
template <typename Fn>
void for_each_reading(const trace_reading& reading, const symbol_source& symbol, Fn fn) {
    for (const auto& page : reading.pages) {
        // A page that shows no mark carries no symbol of the mark (and costs no keyed variant);
        // its text may still carry its own.
        if (!page.tiles.empty()) {
            const int variant = stamp_variant(symbol, page.master_page);
            for (const auto& t : page.tiles)
                fn(page, symbol_reading{TRACE_LAYER_TILE, TRACE_LAYER_TILE, variant, tile_slot(t.i, t.j), t.y, t.w});
        }
        if (page.placement_w > 0)
            fn(page, symbol_reading{TRACE_LAYER_PLACE, TRACE_LAYER_PLACE, page.master_page, 0, page.placement_y, page.placement_w});
        for (const auto& t : page.text)
            fn(page, symbol_reading{t.layer, keyed_layer(t.layer), page.master_page, t.unit, t.y, t.w});
    }
}

}  // namespace

std::vector<trace_term> trace_terms(const trace_reading& reading, const symbol_source& symbol) {
    // (layer, variant or page, slot) -> sum of w*y, sum of w
    std::map<std::tuple<int, int, int>, std::pair<double, double>> sums;
    // A line read from its glyphs on one page and from its pixels on another is one symbol.
    for_each_reading(reading, symbol, [&](const trace_page&, const symbol_reading& r) {
        auto& s = sums[{r.keyed_layer, r.a, r.slot}];
        s.first += r.w * r.y;
        s.second += r.w;
    });
    std::vector<trace_term> terms;
    for (const auto& [key, s] : sums) {
        if (s.second <= 0) continue;
        auto [layer, a, slot] = key;
        terms.push_back({s.first / s.second, s.second, symbol(layer, a, slot), layer});
    }
    return terms;
}

std::vector<trace_page_term> trace_page_terms(const trace_reading& reading, const symbol_source& symbol) {
    std::vector<trace_page_term> out;
    for_each_reading(reading, symbol, [&](const trace_page& page, const symbol_reading& r) {
        if (r.w > 0) out.push_back({page.suspect_page, r.layer, r.y, r.w, symbol(r.keyed_layer, r.a, r.slot)});
    });
    return out;
}

bool text_layer_term(const trace_term& term) {
    return term.layer == TRACE_LAYER_TEXT_ACROSS || term.layer == TRACE_LAYER_TEXT_ALONG;
}

std::string_view trace_layer_name(int layer) {
    switch (layer) {
        case TRACE_LAYER_TILE:
        case TRACE_LAYER_PLACE: return "mark";
        case TRACE_LAYER_TEXT_ACROSS:
        case TRACE_LAYER_TEXT_ALONG: return "text";
        case TRACE_LAYER_RASTER: return "raster";
        default: return {};
    }
}

}  // namespace zor::engine
