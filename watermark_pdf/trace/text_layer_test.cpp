#include "trace/text_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "job/process_phases.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"
#include "trace_keys.h"
#include "trace_read.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::fixture_page;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

page_glyphs glyphs_of(fz_context* ctx, const std::string& pdf) {
    memory_pdf doc = open_in_memory(ctx, pdf);
    return read_page_glyphs(ctx, &doc.get()->super, 0);
}

struct moved_page {
    page_glyphs before, after;
};

// The one-page document of `content` as drawn, and as drawn after a copy whose every symbol is +1
// (up and right) has written its values, the units of the page's layout for which `shifted`
// holds marked as moved in the master.
moved_page moved_up_and_right(fz_context* ctx, const std::string& content, const std::function<bool(size_t)>& shifted) {
    const std::string source = make_pdf({fixture_page{.content = content}});
    memory_pdf doc = open_in_memory(ctx, source);
    pdf_obj* page = nullptr;
    guarded(ctx, [&] { page = pdf_lookup_page_obj(ctx, doc.get(), 0); });
    std::optional<sited_content> sited = rewrite_with_text_sites(ctx, doc.get(), page);
    EXPECT_TRUE(sited);
    if (!sited) return {};
    moved_page out;
    out.before = glyphs_of(ctx, source);
    text_page_layout layout = text_layout_of(out.before);
    for (size_t k = 0; k < layout.units.size(); ++k) {
        layout.units[k].shifted = shifted(k);
        layout.units[k].across = true;
    }
    const symbol_source up_and_right = [](int, int, int) { return 1; };
    out.after = glyphs_of(
        ctx, make_pdf({fixture_page{.content = with_values(sited->content, text_site_values(sited->sites, layout, up_and_right, 0))}}));
    return out;
}

// Every text-showing operator and state the pass follows, and the text it must leave alone:
// each glyph of the rewritten page is where it was, or TEXT_SHIFT up and TEXT_SHIFT right of it.
TEST(TextLayer, MovesTheTextItCanAndNothingElse) {
    struct Case {
        std::string name, content;
        bool moves;
    } cases[] = {
        {"Td and Tj", "BT /F1 12 Tf 72 700 Td (Plain line) Tj ET", true},
        {"TL, T* and TJ with kerns", "BT /F1 12 Tf 14 TL 72 700 Td [(Kern)-120(ed)] TJ T* (Next) Tj ET", true},
        {"TD and '", "BT /F1 12 Tf 72 700 Td 0 -14 TD (One) Tj (Two) ' ET", true},
        {"\"", "BT /F1 12 Tf 14 TL 72 700 Td 1 0.5 (Spaced words) \" ET", true},
        {"a scaled text matrix", "BT /F1 1 Tf 12 0 0 12 72 700 Tm (Scaled) Tj ET", true},
        {"horizontal scaling", "BT /F1 12 Tf 50 Tz 72 700 Td (Narrow) Tj ET", true},
        {"a scaled page", "q 2 0 0 2 0 0 cm BT /F1 6 Tf 36 350 Td (Twice) Tj ET Q", true},
        {"the content's own rise", "BT /F1 12 Tf 72 700 Td (x) Tj 4 Ts (2) Tj 0 Ts ( y) Tj ET", true},
        {"inside q and Q", "q BT /F1 12 Tf 72 700 Td (Saved) Tj ET Q BT /F1 12 Tf 72 680 Td (After) Tj ET", true},
        {"turned text", "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Turned) Tj ET", false},
        {"mirrored text", "BT /F1 12 Tf -1 0 0 1 300 300 Tm (Mirrored) Tj ET", false},
        {"text as a clip", "BT 7 Tr /F1 12 Tf 72 700 Td (Clip) Tj ET 0 0 595 842 re f", false},
    };
    mupdf_context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [before, after] = moved_up_and_right(ctx, c.content, [](size_t) { return true; });
        ASSERT_EQ(after.glyphs.size(), before.glyphs.size());
        ASSERT_FALSE(before.glyphs.empty());
        for (size_t k = 0; k < before.glyphs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(after.glyphs[k].x - before.glyphs[k].x, c.moves ? TEXT_SHIFT : 0, 0.002);
            EXPECT_NEAR(after.glyphs[k].y - before.glyphs[k].y, c.moves ? -TEXT_SHIFT : 0, 0.002);
        }
    }
}

