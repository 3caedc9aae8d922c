/*
 * Checks the diagonal stamp at three levels: the layout arithmetic, the content stream written
 * from a layout, and the finished one-page PDF. The arithmetic cases feed layout_diagonal_stamp
 * with page sizes and settings and often hand the result to stamp_content, so numbers and drawing
 * operators are checked together. The document cases run _make_diagonal_stamp_pdf, reopen its
 * bytes with MuPDF and inspect the dictionaries that a viewer would use. Splitting by font is
 * tested against a fake fallback with fixed codes and widths, so those expectations do not depend
 * on installed fonts.
 */
#include "stamp/diagonal_stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "stamp/stamp_fonts.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::count_of;

// The table can be recomputed by hand. The default mark is 10390 thousandths wide, so at 26 points
// text_w is 270.14, along_gap 1.18 times that (318.77) and pad 0.6 times (162.08). The diagonal of
// A4 is sqrt(595² + 842²) = 1031.01. The grid counts fit the diagonal divided by the gap, rounded
// up, plus 3: 1031.01 / 72 gives 15 + 3 = 18 rows, and 1031.01 / 318.77 gives 4 + 3 = 7 columns.
// The grey level fits 0.5 + 1.2 × opacity.
TEST(DiagonalStamp, WorkedExamples) {
    struct Case {
        std::string name;
        double width, height, fontsize, opacity, step;
        double gray, text_w, along_gap, perp_gap, diag, pad;
        int n_perp, n_along;
        size_t drawn;
    } cases[] = {
        {"A4 defaults", 595, 842, 26, 0.1, 110, 0.62, 270.14, 318.77, 72, 1031.01, 162.08, 18, 7, 49},
        {"Letter defaults", 612, 792, 26, 0.1, 110, 0.62, 270.14, 318.77, 72, 1000.90, 162.08, 17, 7, 47},
        {"A4 legal-page settings", 595, 842, 24, 0.07, 110, 0.584, 249.36, 294.24, 72, 1031.01, 149.62, 18, 7, 49},
        {"A4 step 220", 595, 842, 26, 0.1, 220, 0.62, 270.14, 318.77, 121, 1031.01, 162.08, 12, 7, 29},
        {"A4 landscape", 842, 595, 26, 0.1, 110, 0.62, 270.14, 318.77, 72, 1031.01, 162.08, 18, 7, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stamp_layout l = layout_diagonal_stamp(c.width, c.height, DEFAULT_MARK, c.fontsize, c.opacity, c.step);
        EXPECT_NEAR(l.gray, c.gray, 1e-9);
        EXPECT_NEAR(l.text_w, c.text_w, 0.005);
        EXPECT_NEAR(l.along_gap, c.along_gap, 0.005);
        EXPECT_NEAR(l.perp_gap, c.perp_gap, 1e-9);
        EXPECT_NEAR(l.diag, c.diag, 0.005);
        EXPECT_NEAR(l.pad, c.pad, 0.005);
        EXPECT_EQ(l.n_perp, c.n_perp);
        EXPECT_EQ(l.n_along, c.n_along);
        // The drawn copies are far fewer than the grid positions, because centres holds just those
        // that pass the culling test.
        EXPECT_EQ(l.centres.size(), c.drawn);
        // Every copy of the content is one show-text inside its own save/restore pair.
        std::string content = stamp_content(l);
        // One show-text per copy holds because the default mark is a single Helvetica-Bold run; a
        // mark with fallback runs has several. The mark also contains no lowercase q, so counting
        // "q " finds only the save operators.
        EXPECT_EQ(count_of(content, " Tj"), c.drawn);
        EXPECT_EQ(count_of(content, "q "), c.drawn);
        EXPECT_EQ(count_of(content, " Q\n"), c.drawn);
    }
}

TEST(DiagonalStamp, DrawingOrderOfTheDefaultA4Stamp) {
    stamp_layout l = layout_diagonal_stamp(595, 842, DEFAULT_MARK, 26, 0.1, 110);
    ASSERT_EQ(l.centres.size(), 49u);
    // Row -9 lies 9 × 72 = 648 points across the text, which is 458.21 along each axis: from the
    // page centre (297.5, 421) that gives (755.71, -37.21). This is just inside the right limit of
    // 595 + 162.08 = 757.08, and row -10 would fall outside it.
    EXPECT_EQ(l.centres.front().i, -9);
    EXPECT_EQ(l.centres.front().j, 0);
    EXPECT_NEAR(l.centres.front().cx, 755.71, 0.005);
    EXPECT_NEAR(l.centres.front().cy, -37.21, 0.005);
    EXPECT_EQ(l.centres.back().i, 9);
    EXPECT_EQ(l.centres.back().j, 0);
    EXPECT_NEAR(l.centres.back().cx, -160.71, 0.005);
    EXPECT_NEAR(l.centres.back().cy, 879.21, 0.005);
    // Strictly ascending by row, then by column, which also rules out a copy being drawn twice.
    for (size_t k = 1; k < l.centres.size(); ++k) {
        const auto &a = l.centres[k - 1], &b = l.centres[k];
        EXPECT_TRUE(a.i < b.i || (a.i == b.i && a.j < b.j)) << k;
    }
    std::string content = stamp_content(l);
    // rfind with position 0 can match only at the start, so this is a prefix test. The state,
    // colour and font must come before the first q, because the copies inherit them and each Q
    // returns to them.
    EXPECT_EQ(content.rfind("/GS1 gs 0.62 0.62 0.62 rg /F1 26 Tf\n", 0), 0u) << content.substr(0, 60);
    // The first glyph of the copy centred at (755.71, -37.21) starts 135.07 points before it
    // along the 45-degree baseline.
    EXPECT_NE(content.find("q BT 0.7071 0.7071 -0.7071 0.7071 660.1963 -132.7141 Tm (ZOR CLASS LICENSE) Tj ET Q\n"),
              std::string::npos)
        << content.substr(0, 200);
}

TEST(DiagonalStamp, Normalisation) {
    struct Case {
        std::string name, text;
        double fontsize, opacity, step;
        std::string drawn_text;
        double want_fontsize, want_opacity, want_gray;
    } cases[] = {
        {"empty text draws the default mark", "", 26, 0.1, 110, "ZOR CLASS LICENSE", 26, 0.1, 0.62},
        {"blanks around the text are dropped", "  ACME \t", 26, 0.1, 110, "ACME", 26, 0.1, 0.62},
        {"small font size clamped up", "X", 10, 0.1, 110, "X", 16, 0.1, 0.62},
        {"large font size clamped down", "X", 60, 0.1, 110, "X", 48, 0.1, 0.62},
        {"zero opacity clamped up", "X", 26, 0, 110, "X", 26, 0.05, 0.56},
        {"high opacity clamped down", "X", 26, 0.5, 110, "X", 26, 0.22, 0.764},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stamp_layout l = layout_diagonal_stamp(595, 842, c.text, c.fontsize, c.opacity, c.step);
        EXPECT_EQ(l.text, c.drawn_text);
        // Exact equality is possible because A4 is below A0, so the clamped size is not multiplied
        // by a page scale.
        EXPECT_DOUBLE_EQ(l.fontsize, c.want_fontsize);
        EXPECT_DOUBLE_EQ(l.opacity, c.want_opacity);
        EXPECT_NEAR(l.gray, c.want_gray, 1e-9);
    }
}

// The expected gaps fit two rules. Along the text, the larger of a width term and 0.9 × step wins:
// step 354 gives 318.6, just under the 318.77 of the default mark, while step 400 gives 360.
// Across the text it is 0.55 × step but no less than 72, so step 110 (60.5) and anything smaller,
// zero and negative included, end at 72.
TEST(DiagonalStamp, Spacing) {
    struct Case {
        std::string name, text;
        double step;
        double along_gap, perp_gap;
    } cases[] = {
        {"default text, step 70", "", 70, 318.77, 72},
        {"default text, step 354 still leaves the width terms", "", 354, 318.77, 194.7},
        {"default text, step 400 widens the row", "", 400, 360, 220},
        {"zero step behaves like a small one", "", 0, 318.77, 72},
        {"negative step behaves like a small one", "", -50, 318.77, 72},
        {"one letter: the step term wins", "Z", 110, 99, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stamp_layout l = layout_diagonal_stamp(595, 842, c.text, 26, 0.1, c.step);
        // For "Z" the text is only 611 × 26 / 1000 = 15.89 points wide, so 0.9 × 110 = 99 decides
        // the gap.
        EXPECT_NEAR(l.along_gap, c.along_gap, 0.005);
        EXPECT_NEAR(l.perp_gap, c.perp_gap, 0.005);
        EXPECT_GE(l.centres.size(), 1u);
    }
    // Steps 70 and 110 make identical stamps for the default text at 26 points.
    EXPECT_EQ(stamp_content(layout_diagonal_stamp(595, 842, "", 26, 0.1, 70)),
              stamp_content(layout_diagonal_stamp(595, 842, "", 26, 0.1, 110)));
}

// Pages beyond A0 are stamped at a larger scale, so even a page far beyond PDF's largest size
// gets a grid of the size A0 has; a strip of extreme proportions, or a page of no finite size,
// is refused before a copy is placed.
TEST(DiagonalStamp, PageSizeBoundsTheGrid) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        double width, height;
        bool stamped;
    } cases[] = {
        {"200 inches square", 14400, 14400, true},
        {"200 by 2000 inches", 14400, 144000, true},
        {"a million points square", 1e6, 1e6, true},
        {"a strip ten million points long", 100, 1e7, false},
        {"infinite width", inf, 842, false},
        {"not a number", std::nan(""), 842, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stamped) {
            // One letter at the smallest font size with step 0 packs the copies tightly, which
            // makes this a demanding case for the bound.
            EXPECT_LT(layout_diagonal_stamp(c.width, c.height, "Z", 16, 0.1, 0).centres.size(), 20000u);
        } else {
            // A NaN size compares false with any limit, so a plain "greater than the maximum" test
            // would let it through; this case pins that it is refused as well.
            EXPECT_THROW(layout_diagonal_stamp(c.width, c.height, "Z", 16, 0.1, 0), processing_failure);
        }
    }
}

