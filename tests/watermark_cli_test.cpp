// End-to-end tests of the watermark_pdf tool: the real executable on generated and real PDFs,
// its output judged by readers that did not write it (qpdf, poppler, mutool).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::count_of;
using zor::testing::fixture_page;
using zor::testing::lines_of;
using zor::testing::make_pdf;
using zor::testing::pdf_from_objects;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_options;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::tool;
using zor::testing::write_file;

// Runs the watermark_pdf executable on PDFs and checks its exit status, its printed text and the
// file it leaves. A test works in its own temp_dir: it writes the input there, calls tool with an
// argument list and a working folder, then passes the result to the helpers. The helpers run
// command-line readers and turn their text, JSON or XML into vectors and small structs to compare.
// Two of them walk mutool's structured text line by line: stamped_lines picks text by font name,
// diagonal_copies by its 45-degree direction. The tests share constants and helpers but no mutable
// state, so they can run in any order.
const std::string MARK = "ZOR CLASS LICENSE";
// Read only by RealThirdPartyManual, which skips itself when the file is absent, so the other
// tests do not need R's manuals installed.
const std::string R_EXTS = "/usr/share/R/doc/manual/R-exts.pdf";

// Text of each page as mutool extracts it; unlike poppler it keeps 45-degree text whole.
std::vector<std::string> page_texts(const fs::path& pdf, int pages) {
    std::vector<std::string> out;
    // Page numbers start at 1 and the vector at 0, so page p is found at index p - 1. The result
    // has as many entries as were asked for, so callers index it without checking its size.
    for (int p = 1; p <= pages; ++p) out.push_back(zor::testing::mutool_page_text(pdf, p));
    return out;
}

// Takes the number from pdfinfo's "Pages:" line. When there is no such line the result is -1,
// which equals no real count, so a comparison with the expected number fails instead of the
// parsing throwing.
int page_count(const fs::path& pdf) {
    auto info = run({"pdfinfo", pdf.string()});
    std::smatch m;
    if (std::regex_search(info.out, m, std::regex("Pages:\\s+(\\d+)"))) return std::stoi(m[1]);
    return -1;
}

// qpdf, Ghostscript and pdf.js read the file without a complaint (pdf.js with pdfinfo's page count
// and text on page 1), the stamp font is Helvetica-Bold by name only, and no image is present.
void expect_sound_text_only_output(const fs::path& pdf, int images_in_source = 0) {
    // The list names the pages whose text is wanted, and the text is then looked up by page
    // number, not by position: text[1] is page 1, and a call with {2, 12} is read at text[2] and
    // text[12].
    auto readers = zor::testing::outside_readers(pdf, {1});
    EXPECT_EQ(readers.complaints, "");
    EXPECT_EQ(readers.pages, page_count(pdf));
    EXPECT_NE(readers.text[1], "") << "pdf.js finds the stamp's text on page 1";

    // The rest of the helper reads two plain-text tables, pdffonts for the fonts and pdfimages for
    // the images, so it depends on how those tools lay out their columns and headings.
    auto fonts = run({"pdffonts", pdf.string()});
    bool found = false;
    for (const auto& line : lines_of(fonts.out)) {
        // rfind with position 0 is a prefix test. The space after the name keeps out longer names
        // such as Helvetica-BoldOblique, and a subset tag in front of the name would fail the
        // match as well.
        if (line.rfind("Helvetica-Bold ", 0) != 0) continue;
        found = true;
        std::istringstream cols(line);
        std::vector<std::string> c;
        for (std::string w; cols >> w;) c.push_back(w);
        // name type1 "Type 1" encoding emb sub uni num gen
        ASSERT_GE(c.size(), 8u) << line;
        // Counted from the end, because a type such as "Type 1" splits into two words and shifts
        // the columns behind it. Nine words give index 4 and eight words, with a one-word type,
        // give index 3; both are the "emb" column.
        EXPECT_EQ(c[c.size() - 5], "no") << "embedded: " << line;
    }
    // Without this check a file that lacks the font altogether would pass, since the loop above
    // would have found nothing to judge.
    EXPECT_TRUE(found) << fonts.out;

    auto images = run({"pdfimages", "-list", pdf.string()});
    // pdfimages prints two heading lines before its rows, so a file without images gives 2 lines
    // and one with a single inline image gives 3.
    EXPECT_EQ(lines_of(images.out).size(), size_t(2 + images_in_source)) << images.out;
}

// The objects of a PDF as qpdf reads them.
nlohmann::json qpdf_objects(const fs::path& pdf) {
    auto out = run({"qpdf", "--json=2", "--json-key=qpdf", pdf.string()});
    // In version 2 of qpdf's JSON the "qpdf" entry is an array: element 0 describes the file,
    // element 1 maps keys such as "obj:7 0 R" to the objects themselves.
    return nlohmann::json::parse(out.out)["qpdf"][1];
}

// Follows a reference one step: "7 0 R" is looked up as "obj:7 0 R" and gives the object's value,
// or the dictionary when it is a stream. Anything that is not a string is taken to be a direct
// value and handed back as it is. A reference that leads nowhere gives a shared null, on which
// contains() is simply false, so callers need no separate test for a missing object.
const nlohmann::json& object_value(const nlohmann::json& objects, const nlohmann::json& ref) {
    static const nlohmann::json none;
    if (!ref.is_string()) return ref;
    auto it = objects.find("obj:" + ref.get<std::string>());
    if (it == objects.end()) return none;
    if (it->contains("value")) return (*it)["value"];
    if (it->contains("stream")) return (*it)["stream"]["dict"];
    return none;
}

// The result of count_stamp_objects. One box is stored per matching form, duplicates included, so
// the number of boxes is the number of stamp forms, and two equal boxes would show that one page
// size was given two stamps.
struct stamp_objects {
    int helvetica_bold_fonts = 0;
    std::vector<std::vector<double>> form_boxes;  // BBox of each stamp form
};

// Counts the stamp's objects: Helvetica-Bold font dictionaries and form XObjects whose
// resources hold /F1 (Helvetica-Bold) and /GS1.
stamp_objects count_stamp_objects(const fs::path& pdf) {
    stamp_objects s;
    auto objects = qpdf_objects(pdf);
    for (const auto& [key, obj] : objects.items()) {
        // A plain object keeps its content under "value" and a stream keeps its dictionary under
        // "stream", so both kinds are brought down to one dictionary before the tests below.
        // Objects that are arrays, numbers or strings are passed over.
        const nlohmann::json& dict = obj.contains("value") ? obj["value"] : obj.contains("stream") ? obj["stream"]["dict"] : obj;
        if (!dict.is_object()) continue;
        // Only objects with a number of their own are visited here. A font dictionary written
        // directly inside a resource dictionary is not an entry of this map and is not counted.
        if (dict.value("/BaseFont", "") == "/Helvetica-Bold") ++s.helvetica_bold_fonts;
        if (dict.value("/Subtype", "") != "/Form") continue;
        const auto& res = object_value(objects, dict.value("/Resources", nlohmann::json()));
        // The three tests from here on separate the stamp from forms that the source PDF may have
        // brought along: both resource kinds must exist, both names must be present, and the font
        // must be the right one.
        if (!res.is_object() || !res.contains("/ExtGState") || !res.contains("/Font")) continue;
        const auto& fonts = object_value(objects, res["/Font"]);
        if (!fonts.contains("/F1") || !object_value(objects, res["/ExtGState"]).contains("/GS1")) continue;
        // The name /F1 proves nothing alone, because the page content in these tests calls its own
        // font /F1 too. The base font behind the name decides.
        if (object_value(objects, fonts["/F1"]).value("/BaseFont", "") != "/Helvetica-Bold") continue;
        s.form_boxes.push_back(dict["/BBox"].get<std::vector<double>>());
    }
    return s;
}