// Text drawn by a form XObject is shared with other pages: it stays where it was while the
// page's own lines around it move.
TEST(TextLayer, LeavesFormsTextWhereItWas) {
    const auto stream = [](const std::string& dict, const std::string& content) {
        return "<< " + dict + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    const auto pdf_with = [&](const std::string& content) {
        return zor::testing::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R "
            "/Resources << /Font << /F1 3 0 R >> /XObject << /X 6 0 R >> >> >>",
            stream("", content),
            stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>",
                   "BT /F1 12 Tf 72 600 Td (Form) Tj ET"),
        });
    };
    mupdf_context ctx;
    memory_pdf doc = open_in_memory(ctx, pdf_with("BT /F1 12 Tf 72 700 Td (Page) Tj ET /X Do BT /F1 12 Tf 72 500 Td (Line) Tj ET"));
    pdf_obj* page = nullptr;
    guarded(ctx, [&] { page = pdf_lookup_page_obj(ctx, doc.get(), 0); });
    std::optional<sited_content> sited = rewrite_with_text_sites(ctx, doc.get(), page);
    ASSERT_TRUE(sited);
    EXPECT_EQ(sited->sites.counts.forms, 1);
    const page_glyphs before = read_page_glyphs(ctx, &doc.get()->super, 0);
    text_page_layout layout = text_layout_of(before);
    for (text_unit& u : layout.units) u.shifted = true;
    memory_pdf moved = open_in_memory(
        ctx, pdf_with(with_values(sited->content, text_site_values(sited->sites, layout, [](int, int, int) { return 1; }, 0))));
    const page_glyphs after = read_page_glyphs(ctx, &moved.get()->super, 0);
    ASSERT_EQ(after.glyphs.size(), before.glyphs.size());
    for (size_t k = 0; k < before.glyphs.size(); ++k) {
        const bool form = std::fabs(before.glyphs[k].y - (842 - 600)) < 1;
        SCOPED_TRACE(form ? "the form's text" : "the page's text");
        EXPECT_NEAR(after.glyphs[k].y - before.glyphs[k].y, form ? 0 : -TEXT_SHIFT, 0.002);
    }
}

page_glyph at(int c, double x, double y, double size = 10) { return {c, x, y, size, 1, 0, 0.5 * size}; }

// A line of `n` letters from x, spaced as prose.
void line(page_glyphs& page, double x, double y, int n, double size = 10) {
    for (int k = 0; k < n; ++k) page.glyphs.push_back(at('a' + k % 26, x + 6 * k, y, size));
}

// Numbers set in a fixed-width font, a word space apart, their gaps one above the other.
void numbers(page_glyphs& page, double y) {
    for (int group = 0; group < 5; ++group)
        for (int k = 0; k < 4; ++k) page.glyphs.push_back(at('0' + k, 72 + 27 * group + 6 * k, y));
}