TEST(DiagonalStamp, TinyPageKeepsTheCentreCopyAndItsNeighboursWithinPad) {
    stamp_layout l = layout_diagonal_stamp(20, 20, DEFAULT_MARK, 26, 0.1, 110);
    ASSERT_FALSE(l.centres.empty());
    bool centre = false;
    for (const auto& p : l.centres) {
        if (p.i == 0 && p.j == 0) centre = true;
        // Culling looks at a copy's centre, which may lie up to pad outside the page on either
        // axis, here from -162.08 to 182.08. Row 4 would be 203.6 from the page centre at 10, so
        // at 213.6 it is dropped. A neighbouring column is 225.4 away along the axes and drops out
        // too.
        EXPECT_GE(p.cx, -l.pad);
        EXPECT_LE(p.cx, 20 + l.pad);
        EXPECT_GE(p.cy, -l.pad);
        EXPECT_LE(p.cy, 20 + l.pad);
    }
    EXPECT_TRUE(centre);
    // Rows are 72 apart across the text and pad is 162.08, so the copies i = -3..3 of column 0
    // (offsets up to 152.7 in x and y) are drawn and none of another column.
    EXPECT_EQ(l.centres.size(), 7u);
}

TEST(DiagonalStamp, TextEncodingAndWidth) {
    struct Case {
        std::string name, utf8, win_ansi;
        int width;
    } cases[] = {
        {"default mark", "ZOR CLASS LICENSE", "ZOR CLASS LICENSE", 10390},
        {"latin-1 letters", "Café", "Caf\xE9", 722 + 556 + 333 + 556},
        {"euro and dashes from the 0x80 row", "\u20AC\u2013", "\x80\x96", 556 + 556},
        {"hangul stands in as question marks", "홍길동", "???", 3 * 611},
        {"parentheses and backslash", "(a\\b)", "(a\\b)", 333 + 556 + 278 + 611 + 333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Conversion goes by character, not by byte: the three Hangul syllables take nine UTF-8
        // bytes but become three question marks, 3 × 611 = 1833 thousandths wide.
        EXPECT_EQ(to_win_ansi(c.utf8), c.win_ansi);
        EXPECT_EQ(helvetica_bold_width(to_win_ansi(c.utf8)), c.width);
    }
    // Delimiters in the text are escaped in the content, other bytes become octal escapes.
    std::string content = stamp_content(layout_diagonal_stamp(595, 842, "(a\\b) Café", 26, 0.1, 110));
    // Without the C++ escaping the expected operand reads (\(a\\b\) Caf\351). The é is byte 0xE9
    // in WinAnsi, which is 351 in octal.
    EXPECT_NE(content.find("(\\(a\\\\b\\) Caf\\351) Tj"), std::string::npos);
}

// A stamp document opened from its bytes; the document keeps the stream, the stream its copy.
document_ptr open_stamp_document(fz_context* ctx, const std::string& bytes) {
    // MuPDF reports errors by longjmp, which skips C++ destructors. So each raw pointer is filled
    // inside a guarded call and handed to its owner only after that call has returned.
    fz_buffer* buf = nullptr;
    guarded(ctx, [&] {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    });
    auto owned_buf = own(ctx, buf);
    fz_stream* in = nullptr;
    guarded(ctx, [&] { in = fz_open_buffer(ctx, buf); });
    auto owned_in = own(ctx, in);
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_open_document_with_stream(ctx, in); });
    return own(ctx, doc);
}