// One run of Helvetica-Bold characters on a page. The y axis points down, so text rising to the
// right at 45 degrees has the direction (0.7071, -0.7071). The bounds cover where characters
// start, not their ink, so the drawn text reaches somewhat further than max_x.
struct mark_line {
    double dx, dy;  // direction as displayed (y down)
    double size;
    std::string color;
    double min_x, max_x, min_y, max_y;  // origins of its characters
};
// Width and height are those of the page as displayed, after rotation: a 595 x 842 page turned by
// 90 degrees is 842 wide and 595 high. A page without Helvetica-Bold text keeps an empty list, so
// positions in the vector still match page numbers.
struct stext_page {
    double width = 0, height = 0;
    std::vector<mark_line> marks;
};

// Lines of Helvetica-Bold text on each page, from mutool's structured text (displayed space).
std::vector<stext_page> stamped_lines(const fs::path& pdf) {
    std::string xml = run({"mutool", "draw", "-F", "stext", "-o", "-", pdf.string()}).out;
    std::vector<stext_page> pages;
    static const std::regex page_re("<page [^>]*width=\"([-0-9.]+)\" height=\"([-0-9.]+)\"");
    static const std::regex line_re("<line [^>]*dir=\"([-0-9.]+) ([-0-9.]+)\"");
    static const std::regex font_re("<font name=\"([^\"]*)\" size=\"([-0-9.]+)\"");
    static const std::regex char_re("<char [^>]*x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" color=\"(#[0-9a-f]+)\"");
    mark_line current{};
    bool in_mark = false;
    double dx = 0, dy = 0;
    // The walk relies on mutool writing one tag per line. A page tag opens a new entry, a line tag
    // supplies the direction, a font tag starts a mark, character tags widen it and the closing
    // font tag stores it.
    for (const auto& line : lines_of(xml)) {
        std::smatch m;
        if (std::regex_search(line, m, page_re)) {
            pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
        } else if (std::regex_search(line, m, line_re)) {
            dx = std::stod(m[1]);
            dy = std::stod(m[2]);
        } else if (std::regex_search(line, m, font_re)) {
            // The whole name must match, so Helvetica or an embedded fallback font does not open a
            // mark, and its characters are skipped until the next font tag.
            in_mark = m[1] == "Helvetica-Bold";
            // The direction comes from the enclosing line tag, as the font tag has none. The
            // bounds start inside out, with the minimum at 1e9 and the maximum at -1e9, so the
            // first character sets both ends.
            current = {dx, dy, std::stod(m[2]), "", 1e9, -1e9, 1e9, -1e9};
        } else if (in_mark && std::regex_search(line, m, char_re)) {
            double x = std::stod(m[1]), y = std::stod(m[2]);
            // Overwritten by each character, so a mark ends up with the colour of its last one.
            current.color = m[3];
            current.min_x = std::min(current.min_x, x);
            current.max_x = std::max(current.max_x, x);
            current.min_y = std::min(current.min_y, y);
            current.max_y = std::max(current.max_y, y);
        } else if (in_mark && line.rfind("</font>", 0) == 0) {
            // With no character matched the maximum is still below the minimum, and such an empty
            // run is dropped instead of being stored with bounds of 1e9. A line that changes font
            // gives one mark per Helvetica-Bold run, not one per line.
            if (!pages.empty() && current.max_x >= current.min_x) pages.back().marks.push_back(current);
            in_mark = false;
        }
    }
    return pages;
}

// A grey rendering of one page at 20 dpi: counts of dark pixels in each quadrant.
std::vector<int> inked_quadrants(const fs::path& pdf, int page, const fs::path& scratch) {
    fs::path base = scratch / ("render" + std::to_string(page));
    // With -singlefile pdftoppm adds no page number to the name, so the output is exactly the base
    // name plus ".pgm", which is what the next step reads.
    run({"pdftoppm", "-gray", "-r", "20", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
         pdf.string(), base.string()});
    std::string pgm = read_file(base.string() + ".pgm");
    std::istringstream in(pgm);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // The header ends with exactly one whitespace byte. Skipping more, as the >> operator would,
    // could eat pixels, since a pixel value may equal the code of a space.
    in.get();
    std::string pixels = pgm.substr(size_t(in.tellg()));
    std::vector<int> q(4, 0);
    // Pixels are stored row by row, one byte each, and anything below 250 counts as ink, so pale
    // grey counts too. The cast matters because a signed char would turn white, 255, into -1 and
    // count it as ink. The quarter is 2 for the lower half plus 1 for the right half: in a 10 x 10
    // image, x = 7 and y = 2 fall in quarter 1, the upper right.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (static_cast<unsigned char>(pixels[size_t(y * w + x)]) < 250) ++q[(y >= h / 2) * 2 + (x >= w / 2)];
    return q;
}

