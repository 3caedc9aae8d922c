#include "trace_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "job_settings.h"
#include "test_support.h"
#include "trace/raster_reading.h"
#include "trace/text_layer.h"
#include "trace/trace_mark.h"
#include "trace_keys.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::fixture_page;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::traced_settings;
using zor::testing::write_file;
using zor::testing::z_score;

symbol_source keyed(uint64_t key) { return zor::testing::keyed_symbols(key); }

std::string book(int pages) { return zor::testing::make_text_book(pages); }

double best_decoy(const trace_reading& r, int decoys) {
    double best = -100;
    for (uint64_t k = 1; k <= uint64_t(decoys); ++k) best = std::max(best, z_score(trace_terms(r, keyed(k * 7919))));
    return best;
}

// Every mark is read back, all its weak marks too: the default one, one of a single letter,
// and a Hangul one (drawn in a fallback font, measured by the first glyph of each copy).
TEST(Trace, ReadsTheTrueCopyBackAndNoOther) {
    temp_dir dir;
    write_file(dir / "book.pdf", book(12));
    struct Case {
        std::string name, mark;
        double min_z;
    } cases[] = {
        {"default mark", "", 12},
        {"one letter", "Z", 8},
        {"Hangul", "홍길동 CLASS", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watermark_settings s = traced_settings(0x1234);
        s.text = c.mark;
        process_info info = process_pdf(dir / "book.pdf", dir / "copy.pdf", s);
        trace_reading r = read_trace(dir / "copy.pdf", parse_trace_master(*info.trace_master));
        EXPECT_EQ(r.suspect_pages, 14);
        EXPECT_EQ(r.pages.size(), 12u);
        EXPECT_GT(z_score(trace_terms(r, keyed(0x1234))), c.min_z);
        EXPECT_LT(best_decoy(r, 200), 5);
        EXPECT_EQ(copy_id_of_document_id(r.document_id, keyed(0x1234)), std::optional<uint64_t>(0x1234));
        EXPECT_FALSE(copy_id_of_document_id(r.document_id, keyed(0x1235)));
        EXPECT_EQ(claimed_copy_id(r.document_id), std::optional<uint64_t>(0x1234));
        EXPECT_EQ(r.info_copy, "0000000000001234");
        EXPECT_EQ(r.xmp_copy, "0000000000001234");
        EXPECT_EQ(r.codes, std::vector<std::string>(12, "K7QX-M2PA"));
    }
}

// Pages of three copies put together: each copy is named by its own pages, an innocent one not.
TEST(Trace, NamesEveryCopyOfAMixedFile) {
    temp_dir dir;
    write_file(dir / "book.pdf", book(18));
    std::string master;
    for (uint64_t id : {11, 22, 33})
        master = *process_pdf(dir / "book.pdf", dir / fmt::format("c{}.pdf", id), traced_settings(id)).trace_master;
    auto r = run({"qpdf", "--empty", "--pages", (dir / "c11.pdf").string(), "1-6", (dir / "c22.pdf").string(), "8-13",
                  (dir / "c33.pdf").string(), "15-20", "--", (dir / "mixed.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    trace_reading reading = read_trace(dir / "mixed.pdf", parse_trace_master(master));
    // Pages 2 and 20 of each copy are its legal pages, which no master page matches.
    EXPECT_EQ(reading.pages.size(), 16u);
    for (uint64_t id : {11, 22, 33}) EXPECT_GT(z_score(trace_terms(reading, keyed(id))), 8) << id;
    EXPECT_LT(z_score(trace_terms(reading, keyed(44))), 5);
    EXPECT_LT(best_decoy(reading, 200), 5);
}

// What a leaker does to a copy with the free tools, each a real run of the tool. The copy must
// still be named by its own keyed symbols, far above any of 500 decoy keys.
TEST(Trace, SurvivesTheUsualAttacks) {
    temp_dir dir;
    write_file(dir / "book.pdf", book(16));
    const std::string copy = (dir / "copy.pdf").string(), out = (dir / "attacked.pdf").string(),
                      step = (dir / "step.pdf").string();
    process_info info = process_pdf(dir / "book.pdf", copy, traced_settings(0xC0FFEE));
    const trace_master master = parse_trace_master(*info.trace_master);
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> commands;
        size_t min_pages;
    } cases[] = {
        {"as issued", {{"cp", copy, out}}, 16},
        {"legal pages dropped by qpdf", {{"qpdf", copy, "--pages", copy, "1,3-r2", "--", out}}, 16},
        {"legal pages dropped by pdftk", {{"pdftk", copy, "cat", "1", "3-r2", "output", out}}, 16},
        {"metadata stripped, then linearized",
         {{"cp", copy, step}, {"exiftool", "-q", "-overwrite_original", "-all:all=", step}, {"qpdf", "--linearize", step, out}},
         16},
        {"pages copied into an empty file", {{"qpdf", "--empty", "--pages", copy, "1-z", "--", out}}, 16},
        {"mutool clean -gggg", {{"mutool", "clean", "-gggg", copy, out}}, 16},
        {"qpdf --qdf", {{"qpdf", "--qdf", copy, out}}, 16},
        {"pdftk uncompress", {{"pdftk", copy, "output", out, "uncompress"}}, 16},
        {"Ghostscript pdfwrite /ebook",
         {{"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-sOutputFile=" + out, copy}},
         16},
        {"Ghostscript pdfwrite /screen",
         {{"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/screen", "-sOutputFile=" + out, copy}},
         16},
        {"a quarter of the pages kept, out of order", {{"qpdf", copy, "--pages", copy, "14,4,9,11", "--", out}}, 4},
        {"margins cropped unevenly",
         {{"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + out, "-c",
           "[/CropBox [60 40 560 760] /PAGES pdfmark", "-f", copy}},
         16},
        {"turned by 90 degrees", {{"qpdf", copy, "--rotate=+90", out}}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        for (const auto& argv : c.commands) {
            auto r = run(argv);
            // qpdf ends with 3 when it succeeded with warnings: exiftool's update of a file with
            // object streams frees the compressed /Info under a new generation, which qpdf notes.
            const bool qpdf_warned = argv[0] == "qpdf" && r.status == 3;
            ASSERT_TRUE(r.status == 0 || qpdf_warned) << argv[0] << ": " << r.err;
        }
        trace_reading reading = read_trace(out, master);
        EXPECT_GE(reading.pages.size(), c.min_pages);
        const double z = z_score(trace_terms(reading, keyed(0xC0FFEE)));
        const double decoy = best_decoy(reading, 500);
        EXPECT_GT(z, 8);
        EXPECT_LT(decoy, 5);
    }
}

// Files that carry no copy's marks give no evidence, never a guess: the plain master, a
// rasterised copy, a different book.
TEST(Trace, GivesNoEvidenceWithoutMarks) {
    temp_dir dir;
    write_file(dir / "book.pdf", book(6));
    process_info info = process_pdf(dir / "book.pdf", dir / "copy.pdf", traced_settings(0xBEEF));
    const trace_master master = parse_trace_master(*info.trace_master);
    watermark_settings plain = traced_settings(0xBEEF);
    plain.trace.reset();
    process_pdf(dir / "book.pdf", dir / "plain.pdf", plain);
    auto raster = run({"pdftoppm", "-r", "50", "-png", (dir / "copy.pdf").string(), (dir / "page").string()});
    ASSERT_EQ(raster.status, 0) << raster.err;
    std::vector<std::string> img2pdf = {"img2pdf", "-o", (dir / "raster.pdf").string()};
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".png") img2pdf.push_back(e.path().string());
    std::sort(img2pdf.begin() + 3, img2pdf.end());
    ASSERT_EQ(run(img2pdf).status, 0);
    write_file(dir / "other.pdf", make_pdf(5));

    struct Case {
        std::string name, file;
        size_t pages_matched;
    } cases[] = {
        {"the master stamped plainly", "plain.pdf", 6},
        {"the source itself", "book.pdf", 6},
        {"a rasterised copy", "raster.pdf", 0},
        {"another document", "other.pdf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace_reading r = read_trace(dir / c.file, master);
        EXPECT_EQ(r.pages.size(), c.pages_matched);
        EXPECT_TRUE(trace_terms(r, keyed(0xBEEF)).empty());
        EXPECT_FALSE(copy_id_of_document_id(r.document_id, keyed(0xBEEF)));
        EXPECT_TRUE(r.codes.empty());
    }
}

// A line read from its glyphs on one page and from its pixels on another (a suspect that repeats
// the page, once as a picture) is one symbol of the copy, counted once and keyed as the text
// layer's; page by page each reading keeps the layer it was read by.
TEST(Trace, FoldsALineReadFromPixelsWithTheSameLineReadFromText) {
    trace_reading r;
    trace_page text_page, picture_page;
    text_page.suspect_page = 0;
    text_page.master_page = 4;
    text_page.text = {{TRACE_LAYER_TEXT_ACROSS, 7, 1.0, 1.0}, {TRACE_LAYER_TEXT_ALONG, 7, -1.0, 1.0}};
    picture_page.suspect_page = 1;
    picture_page.master_page = 4;
    picture_page.picture = true;
    picture_page.text = {{TRACE_LAYER_RASTER, 7, 0.5, 0.5}};
    r.pages = {text_page, picture_page};
    const symbol_source symbol = keyed(0xBEEF);
    const std::vector<trace_term> terms = trace_terms(r, symbol);
    ASSERT_EQ(terms.size(), 2u);
    for (const trace_term& t : terms) EXPECT_TRUE(text_layer_term(t));
    const auto across =
        std::find_if(terms.begin(), terms.end(), [](const trace_term& t) { return t.layer == TRACE_LAYER_TEXT_ACROSS; });
    ASSERT_NE(across, terms.end());
    EXPECT_DOUBLE_EQ(across->w, 1.5);
    EXPECT_DOUBLE_EQ(across->y, (1.0 + 0.25) / 1.5);
    EXPECT_EQ(across->x, symbol(TRACE_LAYER_TEXT_ACROSS, 4, 7));
    const std::vector<trace_page_term> pages = trace_page_terms(r, symbol);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(trace_layer_name(pages[0].layer), "text");
    EXPECT_EQ(trace_layer_name(pages[2].layer), "raster");
    EXPECT_EQ(pages[2].suspect_page, 1);
    EXPECT_EQ(pages[2].x, across->x);
}

TEST(Trace, RefusesWhatIsNoReadablePdf) {
    temp_dir dir;
    write_file(dir / "notes.pdf", "just some words");
    const trace_master master{};
    struct Case {
        std::string name;
        fs::path path;
        std::string message_start;
    } cases[] = {
        {"not a PDF", dir / "notes.pdf", "PDF를 열 수 없습니다: "},
        {"missing", dir / "gone.pdf", "PDF를 열 수 없습니다: "},
        {"a folder", dir.path(), "PDF 파일이 아니라 폴더입니다: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_trace(c.path, master);
            ADD_FAILURE() << "read";
        } catch (const processing_failure& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
    for (std::string damaged : {"", "zor-trace 2\n", "zor-trace 1\ngrid 26 270 318 72\nglyphs 5a:0 4f:x\n",
                                "zor-trace 1\ngrid 26 270 318 72\nglyphs 5a:0\npage 12\n"}) {
        SCOPED_TRACE(damaged);
        EXPECT_THROW(parse_trace_master(damaged), processing_failure);
    }
    trace_master m{26, 270.14, 318.77, 72, {{'Z', 0}, {0xD64D, 18.5}}, {{1, 2, 0xFFFFFFFF}, {}}};
    trace_master back = parse_trace_master(serialise_trace_master(m));
    EXPECT_EQ(back.along_gap, m.along_gap);
    ASSERT_EQ(back.glyphs.size(), 2u);
    EXPECT_EQ(back.glyphs[1].c, 0xD64D);
    EXPECT_EQ(back.glyphs[1].before, 18.5);
    EXPECT_EQ(back.signatures, m.signatures);
}

// Grey levels of a page rendered at 150 dpi.
std::string render_gray(const fs::path& pdf, int page, const fs::path& stem) {
    auto r = run({"pdftoppm", "-r", "150", "-gray", "-f", std::to_string(page), "-l", std::to_string(page),
                  "-singlefile", pdf.string(), stem.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string pgm = zor::testing::read_file(stem.string() + ".pgm");
    // "P5\n<w> <h>\n255\n" then one byte per pixel.
    size_t at = 0;
    for (int fields = 0; fields < 4; ++fields) {
        at = pgm.find_first_not_of(" \n", at);
        at = pgm.find_first_of(" \n", at);
    }
    return pgm.substr(at + 1);
}

// A traced copy looks like the plain one. Its copies move by 0.4 pt along their baseline and the
// whole stamp by 0.4 pt across it, together at most 0.57 pt, 1.2 pixels at 150 dpi (0.48 pt a
// pixel): only the edges of the mark's own letters may change, so every change must lie within
// 3 pixels (that move plus a pixel of anti-aliasing on either side) of where the plain mark
// itself changes the page at all (the mask), and none may be
// larger than what the mark itself does to the page (grey 0.62 at opacity 0.1 lightens black by
// 16 levels and darkens white by 10), plus 2 levels of rounding. The page's own text moves too
// (the text layer, trace/text_layer.h: whole lines by 0.25 pt, half a pixel), so its letters'
// edges change by any amount; away from them (3 pixels from the source's ink) the bounds above
// hold, and nothing changes away from both. The short code, small faint text that the plain
// stamp does not have, is left out here.
TEST(Trace, LooksLikeThePlainStamp) {
    temp_dir dir;
    write_file(dir / "book.pdf", book(2));
    watermark_settings plain = traced_settings(0xFACE);
    plain.trace.reset();
    plain.add_legal = false;
    watermark_settings marked = traced_settings(0xFACE);
    marked.trace->code.clear();
    marked.add_legal = false;
    process_pdf(dir / "book.pdf", dir / "plain.pdf", plain);
    process_pdf(dir / "book.pdf", dir / "traced.pdf", marked);
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        std::string source = render_gray(dir / "book.pdf", page, dir / "s");
        std::string a = render_gray(dir / "plain.pdf", page, dir / "a");
        std::string b = render_gray(dir / "traced.pdf", page, dir / "b");
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), source.size());
        const auto level = [](const std::string& img, size_t k) { return int(static_cast<unsigned char>(img[k])); };
        const size_t width = 1240;  // A4 at 150 dpi, 1240 pixels wide
        ASSERT_EQ(a.size() % width, 0u);
        std::vector<char> mark(a.size(), 0), ink(a.size(), 0);
        for (size_t k = 0; k < a.size(); ++k) {
            mark[k] = level(a, k) != level(source, k);
            ink[k] = level(source, k) < 250;
        }
        const auto near = [&](const std::vector<char>& mask, size_t k) {
            for (long dy = -3; dy <= 3; ++dy)
                for (long dx = -3; dx <= 3; ++dx) {
                    long at = long(k) + dy * long(width) + dx;
                    if (at >= 0 && at < long(a.size()) && mask[size_t(at)]) return true;
                }
            return false;
        };
        int worst = 0;
        size_t changed = 0, outside = 0, text = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            int d = std::abs(level(a, k) - level(b, k));
            if (d <= 2) continue;
            if (near(ink, k)) {
                ++text;
                continue;
            }
            worst = std::max(worst, d);
            ++changed;
            outside += !near(mark, k);
        }
        std::cout << "page " << page << ": worst " << worst << " levels away from the text, " << changed
                  << " pixels changed there, " << outside << " outside the mark; " << text << " at the text\n";
        EXPECT_LE(worst, 18);
        EXPECT_EQ(outside, 0u);
    }
}

}  // namespace
}  // namespace zor::engine
