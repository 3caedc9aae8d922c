#include "trace/image_shifts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "master_lines.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"
#include "trace/image_layout.h"
#include "trace/image_lines.h"
#include "trace/page_image.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;

constexpr double A = 0.24;

// The copy's moves: a quarter of the lines stay (the page's anchors), the others go up or down
// by A, by a fixed hash of page and line.
double moved(int page, int line) {
    uint32_t h = uint32_t(page) * 2654435761u ^ uint32_t(line) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    if (h % 4 == 0) return 0;
    return (h >> 3) % 2 ? A : -A;
}

struct tally {
    int pages = 0, right = 0, wrong = 0, anchors = 0;
    int plain = 0;            // pages whose shifted lines read as not moved: no symbols
    int symbols_right = 0, symbols_wrong = 0;
    double anchor_moves = 0;  // summed |shift| read on lines that did not move
};

// Reads every page of the image-only file `suspect` against the master's lines, as the reader of
// rasterised suspects does, and counts the shifts read against those the copy made.
tally read_back(const fs::path& suspect, std::vector<std::vector<recorded_line>> master, double expect_ppp,
                bool moved_copy) {
    // The record says which lines traced copies move.
    for (size_t p = 0; p < master.size(); ++p)
        for (size_t k = 0; k < master[p].size(); ++k) master[p][k].shifted = moved(int(p), int(k)) != 0;
    mupdf_context ctx;
    auto opened = open_in_memory(ctx, testing::read_file(suspect));
    fz_document* doc = &opened.get()->super;
    const layout_index index(master);
    tally t;
    for (int p = 0; p < int(master.size()); ++p) {
        SCOPED_TRACE(p);
        const auto image = draw_picture_page(ctx, doc, p);
        EXPECT_TRUE(image.has_value());
        if (!image) continue;
        // A picture finer than the reading is drawn a few pixels under the reading's size, so
        // that MuPDF decodes it smaller at once.
        EXPECT_LE(image->pixels_per_point, expect_ppp + 1e-9);
        EXPECT_GT(image->pixels_per_point, expect_ppp * 0.99);
        const image_text text = find_text_lines(image->grey, image->pixels_per_point);
        const auto match = index.best(text.lines, image->pixels_per_point);
        EXPECT_TRUE(match.has_value());
        if (!match) continue;
        EXPECT_EQ(match->master_page, p);
        ++t.pages;
        const std::vector<line_shift> shifts = measure_line_shifts(text.ink, master[size_t(p)], match->fit, A);
        const std::vector<shift_symbol> symbols = shift_symbols(shifts, master[size_t(p)], A);
        if (symbols.empty()) ++t.plain;
        for (const shift_symbol& s : symbols) {
            EXPECT_TRUE(s.y >= -1 && s.y <= 1 && s.w > 0 && s.w <= 1);
            (s.y * moved(p, s.line) > 0 ? t.symbols_right : t.symbols_wrong)++;
        }
        for (const line_shift& s : shifts) {
            const double made = moved_copy ? moved(p, s.line) : 0;
            if (made == 0) {
                ++t.anchors;
                t.anchor_moves += std::fabs(s.shift);
            } else {
                (s.shift * made > 0 ? t.right : t.wrong)++;
            }
        }
    }
    return t;
}