TEST(DiagonalStamp, StampDocumentHasOnePageTextOnlyWithNamedFontAndOneAlpha) {
    std::string bytes = _make_diagonal_stamp_pdf(612, 792, "", 26, 0.1, 110);
    // The context is declared before the document so that it is destroyed after it; dropping the
    // document still needs the context.
    mupdf_context ctx;
    auto owned_doc = open_stamp_document(ctx, bytes);
    pdf_document* doc = owned_doc.get();

    // embedded and images start at 1, the value the expectations reject, so they pass only if the
    // lookups below really ran and found nothing.
    int pages = 0, embedded = 1, fonts = 0, gstates = 0, images = 1;
    float ca = 0;
    fz_rect box{};
    std::string base_font, content;
    pdf_obj* page = nullptr;
    guarded(ctx, [&] {
        pages = pdf_count_pages(ctx, doc);
        page = pdf_lookup_page_obj(ctx, doc, 0);
        box = pdf_to_rect(ctx, pdf_dict_get(ctx, page, PDF_NAME(MediaBox)));
        pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        pdf_obj* font_dict = pdf_dict_get(ctx, res, PDF_NAME(Font));
        fonts = pdf_dict_len(ctx, font_dict);
        pdf_obj* font = pdf_dict_gets(ctx, font_dict, "F1");
        // In PDF a font program is attached through the FontDescriptor, so a font without one is
        // referenced by name only.
        embedded = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor)) != nullptr;
        gstates = pdf_dict_len(ctx, pdf_dict_get(ctx, res, PDF_NAME(ExtGState)));
        ca = pdf_to_real(ctx, pdf_dict_get(ctx, pdf_dict_gets(ctx, pdf_dict_get(ctx, res, PDF_NAME(ExtGState)), "GS1"), PDF_NAME(ca)));
        images = pdf_dict_get(ctx, res, PDF_NAME(XObject)) != nullptr;
    });
    pdf_obj* font = nullptr;
    guarded(ctx, [&] {
        font = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_dict_get(ctx, page, PDF_NAME(Resources)), PDF_NAME(Font)), "F1");
    });
    base_font = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    fz_buffer* contents = nullptr;
    // pdf_load_stream returns the decoded bytes, so the comparison below holds whether or not the
    // stream is stored compressed.
    guarded(ctx, [&] { contents = pdf_load_stream(ctx, pdf_dict_get(ctx, page, PDF_NAME(Contents))); });
    auto owned_contents = own(ctx, contents);
    content = buffer_bytes(ctx, contents);

    EXPECT_EQ(pages, 1);
    EXPECT_EQ(box.x1 - box.x0, 612);
    EXPECT_EQ(box.y1 - box.y0, 792);
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(base_font, "Helvetica-Bold");
    EXPECT_FALSE(embedded);
    EXPECT_EQ(gstates, 1);
    EXPECT_NEAR(ca, 0.1, 1e-6);
    EXPECT_FALSE(images);
    EXPECT_EQ(count_of(content, " Tj"), 47u);
    // Byte equality ties the document to the layout tests: whatever they establish about
    // stamp_content also applies to the page that is written.
    EXPECT_EQ(content, stamp_content(layout_diagonal_stamp(612, 792, "", 26, 0.1, 110)));
}