TEST(TextLayer, LeavesTextInColumnsAndNearThemAlone) {
    struct Case {
        std::string name;
        std::vector<std::pair<double, double>> lines;  // baseline, where a wide gap starts (0: none)
        std::vector<double> beside;                    // baselines of a second column's short lines
        std::string moves;  // per unit, top to bottom: s moved, a moved along its baseline only, - left alone
        std::vector<double> number_rows = {};          // baselines of rows of numbers
        std::vector<double> scripts = {};              // baselines of 7-point words
        std::vector<double> at_edge = {};              // baselines of lines ending half a point inside the right edge
        std::vector<std::pair<double, double>> placed = {};  // where lines start along the baseline, and their baselines
    } cases[] = {
        {"prose", {{102, 0}, {114, 0}, {126, 0}}, {}, "sss"},
        {"a line at a baseline pool's edge", {{102, 0}, {116.1, 0}, {126, 0}}, {}, "sas"},
        {"a table row and the lines within four font sizes of it",
         {{102, 0}, {114, 0}, {126, 200}, {138, 0}, {190, 0}},
         {},
         "----s"},
        {"columns not level with each other", {{102, 0}, {250, 0}}, {109}, "--s"},
        {"rows of numbers a space apart", {{90, 0}, {302, 0}}, {}, "----s", {126, 138, 150}},
        // pdftotext takes a word into a line within half a font size of its baseline, and a line
        // into the block above within one and a half: such lines move along their baseline only.
        {"a superscript half a font size above its line", {{102, 0}, {190, 0}}, {}, "-as", {}, {97}},
        {"lines a block's spacing apart", {{102, 0}, {116.8, 0}, {190, 0}}, {}, "aas"},
        // A list's term and its description on one baseline (two pieces, [72, 191] and [392, 421]),
        // and lines far below beginning where the term ends, ending where the description
        // begins, and beginning clear of both: pdftotext read the term after its description
        // once a line below moved to overlap it.
        {"lines beginning or ending where a piece of another line ends or begins",
         {{102, 200}}, {}, "---s", {}, {}, {}, {{191.2, 302}, {273.2, 350}, {193.5, 402}}},
        {"lines further apart than a block's spacing", {{102, 0}, {118, 0}, {190, 0}}, {}, "sss"},
        {"a line ending at the page's right edge", {{102, 0}}, {}, "s-", {}, {}, {150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_glyphs page;
        page.x1 = 595;
        page.y1 = 842;
        for (const auto& [y, gap] : c.lines) {
            line(page, 72, y, 20);
            if (gap > 0) line(page, gap + 72 + 120, y, 5);
        }
        for (double y : c.beside) line(page, 400, y, 10);
        for (double y : c.number_rows) numbers(page, y);
        for (double y : c.scripts) line(page, 150, y, 3, 7);
        for (double y : c.at_edge) line(page, 595 - 0.5 - 119, y, 20);
        for (const auto& [x, y] : c.placed) line(page, x, y, 20);
        const text_page_layout layout = text_layout_of(page);
        std::string moves;
        for (const text_unit& u : layout.units) moves += u.shifted ? (u.across ? 's' : 'a') : '-';
        EXPECT_EQ(moves, c.moves);
    }
}

// The text object that draws a glyph stacked over another's (a fraction's numerator over its
// denominator, drawn by another text object at the same x) moves none of its lines, nor does the
// other; lines moved before an unmoved one leave it on exactly the bits it had, where
// extractors break ties between glyphs.
TEST(TextLayer, LeavesStackedGlyphsAndTheLinesAfterAMoveOnTheirBits) {
    struct Case {
        std::string name, content;
        std::vector<double> moved;  // per glyph of the page in content order: 1 moved, 0 not
    } cases[] = {
        {"a fraction",
         "BT /F1 10 Tf 72 700 Td (ab) Tj 0 -11.955 Td (cd=) Tj 50 3.922 Td /F1 7 Tf (1) Tj ET "
         "BT /F1 7 Tf 122 684.122 Td (6) Tj ET BT /F1 10 Tf 72 600 Td (ef) Tj ET",
         {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"lines after a moved one", "BT /F1 10 Tf 72.13 700.137 Td (ab) Tj 0 -11.955 Td (cd) Tj 0 -11.955 Td (ef) Tj ET",
         {1, 1, 0, 0, 0, 0}},
    };
    mupdf_context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first line of the second case moves; every line that may, in the first.
        const auto [before, after] = moved_up_and_right(ctx, c.content, [&](size_t k) { return c.name == "a fraction" || k == 0; });
        ASSERT_EQ(after.glyphs.size(), c.moved.size());
        ASSERT_EQ(before.glyphs.size(), c.moved.size());
        for (size_t k = 0; k < c.moved.size(); ++k) {
            SCOPED_TRACE(k);
            if (c.moved[k]) {
                EXPECT_NEAR(after.glyphs[k].x - before.glyphs[k].x, TEXT_SHIFT, 1e-4);
                EXPECT_NEAR(after.glyphs[k].y - before.glyphs[k].y, -TEXT_SHIFT, 1e-4);
            } else {
                EXPECT_EQ(after.glyphs[k].x, before.glyphs[k].x);
                EXPECT_EQ(after.glyphs[k].y, before.glyphs[k].y);
            }
        }
    }
}

// A superscript, a footnote mark or a subscript is one unit with its line: they move together,
// so their distance, which decides whether an extractor puts them on one line, stays.
TEST(TextLayer, MovesMarksAboveAndBelowWithTheirLine) {
    page_glyphs page;
    page.x1 = 595;
    page.y1 = 842;
    line(page, 72, 102, 20);
    page.glyphs.push_back(at('2', 200, 98.5, 7));
    page.glyphs.push_back(at('i', 210, 104.5, 7));
    line(page, 72, 114, 20);
    const text_page_layout layout = text_layout_of(page);
    ASSERT_EQ(layout.units.size(), 2u);
    EXPECT_EQ(layout.units[0].glyphs, 22);
}

TEST(TextLayer, RecordsEachPagesLinesAndRefusesDamage) {
    text_page_layout layout;
    layout.width = 595.276;
    layout.height = 841.89;
    layout.units = {{102.125, 72, 520.5, 10.91, 70, 0xdeadbeef, true},
                    {114.5, 90.25, 300, 9, 3, 0x1234, false},
                    {126.5, 72, 300, 9, 12, 0x5678, true, false}};
    // Units with a stacked glyph, moved or not: a copy made from the record keeps their text
    // objects still only if the record says which they are.
    layout.stacked = {1, 2};
    const std::string line = serialise_text_layout(layout);
    const std::optional<text_page_layout> back = parse_text_layout(line);
    ASSERT_TRUE(back) << line;
    ASSERT_EQ(back->units.size(), 3u);
    EXPECT_EQ(back->width, 595.276);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back->units[k].y, layout.units[k].y);
        EXPECT_EQ(back->units[k].x0, layout.units[k].x0);
        EXPECT_EQ(back->units[k].glyphs, layout.units[k].glyphs);
        EXPECT_EQ(back->units[k].hash, layout.units[k].hash);
        EXPECT_EQ(back->units[k].shifted, layout.units[k].shifted);
        if (layout.units[k].shifted) EXPECT_EQ(back->units[k].across, layout.units[k].across);
    }
    EXPECT_EQ(back->stacked, layout.stacked);
    EXPECT_TRUE(parse_text_layout("text 595 842"));
    for (const char* damaged : {"", "text", "text 595", "page 595 842", "text 595 842 1 2 3 4 5 ff",
                                "text 595 842 1 2 3 4 5 ff x", "text 595 842 1 2 3 4 5 ff ss", "text 595 842 1 2 3 4 -5 ff s",
                                "text 595 842 1 2 3 4 5 zz s", "text nan 842", "text 595 842 1e999 2 3 4 5 ff s"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(parse_text_layout(damaged));
    }
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : text + " ") {
        if (ch == ' ' || ch == '\n' || ch == '\f' || ch == '\t' || ch == '\r') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    return out;
}

std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string l = text.substr(at, end - at);
        const size_t a = l.find_first_not_of(" \f\t\r"), b = l.find_last_not_of(" \f\t\r");
        if (a != std::string::npos) out.push_back(l.substr(a, b - a + 1));
        at = end + 1;
    }
    return out;
}