TEST(WatermarkCli, DefaultRunOnATenPageBook) {
    temp_dir dir;
    write_file(dir / "book.pdf", make_pdf(10));
    auto r = tool({"book.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The tool prints its output path with links resolved. The expected path goes through
    // canonical too, or the comparison would fail wherever the temporary folder is reached through
    // a link.
    fs::path out = fs::canonical(dir.path()) / "book_watermarked.pdf";
    EXPECT_EQ(r.out, "OK\n"
                     "  pages:         12 (content 10 + legal pages)\n"
                     "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.1)\n"
                     "  legal pages:   [2, 12]  \u2190 NEW pages, not overlay\n"
                     "  output:        " + out.string() + "\n");
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(page_count(out), 12);
    expect_sound_text_only_output(out);
    auto legal = zor::testing::outside_readers(out, {2, 12});
    for (int page : {2, 12}) EXPECT_NE(legal.text[page].find("LEGAL NOTICE"), std::string::npos) << legal.text[page];
    auto texts = page_texts(out, 12);
    for (int p = 1; p <= 12; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        EXPECT_NE(texts[size_t(p - 1)].find(MARK), std::string::npos);
    }
    // Content pages keep their order around the legal pages: page 1, then 2..10 at 3..11.
    EXPECT_NE(texts[0].find("Page 1"), std::string::npos);
    // The legal page inserted as page 2 moves later content back by one. Content page 2 is output
    // page 3, which is index 2, so here the index equals the content page's old number.
    for (int p = 2; p <= 10; ++p) EXPECT_NE(texts[size_t(p)].find("Page " + std::to_string(p)), std::string::npos) << p;
    // Nothing else was left in the folder.
    int files = 0;
    // A bool is added as 0 or 1, so this counts regular files. The two expected ones are the input
    // and the output.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

// Pins the wording of the printed summary. The opacity shown is the parsed number, not the typed
// text: 0.10 prints as 0.1, 1 as 1.0, and exponents appear for 0.00001 (1e-05) and 1e16 (1e+16),
// while 0.0001 stays decimal. The mark text, in contrast, is echoed as typed, with its spaces.
TEST(WatermarkCli, SummaryLines) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // An empty string here means that the line is not compared in this case. It does not mean
        // that the line is expected to be empty.
        std::string pages_line, watermark_line, legal_line;
    } cases[] = {
        {"no legal pages", {"--no-legal"}, "  pages:         3 (content 3 + legal pages)",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.1)",
         "  legal pages:   (none)  \u2190 NEW pages, not overlay"},
        {"opacity printed as parsed, not clamped", {"--no-legal", "--opacity", "0.5"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.5)", ""},
        {"whole number opacity", {"--no-legal", "--opacity", "1"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=1.0)", ""},
        {"0.10 prints as 0.1", {"--no-legal", "--opacity", "0.10"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.1)", ""},
        {"tiny opacity in exponent form", {"--no-legal", "--opacity", "0.00001"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=1e-05)", ""},
        {"0.0001 stays decimal", {"--no-legal", "--opacity", "0.0001"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.0001)", ""},
        {"negative opacity", {"--no-legal", "--opacity", "-2.5"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=-2.5)", ""},
        {"large opacity", {"--no-legal", "--opacity", "1e16"}, "",
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=1e+16)", ""},
        {"text shown as typed", {"--no-legal", "--text", "  ACME  "}, "",
         "  watermark:       ACME   (diagonal text, no image, opacity=0.1)", ""},
        {"empty text shown empty", {"--no-legal", "--text", ""}, "",
         "  watermark:      (diagonal text, no image, opacity=0.1)", ""},
        {"legal pages in English", {"--legal-lang", "en"}, "  pages:         5 (content 3 + legal pages)", "",
         "  legal pages:   [2, 5]  \u2190 NEW pages, not overlay"},
        {"an empty value after = does not swallow the next option", {"--order=", "--text=", "--no-legal"},
         "  pages:         3 (content 3 + legal pages)", "  watermark:      (diagonal text, no image, opacity=0.1)",
         "  legal pages:   (none)  \u2190 NEW pages, not overlay"},
        {"an option given twice takes its last value", {"--no-legal", "--text", "A", "--opacity", "0.2", "--text", "B"}, "",
         "  watermark:     B (diagonal text, no image, opacity=0.2)", ""},
    };
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's own options follow the fixed ones, and all cases write to the same out.pdf,
        // so from the second case on the tool also replaces its earlier output.
        std::vector<std::string> args{"in.pdf", "-o", "out.pdf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = tool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[0], "OK");
        if (!c.pages_line.empty()) {
            EXPECT_EQ(lines[1], c.pages_line);
        }
        if (!c.watermark_line.empty()) {
            EXPECT_EQ(lines[2], c.watermark_line);
        }
        if (!c.legal_line.empty()) {
            EXPECT_EQ(lines[3], c.legal_line);
        }
        EXPECT_EQ(lines[4], "  output:        " + (fs::canonical(dir.path()) / "out.pdf").string());
    }
}

// The current date in local time, in the form the tool is expected to print by default. The ten
// characters and the terminating zero fit in the 16 bytes.
std::string today() {
    std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    return date;
}

TEST(WatermarkCli, IssueDateOnTheLegalPages) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string line;  // expected on the legal page (English)
    } cases[] = {
        {"no option: today", {}, "Issued: " + today()},
        {"empty value: today", {"--issued", ""}, "Issued: " + today()},
        {"other values unchanged, not validated", {"--issued", "2031"}, "Issued: 2031"},
    };
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"in.pdf", "--legal-lang", "en", "-o", "out.pdf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = tool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Two content pages and two legal pages make four. The legal pages are the second and the
        // last, hence indexes 1 and 3 below; both must carry the date.
        auto texts = page_texts(dir / "out.pdf", 4);
        EXPECT_NE(texts[1].find(c.line), std::string::npos) << texts[1];
        EXPECT_NE(texts[3].find(c.line), std::string::npos) << texts[3];
    }
}

// The stamp and the summary treat a blank --text differently: the summary shows what was typed,
// while the pages get the default mark. This test reads the pages.
TEST(WatermarkCli, EmptyOrBlankTextStampsTheDefaultMark) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(1));
    for (std::string text : {"", "   "}) {
        SCOPED_TRACE("[" + text + "]");
        auto r = tool({"in.pdf", "--no-legal", "--text", text, "-o", "out.pdf"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(page_texts(dir / "out.pdf", 1)[0].find(MARK), std::string::npos);
    }
    // Parentheses and the backslash have a meaning of their own inside PDF strings, so they come
    // out right only when the tool escapes them. The doubled backslash in this literal is a single
    // one in the argument.
    auto r = tool({"in.pdf", "--no-legal", "--text", "  ACME (c) \\ 2025 ", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = page_texts(dir / "out.pdf", 1)[0];
    EXPECT_NE(text.find("ACME (c) \\ 2025"), std::string::npos) << text;
    EXPECT_EQ(text.find(MARK), std::string::npos);
}

// Only the last extension is replaced, in whatever case it is written: report.final.pdf becomes
// report.final_watermarked.pdf. Without -o the result lies beside the input, even when the tool
// runs in another folder.
TEST(WatermarkCli, OutputNames) {
    struct Case {
        std::string name, input;
        std::vector<std::string> extra;
        std::string expected;  // relative to the folder
    } cases[] = {
        {"upper-case extension", "Book.PDF", {}, "Book_watermarked.pdf"},
        {"dots in the name", "report.final.pdf", {}, "report.final_watermarked.pdf"},
        {"explicit output in missing folders", "a.pdf", {"-o", "new/deeper/x.out"}, "new/deeper/x.out"},
        {"relative input in a sub folder", "sub/c.pdf", {}, "sub/c_watermarked.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        // For a plain file name the parent is the temporary folder itself, which already exists;
        // create_directories accepts that without an error, so no case needs special treatment.
        fs::create_directories((dir / c.input).parent_path());
        write_file(dir / c.input, make_pdf(1));
        std::vector<std::string> args{c.input, "--no-legal"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = tool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        fs::path want = fs::canonical(dir.path()) / c.expected;
        EXPECT_TRUE(fs::exists(want));
        EXPECT_NE(r.out.find("  output:        " + want.string() + "\n"), std::string::npos) << r.out;
        expect_sound_text_only_output(want);
    }
}

TEST(WatermarkCli, PathsWithHomeAndLinks) {
    temp_dir dir;
    fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "home");
    fs::create_directories(root / "real");
    fs::create_directories(root / "links");
    write_file(root / "real" / "doc.pdf", make_pdf(1));
    fs::create_symlink(root / "real" / "doc.pdf", root / "links" / "alias.pdf");
    // HOME is changed for the started tool only, through the run options, so the test process and
    // the other tests keep theirs.
    run_options env;
    env.env["HOME"] = (root / "home").string();

    // A link is resolved first, so the default output lies beside its target.
    auto r = tool({"links/alias.pdf", "--no-legal"}, root, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(root / "real" / "doc_watermarked.pdf"));
    EXPECT_FALSE(fs::exists(root / "links" / "alias_watermarked.pdf"));

    // "~" in the input and the output is the home folder.
    fs::copy_file(root / "real" / "doc.pdf", root / "home" / "h.pdf");
    // Run from the "real" folder on purpose: if "~" were taken as an ordinary folder name, the
    // input would be looked for below "real" and not be found.
    r = tool({"~/h.pdf", "--no-legal", "-o", "~/out/h2.pdf"}, root / "real", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(root / "home" / "out" / "h2.pdf"));
    EXPECT_NE(r.out.find("  output:        " + (root / "home" / "out" / "h2.pdf").string()), std::string::npos);
}

TEST(WatermarkCli, ExistingOutputIsReplacedAndOutputMayBeTheInput) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(2));
    write_file(dir / "out.pdf", "old contents");
    auto r = tool({"in.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(page_count(dir / "out.pdf"), 2);

    // Reading and writing the same path works only if the source is not cut short before it has
    // been read. The page count and the marks checked below show that the whole document came
    // through.
    r = tool({"in.pdf", "--no-legal", "-o", "in.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(page_count(dir / "in.pdf"), 2);
    expect_sound_text_only_output(dir / "in.pdf");
    for (const auto& text : page_texts(dir / "in.pdf", 2)) EXPECT_NE(text.find(MARK), std::string::npos);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2) << "no temporary file may remain";
}

TEST(WatermarkCli, BadInputFailsCleanly) {
    temp_dir dir;
    fs::path root = fs::canonical(dir.path());
    write_file(root / "notes.txt", "plain text");
    write_file(root / "fake.pdf", "this is not a PDF at all\n");
    write_file(root / "garbage.pdf", "%PDF-1.7\n\x01\x02\x03 garbage garbage\n%%EOF\n");
    // This document has a catalogue and a page tree but no pages, and no cross-reference table
    // either. It is expected to open all the same and to fail on its page count, with a message
    // different from that of the unreadable files.
    std::string empty_doc =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n";
    write_file(root / "nopages.pdf", empty_doc);
    write_file(root / "plain.pdf", make_pdf(1));
    // A non-empty user password means that the file cannot even be read without it.
    // OwnerPasswordOnlyIsSavedDecrypted covers the other kind, which opens with an empty password.
    run({"qpdf", "--encrypt", "user", "owner", "256", "--", (root / "plain.pdf").string(), (root / "locked.pdf").string()});
    // If qpdf had failed, the locked case below would turn into a missing-input case and fail with
    // a misleading message, so the test stops here.
    ASSERT_TRUE(fs::exists(root / "locked.pdf"));
    fs::create_directories(root / "folder.pdf");
    write_file(root / "blocker", "a file where a folder should be");

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string message;  // the whole of standard error, or its start when `prefix`
        // Set where the message continues with a reason in brackets or a path that the test does
        // not spell out. Then only the start of standard error is compared.
        bool prefix = false;
        std::string must_not_appear = "";  // an output path that must not exist afterwards
    } cases[] = {
        {"missing input, relative path", {"missing.pdf"}, "입력 파일 없음: " + (root / "missing.pdf").string() + "\n"},
        {"missing input with another extension", {"missing.txt"}, "입력 파일 없음: " + (root / "missing.txt").string() + "\n"},
        {"not a PDF by name", {"notes.txt"}, "PDF 파일만 지원합니다.\n"},
        {"a PDF name only: .pdf has no extension", {"folder.pdf/../notes.txt"}, "PDF 파일만 지원합니다.\n"},
        {"not a PDF inside", {"fake.pdf"}, "PDF를 열 수 없습니다: " + (root / "fake.pdf").string() + " (", true,
         "fake_watermarked.pdf"},
        {"damaged beyond repair", {"garbage.pdf"}, "PDF를 열 수 없습니다: " + (root / "garbage.pdf").string() + " (", true,
         "garbage_watermarked.pdf"},
        {"no pages", {"nopages.pdf"}, "PDF에 페이지가 없습니다.\n", false, "nopages_watermarked.pdf"},
        {"password protected", {"locked.pdf"},
         "암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: " + (root / "locked.pdf").string() + "\n",
         false, "locked_watermarked.pdf"},
        {"a folder named x.pdf", {"folder.pdf"}, "PDF 파일이 아니라 폴더입니다: " + (root / "folder.pdf").string() + "\n", false,
         "folder_watermarked.pdf"},
        {"output folder blocked by a file", {"plain.pdf", "-o", "blocker/out.pdf"}, "출력 폴더를 만들 수 없습니다: ", true},
        {"output names an existing folder", {"plain.pdf", "-o", "folder.pdf"},
         "출력 파일을 쓸 수 없습니다: " + (root / "folder.pdf").string() + " (", true},
        {"an empty output names the working folder", {"plain.pdf", "-o", ""},
         "출력 파일을 쓸 수 없습니다: " + root.string() + " (", true, "plain_watermarked.pdf"},
        {"output folder not created when the job fails first", {"nopages.pdf", "-o", "fresh/out.pdf"},
         "PDF에 페이지가 없습니다.\n", false, "fresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tool(c.args, root);
        // Status 1 marks a job that could not be done; wrong arguments give 2, as UsageErrors
        // checks. Standard output must stay empty in both.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.prefix) {
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.message);
        }
        // One line, once: MuPDF's own warnings and errors are not passed through.
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        if (!c.must_not_appear.empty()) {
            EXPECT_FALSE(fs::exists(root / c.must_not_appear));
        }
    }
    // Nothing was written anywhere: the folder holds exactly what the test put there.
    std::set<std::string> names;
    // Folders are listed as well as files, so an output folder created for a job that then failed
    // would show up here, just as a left-over temporary file would.
    for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "fake.pdf", "garbage.pdf", "nopages.pdf", "plain.pdf",
                                            "locked.pdf", "folder.pdf", "blocker"}));
}

TEST(WatermarkCli, FailedJobWithOutputOnTheInputLeavesTheSourceIntact) {
    temp_dir dir;
    write_file(dir / "plain.pdf", make_pdf(1));
    run({"qpdf", "--encrypt", "user", "owner", "256", "--", (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
    std::string before = read_file(dir / "locked.pdf");
    // The tool is told to write over the very file it cannot open. The bytes read before and after
    // must be equal, so nothing may touch the output path until the job has succeeded.
    auto r = tool({"locked.pdf", "-o", "locked.pdf"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "locked.pdf"), before);
}

TEST(WatermarkCli, OwnerPasswordOnlyIsSavedDecrypted) {
    temp_dir dir;
    write_file(dir / "plain.pdf", make_pdf(2));
    // An empty user password: anyone may open it, so it is processed, and saved without encryption.
    run({"qpdf", "--encrypt", "", "owner", "256", "--", (dir / "plain.pdf").string(), (dir / "owner.pdf").string()});
    auto r = tool({"owner.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_text_only_output(dir / "out.pdf");
    // qpdf --is-encrypted answers through its exit status: 0 for an encrypted file, 2 for one that
    // is not.
    EXPECT_EQ(run({"qpdf", "--is-encrypted", (dir / "out.pdf").string()}).status, 2);
    for (const auto& text : page_texts(dir / "out.pdf", 2)) EXPECT_NE(text.find(MARK), std::string::npos);
}

// Arguments are judged before any work is done, with status 2 and the usage text on standard
// error. Infinity and not-a-number are refused although number parsers commonly accept such words,
// and 1e999 belongs with them because it is beyond the range of a double.
TEST(WatermarkCli, UsageErrors) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(1));
    struct Case {
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {"no input", {}},
        {"unknown option", {"in.pdf", "--bogus"}},
        {"missing value", {"in.pdf", "--opacity"}},
        {"opacity not a number", {"in.pdf", "--opacity", "abc"}},
        {"legal language outside its choices", {"in.pdf", "--legal-lang", "fr"}},
        {"second positional", {"in.pdf", "other.pdf"}},
        {"infinite opacity", {"in.pdf", "--opacity", "inf"}},
        {"not-a-number opacity", {"in.pdf", "--opacity", "nan"}},
        {"infinite font size", {"in.pdf", "--fontsize", "-inf"}},
        {"not-a-number font size", {"in.pdf", "--fontsize", "NaN"}},
        {"infinite step", {"in.pdf", "--step", "infinity"}},
        {"not-a-number step", {"in.pdf", "--step", "nan"}},
        {"overflowing step", {"in.pdf", "--step", "1e999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tool(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "in_watermarked.pdf"));
    }
}

TEST(WatermarkCli, Help) {
    temp_dir dir;
    for (std::string flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        auto r = tool({flag}, dir.path());
        EXPECT_EQ(r.status, 0);
        // The order matters: each piece is searched for behind the one before it. So the short
        // words "ko", "en" and "both" have to follow --legal-lang and cannot be satisfied by an
        // earlier part of the help text.
        const std::vector<std::string> in_order = {
            "PDF 사선 텍스트 워터마크 + 전용 법률 페이지(2p·마지막) 삽입",
            "원본 PDF 경로",
            "-o,--output",
            "출력 PDF",
            "--text",
            "사선 워터마크 문구 (기본: \"ZOR CLASS LICENSE\")",
            "--buyer",
            "구매자/수신자 표기",
            "--order",
            "주문·식별번호",
            "--issued",
            "발급일 YYYY-MM-DD",
            "--opacity",
            "사선 워터마크 불투명도 (기본 0.10)",
            "--fontsize",
            "사선 워터마크 글자 크기 (기본 26, 전체 채움용)",
            "--step",
            "사선 간격 (기본 110, 작을수록 촘촘·페이지 전체 채움)",
            "--no-legal",
            "법률 전용 페이지 생략",
            "--legal-lang",
            "ko",
            "en",
            "both",
        };
        size_t at = 0;
        for (const auto& piece : in_order) {
            size_t found = r.out.find(piece, at);
            EXPECT_NE(found, std::string::npos) << piece;
            // After a miss the position stays where it was, so one missing piece is reported by
            // itself and the pieces behind it are still checked.
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}

// Rotated pages and crop boxes away from the media box's corner: the stamp covers the page as
// displayed, runs at 45 degrees rising to the right as displayed, at full size and its own grey,
// whatever state the page's content (scaled, clipped, red, one q unbalanced) leaves behind.
TEST(WatermarkCli, StampGeometryAsDisplayed) {
    std::vector<fixture_page> pages;
    for (int rotate : {0, 90, 180, 270}) {
        fixture_page p;
        p.rotate = rotate;
        pages.push_back(p);
    }
    fixture_page cropped;
    // The box holds two corners, x0 y0 x1 y1, so the visible page is 300 wide and 500 high. The
    // rotated copy made from it below is displayed 500 wide and 300 high.
    cropped.crop_box = std::vector<double>{100, 150, 400, 650};
    pages.push_back(cropped);
    fixture_page cropped_rotated = cropped;
    cropped_rotated.rotate = 90;
    pages.push_back(cropped_rotated);
    fixture_page landscape;
    landscape.width = 842;
    landscape.height = 595;
    landscape.rotate = 270;
    pages.push_back(landscape);
    // Content that restores more states than it saves, and one that ends inside a text object.
    fixture_page over_restored;
    // The leftover state scales by 0.2, clips to a square of 40 units and sets red. A stamp drawn
    // in that state would be 5.2 points high instead of 26, red, and confined to one corner; the
    // size, colour and quarter checks below would each notice.
    over_restored.content = "Q Q 0.2 0 0 0.2 0 0 cm 0 0 40 40 re W n 1 0 0 rg\n";
    pages.push_back(over_restored);
    fixture_page open_text;
    // Two saves are never closed and the text object stays open. With the scale of 3 still in
    // force the mark would measure 78 points instead of 26.
    open_text.content = "q 3 0 0 3 0 0 cm q 0 0 1 rg BT /F1 18 Tf 40 60 Td (open) Tj\n";
    pages.push_back(open_text);
    // An inline image whose data holds the bytes " Q " and " q ", which are not operators.
    fixture_page inline_image;
    inline_image.content = "q 0.3 0 0 0.3 10 10 cm 0 0 20 20 re W n\nq 100 0 0 100 0 0 cm BI /W 4 /H 2 /BPC 8 /CS /G ID  Q  q Q \nEI Q\n";
    pages.push_back(inline_image);
    // Content that MuPDF cannot parse to its end: the page keeps what could be read, and its stamp.
    fixture_page broken;
    broken.content = "BT /F1 18 Tf 40 700 Td (before) Tj ET q 2 0 0 2 0 0 cm ] >> } 1 2 3 garbage BT (unterminated";
    pages.push_back(broken);

    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(pages));
    auto r = tool({"in.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The 1 is the inline image of one of the pages, which pdfimages lists as well. The stamp
    // itself must add none.
    expect_sound_text_only_output(dir / "out.pdf", 1);
    auto seen = stamped_lines(dir / "out.pdf");
    ASSERT_EQ(seen.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const auto& page = seen[k];
        // 90 and 270 leave 90 when divided by 180, while 0 and 180 leave 0. Only the quarter turns
        // swap width and height: the 842 x 595 page turned by 270 is displayed as 595 x 842.
        bool quarter = pages[k].rotate % 180 != 0;
        double w = pages[k].crop_box ? (*pages[k].crop_box)[2] - (*pages[k].crop_box)[0] : pages[k].width;
        double h = pages[k].crop_box ? (*pages[k].crop_box)[3] - (*pages[k].crop_box)[1] : pages[k].height;
        if (quarter) std::swap(w, h);
        EXPECT_NEAR(page.width, w, 0.01);
        EXPECT_NEAR(page.height, h, 0.01);
        ASSERT_GT(page.marks.size(), 5u);
        // Collects the reach of all marks on the page. The limits below allow a margin of a tenth:
        // on a page 595 wide the leftmost character must start before 59.5 and the rightmost after
        // 535.5.
        double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
        for (const auto& m : page.marks) {
            EXPECT_NEAR(m.dx, 0.7071, 0.001);
            EXPECT_NEAR(m.dy, -0.7071, 0.001);  // y grows downwards as displayed: rising to the right
            // Measured in displayed space, so any scaling left over from the content would change
            // it. 26 is the default font size.
            EXPECT_NEAR(m.size, 26, 0.01);
            EXPECT_EQ(m.color, "#9e9e9e");
            min_x = std::min(min_x, m.min_x);
            max_x = std::max(max_x, m.max_x);
            min_y = std::min(min_y, m.min_y);
            max_y = std::max(max_y, m.max_y);
        }
        // Characters reach every edge of the visible page.
        EXPECT_LT(min_x, 0.1 * w);
        EXPECT_GT(max_x, 0.9 * w);
        EXPECT_LT(min_y, 0.1 * h);
        EXPECT_GT(max_y, 0.9 * h);
        // Not clipped to what the content clipped to: ink in all four quarters of the rendering.
        auto q = inked_quadrants(dir / "out.pdf", int(k + 1), dir.path());
        for (int i = 0; i < 4; ++i) EXPECT_GT(q[size_t(i)], 0) << "quarter " << i;
    }
}

// MuPDF 1.21 reads an inline image in an Indexed colour space but cannot write one back: such a
// page keeps its content as stored, and its stamp is still drawn from the page's initial state
// although the content leaves a scaled, clipped state, an open text object or restores more
// states than it saves. The image data holds the bytes " Q " and " q ", which are not operators.
TEST(WatermarkCli, ContentMuPdfCannotWriteBackIsKept) {
    // The image is 4 x 2 pixels at 8 bits, so its data is 8 bytes. The length is given explicitly
    // because the data starts with a zero byte, where a string built from the bare literal would
    // end.
    const std::string image =
        "q 200 0 0 100 50 50 cm BI /W 4 /H 2 /BPC 8 /CS [/I /RGB 1 <FF00000000FF>] ID " +
        std::string("\x00 Q \x01 q \x00", 8) + "\nEI Q\n";
    std::vector<fixture_page> pages(2);
    pages[0].content = "q 0.5 0 0 0.5 0 0 cm 0 0 300 300 re W n\n" + image +
                       "BT /F1 18 Tf 40 300 Td (Indexed image) Tj\n";
    pages[1].content = "Q Q 0.2 0 0 0.2 0 0 cm\n" + image + "BT /F1 18 Tf 40 300 Td (Indexed image) Tj ET\n";
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(pages));
    // The source passes qpdf before the tool sees it, so a complaint about the output later on
    // cannot stem from the way the input was built.
    ASSERT_EQ(run({"qpdf", "--check", (dir / "in.pdf").string()}).status, 0);
    auto r = tool({"in.pdf", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_text_only_output(dir / "out.pdf", 2);
    // The content streams are the source's, byte for byte.
    const std::string uncompressed =
        run({"qpdf", "--qdf", "--normalize-content=n", "--object-streams=disable", (dir / "out.pdf").string(), "-"}).out;
    // --qdf unpacks the streams and --normalize-content=n stops qpdf from tidying them, so the
    // original content can be searched for as plain bytes in the whole file.
    for (const auto& page : pages) EXPECT_NE(uncompressed.find(page.content), std::string::npos);
    auto seen = stamped_lines(dir / "out.pdf");
    ASSERT_EQ(seen.size(), 4u);
    // The output has four pages: content, legal, content, legal. Indexes 0 and 2 are the two
    // content pages; the legal ones are not examined here.
    for (int k : {0, 2}) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        ASSERT_GT(seen[size_t(k)].marks.size(), 5u);
        for (const auto& m : seen[size_t(k)].marks) {
            EXPECT_NEAR(m.size, 26, 0.01);
            EXPECT_EQ(m.color, "#9e9e9e");
        }
        auto q = inked_quadrants(dir / "out.pdf", k + 1, dir.path());
        for (int i = 0; i < 4; ++i) EXPECT_GT(q[size_t(i)], 0) << "quarter " << i;
        EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", k + 1).find("Indexed image"), std::string::npos);
    }
}

// A file cut down with pdftk keeps the links of its pages that point at pages it left out. Those
// links are dropped rather than saved with a null page, which poppler reports as a bad
// destination; the link to a page that stayed still leads there.
TEST(WatermarkCli, LinksIntoPagesCutAwayAreDropped) {
    // An object's number is its position in this vector plus one. The catalogue is 1, the page
    // tree 2, then page k (from 0) is 3 + 2k and its content 4 + 2k, which makes the link
    // annotations 11, 12 and 13. For k = 2 the page is object 7 and its content object 8, so
    // adding an object in between would break the references.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 >>"};
    for (int k = 0; k < 4; ++k) {
        const std::string annots = k == 0 ? " /Annots [11 0 R 12 0 R 13 0 R]" : "";
        const std::string text = "BT /F1 24 Tf 30 30 Td (Page " + std::to_string(k + 1) + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 << "
                          "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents " +
                          std::to_string(4 + 2 * k) + " 0 R" + annots + " >>");
        objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    // The three links lead to object 5, the second page, which the cut keeps, and to objects 9 and
    // 7, the fourth and third pages, which it removes. The last one uses a GoTo action instead of
    // a plain destination, so both ways of writing a link are covered.
    objects.push_back("<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /Border [0 0 0] /Dest [5 0 R /XYZ 0 300 0] >>");
    objects.push_back("<< /Type /Annot /Subtype /Link /Rect [70 10 120 60] /Border [0 0 0] /Dest [9 0 R /XYZ 0 300 0] >>");
    objects.push_back("<< /Type /Annot /Subtype /Link /Rect [130 10 180 60] /Border [0 0 0] /A << /S /GoTo /D [7 0 R /Fit] >> >>");
    temp_dir dir;
    write_file(dir / "book.pdf", pdf_from_objects(objects));
    run_options in_dir;
    in_dir.cwd = dir.path();
    auto cut = run({"pdftk", "book.pdf", "cat", "1-2", "output", "cut.pdf"}, in_dir);
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string bad = "Bad annotation destination";
    // The cut file itself draws no such complaint from poppler. If one appears for the output, it
    // was the tool's saving that brought it about.
    EXPECT_EQ(run({"pdftotext", (dir / "cut.pdf").string(), "/dev/null"}).err.find(bad), std::string::npos);

    auto r = tool({"cut.pdf", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_text_only_output(dir / "out.pdf");
    const auto text = run({"pdftotext", (dir / "out.pdf").string(), "/dev/null"});
    EXPECT_EQ(text.err.find(bad), std::string::npos) << text.err;
    // Former page 2 is page 3 once the first legal page is in.
    const auto links = run({"pdftohtml", "-xml", "-i", "-stdout", "-f", "1", "-l", "1", (dir / "out.pdf").string()});
    // pdftohtml names link targets after the file and the page number, so "out.html#3" means page
    // 3 of out.pdf. The former second page is there because the legal page took its place.
    EXPECT_NE(links.out.find("href=\"out.html#3\""), std::string::npos) << links.out;
    EXPECT_EQ(links.err.find(bad), std::string::npos) << links.err;
}

// Up to A0 the stamp is the one of the page's own size; a larger page gets the A0 stamp grown to
// its size, so it carries about as many copies of the mark as A0 does, proportionally larger.
TEST(WatermarkCli, PagesBeyondA0CarryAboutAsManyCopiesAsA0) {
    std::vector<fixture_page> pages(3);
    pages[0].width = 2384, pages[0].height = 3370;
    pages[1].width = 3370, pages[1].height = 2384;
    pages[2].width = 14400, pages[2].height = 14400;
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(pages));
    auto r = tool({"in.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_text_only_output(dir / "out.pdf");
    const auto texts = page_texts(dir / "out.pdf", 3);
    const auto seen = stamped_lines(dir / "out.pdf");
    ASSERT_EQ(seen.size(), 3u);
    // The expected factor is the square root of the ratio of the areas. For A0, sqrt(2384 x 3370)
    // is about 2834.5, and 14400 / 2834.5 is about 5.08, so the mark grows from 26 to about 132.1
    // points. The first two pages are A0 upright and lying, and stay at 26.
    const double sizes[] = {26, 26, 26 * 14400 / std::sqrt(2384.0 * 3370)};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        // Stops a page without any marks from passing, as the loop below would then have nothing
        // to compare.
        ASSERT_FALSE(seen[k].marks.empty());
        for (const auto& m : seen[k].marks) EXPECT_NEAR(m.size, sizes[k], 0.01);
    }
    const size_t a0 = count_of(texts[0], "CLASS");
    EXPECT_GT(a0, 300u);
    EXPECT_NEAR(double(count_of(texts[1], "CLASS")), double(a0), 0.05 * double(a0));
    // Up to a fifth more than A0 is allowed, in whole numbers: 301 copies would give a limit of
    // 361. The page has almost 26 times the area of A0, so a stamp that was not enlarged would go
    // far beyond this.
    EXPECT_LE(count_of(texts[2], "CLASS"), a0 * 6 / 5);
}

TEST(WatermarkCli, MixedPageSizesShareOneStampPerSize) {
    // Pages left alone have the fixture's default size, 595 x 842. With two changed to 612 x 792
    // and the last one rotated, five pages need three stamps.
    std::vector<fixture_page> pages(5);
    pages[1].width = 612;
    pages[1].height = 792;
    pages[3].width = 612;
    pages[3].height = 792;
    pages[4].rotate = 90;  // displayed 842 x 595: a stamp of its own
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(pages));
    auto r = tool({"in.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto stamps = count_stamp_objects(dir / "out.pdf");
    EXPECT_EQ(stamps.helvetica_bold_fonts, 1);
    auto boxes = stamps.form_boxes;
    // Objects come in no promised order. Sorting compares the boxes number by number, so they line
    // up with the expected list, which is written in ascending order of width.
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, (std::vector<std::vector<double>>{{0, 0, 595, 842}, {0, 0, 612, 792}, {0, 0, 842, 595}}));
    auto seen = stamped_lines(dir / "out.pdf");
    ASSERT_EQ(seen.size(), 5u);
    // Each page's copies are laid out for its own size: A4 and Letter differ in count.
    EXPECT_EQ(seen[0].marks.size(), seen[2].marks.size());
    EXPECT_EQ(seen[1].marks.size(), seen[3].marks.size());
}

// Page trees that trip MuPDF's save: resources inherited from the page-tree node as a direct
// dictionary (they end up in two places once the page gets its own), one content stream shared
// by two pages, a page without content, and unused objects so that numbering shifts on saving.
TEST(WatermarkCli, InheritedResourcesAndSharedContent) {
    std::string shared = "BT /F1 18 Tf 40 700 Td (Shared text) Tj ET\n";
    std::string own = "q 2 0 0 2 0 0 cm BT /F1 18 Tf 20 300 Td (Own text) Tj ET\n";
    // The first body is object 1. Pages 4 and 5 share content stream 9, page 6 names its stream
    // through an array, page 7 has no content, and objects 8 and 11 are referred to by nothing.
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 /MediaBox [0 0 595 842]"
        " /Resources << /Font << /F1 3 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents [10 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Unused true >>",
        "<< /Length " + std::to_string(shared.size()) + " >>\nstream\n" + shared + "endstream",
        "<< /Length " + std::to_string(own.size()) + " >>\nstream\n" + own + "endstream",
        "(unused too)",
    };
    temp_dir dir;
    write_file(dir / "in.pdf", pdf_from_objects(bodies));
    ASSERT_EQ(run({"qpdf", "--check", (dir / "in.pdf").string()}).status, 0);
    auto r = tool({"in.pdf", "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_text_only_output(dir / "out.pdf");
    auto texts = page_texts(dir / "out.pdf", 4);
    // An empty string is found in any text, so the fourth page, which has no content of its own,
    // is judged by its mark alone.
    const std::string expected_text[] = {"Shared text", "Shared text", "Own text", ""};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        EXPECT_NE(texts[k].find(MARK), std::string::npos);
        EXPECT_NE(texts[k].find(expected_text[k]), std::string::npos) << texts[k];
        // The shared stream carries one stamp, not one per page that uses it.
        EXPECT_LE(count_of(texts[k], MARK), 25u);
    }
    // Poppler reads the pages' fonts too: the content kept its own font after saving.
    std::string poppler = run({"pdftotext", (dir / "out.pdf").string(), "-"}).out;
    // Exactly two: the shared text must appear once on each of its two pages, neither lost nor
    // drawn twice.
    EXPECT_EQ(count_of(poppler, "Shared text"), 2u);
    EXPECT_EQ(count_of(poppler, "Own text"), 1u);
}

// One copy of the mark as mutool's structured text shows it: a 45-degree line in any fonts.
struct drawn_copy {
    std::string text;                    // UTF-8
    // Positions are measured along axes turned by 45 degrees. With y pointing down, u = (x - y) *
    // 0.7071 grows along the text and v = (x + y) * 0.7071 grows across it, so copies in one row
    // have the same v and the distance between them is a difference in u.
    double start_u = 0, end_u = 0;       // along the text: first origin, end of the last advance
    double v = 0;                        // across the text: the row
    double mid_x = 0, mid_y = 0;         // middle of the baseline, displayed space
};

// Encodes one code point as one to four bytes, the first telling how many follow and each further
// byte carrying six bits. U+D64D becomes ED 99 8D. The value is not checked, so the caller has to
// pass a valid code point.
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// The 45-degree lines of each page, whatever fonts they are set in.
std::vector<std::vector<drawn_copy>> diagonal_copies(const fs::path& pdf) {
    std::string xml = run({"mutool", "draw", "-F", "stext", "-o", "-", pdf.string()}).out;
    static const std::regex line_re("<line [^>]*dir=\"([-0-9.]+) ([-0-9.]+)\"");
    static const std::regex char_re("<char quad=\"([^\"]*)\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]* c=\"([^\"]*)\"");
    // Cosine and sine of 45 degrees. As the factor of a unit direction it turns x and y into
    // distances in points, so the later gap checks need no conversion.
    const double r = std::sqrt(0.5);
    std::vector<std::vector<drawn_copy>> pages;
    drawn_copy current;
    bool diagonal = false, first = true;
    double x0 = 0, y0 = 0;
    for (const auto& line : lines_of(xml)) {
        std::smatch m;
        if (line.rfind("<page ", 0) == 0) {
            pages.emplace_back();
        } else if (std::regex_search(line, m, line_re)) {
            // Accepts only text rising to the right at 45 degrees, within 0.001. The horizontal
            // text of the pages fails this test and is skipped up to the next line tag. The font
            // plays no part, which keeps a mark set in two fonts in one piece.
            diagonal = std::fabs(std::stod(m[1]) - r) < 0.001 && std::fabs(std::stod(m[2]) + r) < 0.001;
            current = {};
            first = true;
        } else if (diagonal && std::regex_search(line, m, char_re)) {
            std::istringstream q(m[1].str());
            std::vector<double> quad;
            for (double d; q >> d;) quad.push_back(d);
            double x = std::stod(m[2]), y = std::stod(m[3]);
            if (first) {
                x0 = x;
                y0 = y;
                // The first character fixes the start and the row. A start at x = 100 and y = 500
                // gives u of about -282.8 and v of about 424.3.
                current.start_u = r * x - r * y;
                current.v = r * x + r * y;
                first = false;
            }
            // The quad lists four corners, the lower right one last. The end is overwritten with
            // each character, so the last one's remains. That corner may lie below the baseline,
            // but such an offset is at right angles to the text and drops out of u.
            if (quad.size() == 8) current.end_u = r * quad[6] - r * quad[7];
            std::string c = m[4];
            // A character written as a hexadecimal reference is decoded: the three leading signs
            // are cut off and stoul stops at the closing semicolon. Without this and the named
            // entities below, a Hangul mark could not be compared with the text that was passed
            // in.
            if (c.rfind("&#x", 0) == 0) current.text += utf8_of(char32_t(std::stoul(c.substr(3), nullptr, 16)));
            else if (c == "&amp;") current.text += '&';
            else if (c == "&lt;") current.text += '<';
            else if (c == "&gt;") current.text += '>';
            else if (c == "&quot;") current.text += '"';
            else current.text += c;
        } else if (diagonal && line.rfind("</line>", 0) == 0) {
            // Half the length is walked from the first origin along the text. For a copy 100
            // points long the middle lies about 35.4 to the right of the start and as far above
            // it, and above means a smaller y.
            double half = (current.end_u - current.start_u) / 2;
            current.mid_x = x0 + r * half;
            current.mid_y = y0 - r * half;
            // A line that had no matching character still has its flag set and is left out, so
            // that no empty copy at position zero enters the list.
            if (!pages.empty() && !first) pages.back().push_back(current);
            diagonal = false;
        }
    }
    return pages;
}

// A mark with characters beyond WinAnsi: Helvetica-Bold keeps what it can show, the rest comes
// from one embedded subset font per job, shared by every page and every stamp size, and the
// whole mark extracts as written. The copies are measured as drawn, so centring and spacing
// hold with the fallback glyphs' real widths.
TEST(WatermarkCli, MarkBeyondWinAnsiIsTextInOneSharedFallbackSubset) {
    const std::string mark = "홍길동 CLASS 라이선스";
    const fs::path nanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
    struct Case {
        std::string name;
        bool candidate_font;
        // The name pdffonts must report behind the subset tag. It shows which font the fallback
        // glyphs came from in the two set-ups.
        std::string subset_font;
    } cases[] = {
        {"MuPDF's built-in Korean font", false, "NotoSerifCJKkr-Regular"},
        {"the body font candidate at home", true, "NanumGothic"},
    };
    std::vector<fixture_page> pages(3);
    pages[1].width = 612;
    pages[1].height = 792;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        fs::create_directories(dir / "home/Library/Fonts");
        // The font is stored under another font's file name. As pdffonts reports the name held
        // inside the file, seeing NanumGothic later proves that this very file was picked up from
        // the home folder.
        if (c.candidate_font) fs::copy_file(nanum, dir / "home/Library/Fonts/Pretendard-Regular.ttf");
        run_options env;
        env.env["HOME"] = (dir / "home").string();
        // A machine without an installed Hangul face: only the candidate decides.
        write_file(dir / "no-fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        env.env["FONTCONFIG_FILE"] = (dir / "no-fonts.conf").string();
        write_file(dir / "in.pdf", make_pdf(pages));
        auto r = tool({"in.pdf", "--no-legal", "--text", mark, "-o", "out.pdf"}, dir.path(), env);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_sound_text_only_output(dir / "out.pdf");

        auto fonts = run({"pdffonts", (dir / "out.pdf").string()});
        std::vector<std::string> subsets;
        for (const auto& line : lines_of(fonts.out)) {
            // A subset's name starts with six letters and a plus sign, so the sign stands at index
            // 6. In "ABCDEF+NanumGothic " the space is at 18, and 18 - 7 = 11 characters give the
            // bare name.
            if (line.find('+') != 6) continue;
            subsets.push_back(line.substr(7, line.find(' ') - 7));
            EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << "embedded, subset, Unicode map: " << line;
        }
        // Comparing the whole list also checks its length: a second subset, for another page or
        // another stamp size, would make it differ.
        EXPECT_EQ(subsets, std::vector<std::string>{c.subset_font}) << fonts.out;
        // The newline in front ties the match to the start of a line, so a subset whose name ends
        // in Helvetica-Bold is not counted.
        EXPECT_EQ(count_of(fonts.out, "\nHelvetica-Bold "), 1u) << fonts.out;

        auto texts = page_texts(dir / "out.pdf", 3);
        auto copies = diagonal_copies(dir / "out.pdf");
        ASSERT_EQ(copies.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            EXPECT_GE(count_of(texts[k], mark), 5u) << texts[k];
            std::map<long, std::vector<drawn_copy>> rows;
            double length = -1;
            for (const auto& copy : copies[k]) {
                if (copy.text != mark) continue;  // cut at the page's edge
                // The first whole copy sets the length and the others must agree with it to 0.05
                // points, so the result does not depend on any width worked out in the test.
                if (length < 0) length = copy.end_u - copy.start_u;
                EXPECT_NEAR(copy.end_u - copy.start_u, length, 0.05);
                // Rounding to whole points gathers copies of one row even if their positions
                // differ slightly in mutool's decimals.
                rows[std::lround(copy.v)].push_back(copy);
            }
            // Also catches a page without a single whole copy, where the length is still -1.
            ASSERT_GT(length, 0);
            // The middle of the centre copy's baseline lies at the page's centre.
            double best = 1e9;
            // Looks for the copy nearest to the page's centre and asks for one within half a
            // point. The Letter-size second page has another centre than the two others, so a
            // layout made for one size only would fail.
            for (const auto& copy : copies[k])
                if (copy.text == mark)
                    best = std::min(best, std::hypot(copy.mid_x - pages[k].width / 2, copy.mid_y - pages[k].height / 2));
            EXPECT_LT(best, 0.5);
            // Copies of a row keep at least 24 points and 18 % of their length between them.
            int gaps = 0;
            for (auto& [v, row] : rows) {
                // Gaps make sense only between neighbours, so the row is put in reading order
                // first, whatever order mutool listed the copies in.
                std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.start_u < b.start_u; });
                for (size_t i = 1; i < row.size(); ++i, ++gaps) {
                    // From the end of one copy's last advance to the first origin of the next.
                    // Both limits below apply at once: 18 % of the length exceeds 24 points as
                    // soon as a mark is longer than about 133 points.
                    double gap = row[i].start_u - row[i - 1].end_u;
                    EXPECT_GE(gap, 24 - 0.05) << "row " << v;
                    EXPECT_GE(gap, 0.18 * length - 0.05) << "row " << v;
                }
            }
            // If no row had two whole copies, the gap checks would never have run, and the test
            // would pass without having measured anything.
            EXPECT_GT(gaps, 0);
        }

        // The legal pages' faint stamp and their header show the mark the same way.
        r = tool({"in.pdf", "--text", mark, "-o", "legal.pdf"}, dir.path(), env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"qpdf", "--check", (dir / "legal.pdf").string()}).status, 0);
        auto legal = page_texts(dir / "legal.pdf", 5);
        // Three content pages and two legal ones make five, the legal ones being pages 2 and 5, so
        // indexes 1 and 4.
        for (size_t k : {1u, 4u}) EXPECT_GE(count_of(legal[k], mark), 5u) << "legal page " << k + 1;
        // The legal pages have body text of their own, so the number and names of the subsets are
        // left open here; only their being embedded, cut down and mapped to Unicode is required.
        for (const auto& line : lines_of(run({"pdffonts", (dir / "legal.pdf").string()}).out)) {
            if (line.find('+') == 6) {
                EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;
            }
        }
    }
}

TEST(WatermarkCli, RealThirdPartyManual) {
    if (!fs::exists(R_EXTS)) GTEST_SKIP() << R_EXTS << " is not installed";
    temp_dir dir;
    auto r = tool({R_EXTS, "--no-legal", "-o", "out.pdf"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    int pages = page_count(R_EXTS);
    ASSERT_GT(pages, 100);
    EXPECT_EQ(page_count(dir / "out.pdf"), pages);
    EXPECT_NE(r.out.find("  pages:         " + std::to_string(pages) + " (content " + std::to_string(pages)), std::string::npos);

    auto check = run({"qpdf", "--check", (dir / "out.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 2000);
    // The manual may hold images of its own, so the listing before is compared with the listing
    // after instead of with a fixed number.
    auto images_before = lines_of(run({"pdfimages", "-list", R_EXTS}).out).size();
    EXPECT_EQ(lines_of(run({"pdfimages", "-list", (dir / "out.pdf").string()}).out).size(), images_before);

    // The mark on every page, and the manual's own text still there.
    run({"mutool", "draw", "-F", "txt", "-o", (dir / "page%d.txt").string(), (dir / "out.pdf").string()});
    int marked = 0;
    for (int p = 1; p <= pages; ++p) marked += read_file(dir / ("page" + std::to_string(p) + ".txt")).find(MARK) != std::string::npos;
    EXPECT_EQ(marked, pages);
    std::string before = run({"pdftotext", "-f", "10", "-l", "10", R_EXTS, "-"}).out;
    std::string after = run({"pdftotext", "-f", "10", "-l", "10", (dir / "out.pdf").string(), "-"}).out;
    // Takes at most 60 characters, and the check below uses them only up to the first line break.
    // The stamp's own text also enters what poppler extracts from the output, so the two pages
    // cannot be compared as a whole.
    std::string first_words = before.substr(0, std::min<size_t>(before.size(), 60));
    EXPECT_NE(after.find(first_words.substr(0, first_words.find('\n'))), std::string::npos);

    // One stamp form and one font for a book of one page size.
    auto stamps = count_stamp_objects(dir / "out.pdf");
    EXPECT_EQ(stamps.helvetica_bold_fonts, 1);
    // However many pages there are, they refer to the same form. A count that grew with the pages
    // would mean that the stamp is stored again and again.
    EXPECT_EQ(stamps.form_boxes.size(), 1u);
}

}  // namespace