// A stand-in fallback: Hangul in font 1, everything else in font 2, each character's code its
// code point's low 16 bits, 1000 (Hangul) or 500 thousandths wide.
fallback_char fake_fallback(char32_t u) {
    // U+AC00 to U+D7A3 is the Unicode block of Hangul syllables.
    bool hangul = u >= 0xAC00 && u <= 0xD7A3;
    // The two fonts differ in width so that a run measured in the wrong font shows up in the sums.
    // With the code point as the code, 홍 (U+D64D) must appear as the big-endian bytes D6 4D.
    return {hangul ? 1 : 2, unsigned(u & 0xFFFF), hangul ? 1000 : 500};
}

// Neighbouring characters of one font join into one run, and a change of font starts a new one,
// even between two fallback fonts. A space is WinAnsi, so in "A 홍길 B" the blanks stay with the
// Latin letters and the middle run holds Hangul alone.
TEST(DiagonalStamp, RunsSplitTheMarkByFont) {
    struct Case {
        std::string name, text;
        std::vector<stamp_run> runs;
    } cases[] = {
        {"all WinAnsi is one Helvetica-Bold run", "ZOR CLASS LICENSE", {{0, "ZOR CLASS LICENSE", 10390}}},
        {"Hangul between Latin", "A 홍길 B",
         {{0, "A ", 722 + 278}, {1, "\xD6\x4D\xAE\x38", 2000}, {0, " B", 278 + 722}}},
        {"Hangul first", "홍A", {{1, "\xD6\x4D", 1000}, {0, "A", 722}}},
        {"two fallback fonts side by side", "홍\u0E01", {{1, "\xD6\x4D", 1000}, {2, "\x0E\x01", 500}}},
        {"a control character is a blank", "A\tB", {{0, "A B", 722 + 278 + 722}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = stamp_runs(c.text, fake_fallback);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same k.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].font, c.runs[k].font) << k;
            EXPECT_EQ(runs[k].codes, c.runs[k].codes) << k;
            EXPECT_EQ(runs[k].width, c.runs[k].width) << k;
        }
        // all_win_ansi has to agree with the split. Page stamping asks it first and, when it is
        // true, splits without a fallback, so a wrong true would draw question marks. A tab counts
        // as covered because it is drawn as a blank.
        EXPECT_EQ(all_win_ansi(c.text), c.runs.size() == 1 && c.runs[0].font == 0);
    }
}