// A traced copy and the same copy without its text layer read alike in pdftotext (by default and
// with -layout) and in mutool: the same words in the same order, the same lines. The stamp's
// letters are left out (pdftotext -nodiag; mutool writes each copy of the mark as a line of its
// own): where an extractor slots them in among the lines depends on the lines' heights.
TEST(TextLayer, ExtractedTextStaysTheSame) {
    std::vector<fs::path> books = {fs::path("/usr/share/R/doc/manual/R-data.pdf")};
    temp_dir dir;
    write_file(dir / "generated.pdf", zor::testing::make_text_book(6));
    books.push_back(dir / "generated.pdf");
    // Pages of the R reference manual and the Octave manual whose display formulas and spacing
    // an extractor once read otherwise: fractions, stacked sub- and superscripts, a superscript
    // half a font size above its line, paragraphs a block's spacing apart.
    ASSERT_EQ(run({"qpdf", "--empty", "--pages", "/usr/share/R/doc/manual/fullrefman.pdf", "365,898,1577,1818,1952,2104",
                   "/usr/share/doc/octave/octave.pdf", "531,877", "--", (dir / "formulas.pdf").string()})
                  .status,
              0);
    books.push_back(dir / "formulas.pdf");
    for (const fs::path& source : books) {
        SCOPED_TRACE(source.string());
        watermark_settings settings;
        settings.text = "ZOR CLASS LICENSE";
        settings.add_legal = false;
        settings.trace = copy_mark{0x5EED, zor::testing::keyed_symbols(0x5EED), "", {}};
        const auto copy = [&](const fs::path& out, bool text_layer) {
            mupdf_context ctx;
            open_book book = open_and_settle(ctx, source);
            traced_master master = describe_master(ctx, book, settings);
            stamp_pages(ctx, book, settings, text_layer ? &master : nullptr);
            merge_duplicates(ctx, book);
            int pages = 0;
            save_into_place(ctx, std::move(book.doc), out, pages);
        };
        copy(dir / "without.pdf", false);
        copy(dir / "with.pdf", true);
        for (const std::vector<std::string>& tool :
             std::vector<std::vector<std::string>>{{"pdftotext", "-nodiag"}, {"pdftotext", "-nodiag", "-layout"}, {"mutool", "draw", "-q", "-F", "txt", "-o"}}) {
            const bool layout = tool.size() == 3 && tool[0] == "pdftotext";
            SCOPED_TRACE(layout ? "pdftotext -layout" : tool[0]);
            const auto text_of = [&](const std::string& name) {
                std::vector<std::string> argv = tool;
                const std::string out = (dir / (name + ".txt")).string();
                if (tool[0] == "mutool") {
                    argv.push_back(out);
                    argv.push_back((dir / (name + ".pdf")).string());
                } else {
                    argv.push_back((dir / (name + ".pdf")).string());
                    argv.push_back(out);
                }
                EXPECT_EQ(run(argv).status, 0);
                return zor::testing::read_file(out);
            };
            const auto body = [&](const std::string& text) {
                std::string kept;
                for (const std::string& l : nonblank_lines(text))
                    if (std::string("ZOR CLASS LICENSE").find(l) == std::string::npos) kept += l + "\n";
                return kept;
            };
            const std::string a = body(text_of("without")), b = body(text_of("with"));
            EXPECT_EQ(words(a), words(b));
            // -layout keeps every word and line, and may count the spaces inside a line of a
            // table differently (its grid of columns rounds x).
            if (!layout) EXPECT_EQ(nonblank_lines(a), nonblank_lines(b));
        }
    }
}