// A copy whose lines moved by 0.24 pt, turned into pictures by pdftoppm and put back into a PDF by
// img2pdf: each line's move is read from the pixels against the master's lines alone.
TEST(ImageShifts, ReadsEachLinesMoveFromTheRasterisedCopy) {
    temp_dir dir;
    testing::write_file(dir / "master.pdf", testing::make_prose_book(2));
    testing::write_file(dir / "copy.pdf", testing::make_prose_book(2, moved));
    mupdf_context ctx;
    auto master_doc = open_in_memory(ctx, testing::read_file(dir / "master.pdf"));
    const auto master = testing::recorded_lines(ctx, &master_doc.get()->super);
    struct Case {
        const char* name;
        int dpi, jpeg;
        double min_right;  // share of moved lines read the right way
        double max_still;  // mean move read on lines that did not move, points
    } cases[] = {
        {"300 dpi", 300, 0, 0.98, 0.1},
        {"150 dpi, JPEG quality 75", 150, 75, 0.85, 0.16},
        {"600 dpi JPEG, read at 300", 600, 90, 0.98, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path suspect = dir / fmt::format("copy-{}-{}.pdf", c.dpi, c.jpeg);
        testing::rasterise(dir / "copy.pdf", suspect, c.dpi, c.jpeg);
        const tally t = read_back(suspect, master, std::min<double>(c.dpi, MAX_READING_DPI) / 72, true);
        EXPECT_EQ(t.pages, 2);
        EXPECT_EQ(t.plain, 0);
        EXPECT_EQ(t.symbols_right, t.right);
        EXPECT_EQ(t.symbols_wrong, t.wrong);
        ASSERT_GT(t.right + t.wrong, 40);
        EXPECT_GE(double(t.right) / (t.right + t.wrong), c.min_right) << t.right << " right, " << t.wrong << " wrong";
        // Lines that stayed read as staying.
        ASSERT_GT(t.anchors, 10);
        EXPECT_LT(t.anchor_moves / t.anchors, c.max_still);
    }
    // The master itself, rasterised: nothing moved, no symbols.
    testing::rasterise(dir / "master.pdf", dir / "master-300.pdf", 300);
    const tally t = read_back(dir / "master-300.pdf", master, 300.0 / 72, false);
    EXPECT_EQ(t.pages, 2);
    EXPECT_EQ(t.plain, 2);
    EXPECT_LT(t.anchor_moves / t.anchors, 0.1);
}

// `pages` pages of Hangul (mutool create, a CID font of MuPDF's Korean collection): 40 lines of
// syllable words with some Latin among them, every sixth line short; lines moved as moved() says
// when `copy`.
void make_hangul_book(const fs::path& out, int pages, bool copy) {
    std::vector<std::string> argv{"mutool", "create", "-o", out.string()};
    uint32_t state = 7;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int p = 0; p < pages; ++p) {
        std::string content = "%%MediaBox 0 0 612 792\n%%CJKFont F1 ko\n";
        for (int k = 0; k < 40; ++k) {
            std::string hex;
            for (uint32_t w = 0, n = k % 6 == 5 ? 1 + next(3) : 3 + next(10); w < n; ++w) {
                if (w) hex += "0020";
                if (next(5) == 0) hex += "005000440046";  // PDF
                for (uint32_t c = 0, m = 1 + next(4); c < m; ++c) hex += fmt::format("{:04X}", 0xAC00 + next(11172));
            }
            const double y = 720 - 15.5 * k + (copy ? moved(p, k) : 0);
            content += fmt::format("BT /F1 11 Tf 72 {:.3f} Td <{}> Tj ET\n", y, hex);
        }
        const fs::path page = out.parent_path() / fmt::format("{}-{}.txt", out.stem().string(), p);
        testing::write_file(page, content);
        argv.push_back(page.string());
    }
    const testing::run_output made = testing::run(argv);
    if (made.status != 0) throw std::runtime_error("mutool create failed: " + made.err);
}

// A page of Hangul, whose syllables end lower or higher by what they hold: matched to its master
// page and its lines' moves read.
TEST(ImageShifts, ReadsEachLinesMoveFromARasterisedHangulCopy) {
    temp_dir dir;
    make_hangul_book(dir / "master.pdf", 2, false);
    make_hangul_book(dir / "copy.pdf", 2, true);
    mupdf_context ctx;
    auto master_doc = open_in_memory(ctx, testing::read_file(dir / "master.pdf"));
    const auto master = testing::recorded_lines(ctx, &master_doc.get()->super);
    testing::rasterise(dir / "copy.pdf", dir / "copy-300.pdf", 300);
    const tally t = read_back(dir / "copy-300.pdf", master, 300.0 / 72, true);
    EXPECT_EQ(t.pages, 2);
    ASSERT_GT(t.right + t.wrong, 40);
    EXPECT_GE(double(t.right) / (t.right + t.wrong), 0.95) << t.right << " right, " << t.wrong << " wrong";
}

TEST(ImageShifts, ReadsNothingFromTooFewLines) {
    mupdf_context ctx;
    auto doc = open_in_memory(ctx, testing::make_prose_book(1));
    auto lines = testing::recorded_lines(ctx, &doc.get()->super)[0];
    const page_image page = draw_grey(ctx, &doc.get()->super, 0, 200.0 / 72);
    const image_text text = find_text_lines(page.grey, page.pixels_per_point);
    layout_fit fit;
    fit.scale = page.pixels_per_point;
    EXPECT_GT(measure_line_shifts(text.ink, lines, fit).size(), 8u);
    lines.resize(3);
    EXPECT_TRUE(measure_line_shifts(text.ink, lines, fit).empty());
}

}  // namespace
}  // namespace zor::engine