TEST(DiagonalStamp, FallbackRunsCountInTheWidthAndSwitchFontsInsideEachCopy) {
    const std::string mark = "A 홍길 B";
    auto runs = stamp_runs(mark, fake_fallback);
    // The runs have to be passed in. Otherwise the text is split without a fallback and each
    // syllable is measured as a "?" of 611 instead of 1000, giving 83.77 points rather than 104.
    stamp_layout l = layout_diagonal_stamp(595, 842, mark, 26, 0.1, 110, true, &runs);
    EXPECT_NEAR(l.text_w, (722 + 278 + 2000 + 278 + 722) * 26 / 1000.0, 1e-9);
    // For a short mark the fixed margin matters: 104 + 24 = 128 exceeds both 1.18 × 104 = 122.72
    // and 0.9 × 110 = 99.
    EXPECT_GE(l.along_gap, l.text_w + 24);
    EXPECT_NEAR(l.pad, 0.6 * l.text_w, 1e-9);
    std::string content = stamp_content(l);
    EXPECT_EQ(content.rfind("/GS1 gs 0.62 0.62 0.62 rg /F1 26 Tf\n", 0), 0u) << content.substr(0, 60);
    // Back in /F1 after the fallback run; the next copy starts in /F1 again after its Q.
    EXPECT_NE(content.find(" Tm (A ) Tj /F2 26 Tf <D64DAE38> Tj /F1 26 Tf ( B) Tj ET Q\n"),
              std::string::npos)
        << content.substr(0, 200);
    // Each copy must switch to /F2 itself, because the Q that ends the copy before it restores
    // /F1.
    EXPECT_EQ(count_of(content, "/F2 26 Tf"), l.centres.size());
}