// The bound assumes an innocent copy's score is a weighted sum of fair random signs, about
// standard normal. Scored against the text of a real suspect (a traced copy re-distilled by
// Ghostscript), 2,000 keys that made no copy give a mean near 0, a spread near 1 and no score near
// a claim, while the copy's own key stands far out.
TEST(TextLayer, DecoyKeysScoreAsTheBoundAssumes) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(12));
    watermark_settings settings;
    settings.text = "ZOR CLASS LICENSE";
    settings.add_legal = false;
    settings.trace = copy_mark{0xD0C5, zor::testing::keyed_symbols(0xD0C5), "", {}};
    const process_info info = process_pdf(dir / "book.pdf", dir / "copy.pdf", settings);
    ASSERT_EQ(run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + (dir / "gs.pdf").string(),
                   (dir / "copy.pdf").string()})
                  .status,
              0);
    const trace_reading reading = read_trace(dir / "gs.pdf", parse_trace_master(*info.trace_master));
    const auto text_score = [&](uint64_t key) {
        std::vector<trace_term> terms;
        for (const trace_term& t : trace_terms(reading, zor::testing::keyed_symbols(key)))
            if (text_layer_term(t)) terms.push_back(t);
        return zor::testing::z_score(terms);
    };
    EXPECT_GT(text_score(0xD0C5), 20);
    const int decoys = 2000;
    double sum = 0, squares = 0, highest = -100;
    for (int k = 1; k <= decoys; ++k) {
        const double z = text_score(0x9E3779B97F4A7C15ull * uint64_t(k));
        sum += z;
        squares += z * z;
        highest = std::max(highest, z);
    }
    const double mean = sum / decoys, spread = std::sqrt(squares / decoys - mean * mean);
    EXPECT_NEAR(mean, 0, 0.1);
    EXPECT_NEAR(spread, 1, 0.1);
    // One in 50 million for one normal score; 2,000 of them stay below it but once in 25,000 runs.
    EXPECT_LT(highest, 5.5);
}

}  // namespace
}  // namespace zor::engine