// The stamp document of a Hangul mark: Helvetica-Bold by name for the Latin letters and one
// embedded subset font with a Unicode map for the Hangul, whichever fallback the machine offers.
TEST(DiagonalStamp, StampDocumentOfAHangulMarkEmbedsOneFallbackSubset) {
    std::string bytes = _make_diagonal_stamp_pdf(595, 842, "홍길동 CLASS", 26, 0.1, 110);
    mupdf_context ctx;
    auto owned_doc = open_stamp_document(ctx, bytes);
    pdf_document* doc = owned_doc.get();

    int fonts = 0, f1_embedded = 1, f2_file = 0, f2_to_unicode = 0;
    // These will point into name objects owned by the document, so they may be read only while
    // owned_doc is alive.
    const char* f1_base = "";
    const char* f2_subtype = "";
    const char* f2_base = "";
    guarded(ctx, [&] {
        pdf_obj* font_dict = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Resources)),
                                          PDF_NAME(Font));
        fonts = pdf_dict_len(ctx, font_dict);
        pdf_obj* f1 = pdf_dict_gets(ctx, font_dict, "F1");
        f1_base = pdf_to_name(ctx, pdf_dict_get(ctx, f1, PDF_NAME(BaseFont)));
        f1_embedded = pdf_dict_get(ctx, f1, PDF_NAME(FontDescriptor)) != nullptr;
        pdf_obj* f2 = pdf_dict_gets(ctx, font_dict, "F2");
        f2_subtype = pdf_to_name(ctx, pdf_dict_get(ctx, f2, PDF_NAME(Subtype)));
        f2_base = pdf_to_name(ctx, pdf_dict_get(ctx, f2, PDF_NAME(BaseFont)));
        f2_to_unicode = pdf_is_stream(ctx, pdf_dict_get(ctx, f2, PDF_NAME(ToUnicode)));
        // A Type0 font has no descriptor of its own; it belongs to the single descendant font,
        // which is where the embedded file hangs.
        pdf_obj* descriptor = pdf_dict_get(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, f2, PDF_NAME(DescendantFonts)), 0),
                                           PDF_NAME(FontDescriptor));
        // TrueType outlines are embedded as FontFile2 and CFF ones as FontFile3. Either is
        // accepted, since the fallback chosen may be of either kind.
        f2_file = pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2))) ||
                  pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3)));
    });
    EXPECT_EQ(fonts, 2);
    EXPECT_STREQ(f1_base, "Helvetica-Bold");
    EXPECT_FALSE(f1_embedded);
    EXPECT_STREQ(f2_subtype, "Type0");
    // A subset font's name starts with a tag of six letters and a plus sign, as in ABCDEF+Name,
    // which puts the plus at index 6.
    EXPECT_EQ(std::string(f2_base).find('+'), 6u) << f2_base;
    EXPECT_TRUE(f2_to_unicode);
    EXPECT_TRUE(f2_file);
}

}  // namespace
}  // namespace zor::engine
