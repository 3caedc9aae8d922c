// The legal pages judged from outside: documents generated here, changed through MuPDF, saved,
// then read back by tools that did not write them (mutool's text device, pdftotext, pdffonts,
// qpdf).
#include "legal/legal_pages.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "fonts/font_search.h"
#include "legal/legal_text.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "stamp/page_stamp.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zor::engine;
using zor::testing::fixture_page;
using zor::testing::lines_of;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::temp_dir;

// This has to be the face whose PostScript name is NanumGothic, since the font test looks for that
// name in the pdffonts listing. The tests that use it need the file installed at this path,
// because scoped_home links to it rather than copying it.
const fs::path HANGUL_FONT = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// Turns a test case's flag into the argument of scoped_home: nullopt leaves the home candidate
// absent, so the notice falls back to the built-in fonts.
std::optional<fs::path> hangul_font_if(bool wanted) {
    return wanted ? std::optional<fs::path>(HANGUL_FONT) : std::nullopt;
}

// HOME points at a fresh folder for the life of this object; with a font, that folder holds it at
// the home candidate "Library/Fonts/Pretendard-Regular.ttf".
class scoped_home {
public:
    // Pass a font to link or bytes to write, not both, since both go to the same path and the link
    // is made first. Empty font_bytes means that no file is written, so an empty font file cannot
    // be set up this way.
    explicit scoped_home(const std::optional<fs::path>& font = std::nullopt, const std::string& font_bytes = "") {
        // The value is copied into a string at once, because the pointer from getenv may become
        // invalid when setenv changes the same variable below.
        if (const char* old = std::getenv("HOME")) old_ = old;
        fs::create_directories(home_.path() / "Library" / "Fonts");
        const fs::path at = home_.path() / "Library" / "Fonts" / "Pretendard-Regular.ttf";
        if (font) fs::create_symlink(*font, at);
        if (!font_bytes.empty()) zor::testing::write_file(at, font_bytes);
        setenv("HOME", home_.path().c_str(), 1);
        // A machine without an installed Hangul face: only the candidates decide.
        if (const char* old = std::getenv("FONTCONFIG_FILE")) old_fontconfig_ = old;
        // A configuration that names no font directory leaves fontconfig with nothing to find, so
        // fonts installed on the test machine cannot change which face is chosen.
        zor::testing::write_file(home_.path() / "no-fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        setenv("FONTCONFIG_FILE", (home_.path() / "no-fonts.conf").c_str(), 1);
    }
    // Restores the environment as it was, and removes a variable that was not set before instead
    // of leaving it empty. The body runs before home_ is destroyed, so HOME no longer points at
    // the folder by the time the folder's owner goes. Two of these objects must be nested or
    // follow one another, since each puts back what it found when it was made.
    ~scoped_home() {
        if (old_) setenv("HOME", old_->c_str(), 1);
        else unsetenv("HOME");
        if (old_fontconfig_) setenv("FONTCONFIG_FILE", old_fontconfig_->c_str(), 1);
        else unsetenv("FONTCONFIG_FILE");
    }
    const fs::path& path() const { return home_.path(); }

private:
    temp_dir home_;
    // An empty optional means the variable was not set, which is different from being set to an
    // empty string.
    std::optional<std::string> old_, old_fontconfig_;
};

memory_pdf open_pdf(fz_context* ctx, std::string bytes) { return open_in_memory(ctx, std::move(bytes)); }

// Writes the document the way the reading tools and the reopening tests expect it. The object
// numbers in the file can differ from those in memory, so a test that follows a page by its object
// number has to compare before saving.
void save_pdf(fz_context* ctx, pdf_document* doc, const fs::path& path) {
    forget_shared_stamps(ctx, doc);
    pdf_write_options options = pdf_default_write_options;
    // Level 3 drops unreferenced objects, renumbers the rest and merges equal ones, but does not
    // compare the contents of streams.
    options.do_garbage = 3;
    options.do_compress = 1;
    options.do_clean = 1;
    // The string is built outside the lambda because MuPDF reports errors with longjmp, which
    // would skip the destructor of a C++ object created inside it.
    const std::string name = path.string();
    guarded(ctx, [&] { pdf_save_document(ctx, doc, name.c_str(), &options); });
}

int page_count(fz_context* ctx, pdf_document* doc) {
    int n = 0;
    guarded(ctx, [&] { n = pdf_count_pages(ctx, doc); });
    return n;
}

// The number of the page's indirect object identifies the page wherever it stands: inserting other
// pages changes its index but not this number.
int page_object_number(fz_context* ctx, pdf_document* doc, int index) {
    int num = 0;
    guarded(ctx, [&] { num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, doc, index)); });
    return num;
}

// Text extraction may put blank lines between blocks and the notice has blank lines of its own, so
// both sides of a comparison pass through here first.
std::vector<std::string> non_empty(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (!l.empty()) out.push_back(l);
    return out;
}

// The text of a 1-based page as mutool's text device extracts it: it keeps the horizontal lines
// of the notice whole and puts the 45-degree stamp after them. Without preserve-whitespace it
// would turn no-break spaces into plain ones.
std::string page_text(const fs::path& file, int page) { return zor::testing::mutool_page_text(file, page, true); }

// qpdf exits with 0 only when it finds neither errors nor warnings, so a file that merely draws a
// warning fails too. Its output is attached to the failure message.
void expect_valid(const fs::path& file) {
    const auto r = run({"qpdf", "--check", file.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The crop box is given as left, bottom, right, top in the page's unrotated space: {50, 100, 450,
// 700} shows 400 by 600. A rotation of 90 or 270 degrees then swaps the displayed width and
// height.
fixture_page sized(double w, double h, int rotate = 0, std::optional<std::vector<double>> crop = std::nullopt) {
    fixture_page page;
    page.width = w;
    page.height = h;
    page.rotate = rotate;
    page.crop_box = std::move(crop);
    return page;
}

// The inputs of one run, which a test overrides field by field. The default buyer mixes Hangul and
// Latin letters, so even an English notice needs a Korean glyph. With the single default page the
// legal pages become pages 2 and 3.
struct job {
    std::vector<fixture_page> pages{fixture_page{}};
    std::string mark = "ZOR CLASS LICENSE";
    std::string buyer = "홍길동 Kim";
    std::string order = "A-1001";
    std::string issued = "2025-03-01";
    std::string lang = "ko";
};

// Runs insert_legal_pages on a generated document and saves the result as out.pdf in dir.
fs::path run_job(const temp_dir& dir, const job& j, std::vector<int>* result = nullptr) {
    // The context is declared before the document so that it is destroyed after it; dropping a
    // document needs a live context.
    mupdf_context ctx;
    auto doc = open_pdf(ctx, make_pdf(j.pages));
    auto pages = insert_legal_pages(ctx, doc.get(), j.mark, j.buyer, j.order, j.issued, j.lang);
    if (result) *result = pages;
    const fs::path out = dir / "out.pdf";
    save_pdf(ctx, doc.get(), out);
    return out;
}

// The candidates come from the two arguments, so no file has to exist. The first is found by
// dropping the executable's name and its folder: /opt/zor/bin/watermark_pdf leads to /opt/zor,
// then larkpress/fonts below it. Comparing whole vectors checks the order as well as the paths,
// and without a home directory the middle entry is left out rather than left blank.
TEST(FontSearch, CandidatesInOrder) {
    struct test_case {
        const char* name;
        fs::path executable;
        std::optional<fs::path> home;
        std::vector<fs::path> expected;
    };
    const test_case cases[] = {
        {"bundle parent, home, system",
         "/Applications/ZOR.app/Contents/MacOS/zor-watermark-studio",
         fs::path("/Users/kim"),
         {"/Applications/ZOR.app/Contents/larkpress/fonts/Pretendard-Regular.ttf",
          "/Users/kim/Library/Fonts/Pretendard-Regular.ttf",
          "/System/Library/Fonts/Supplemental/AppleGothic.ttf"}},
        {"no home directory",
         "/opt/zor/bin/watermark_pdf",
         std::nullopt,
         {"/opt/zor/larkpress/fonts/Pretendard-Regular.ttf", "/System/Library/Fonts/Supplemental/AppleGothic.ttf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_font_candidates(c.executable, c.home), c.expected);
    }
}

// A file that is no font is still returned, because the search does not open what it finds; the
// error comes later, when the job reads the font. The bundle and system candidates lie outside
// scoped_home's reach, so the first block needs a machine with no file at those paths. Each block
// has its own scope so that one home is undone before the next is set.
TEST(FontSearch, HomeCandidateFoundByExistenceAlone) {
    {
        scoped_home home;
        EXPECT_EQ(find_body_font(), std::nullopt);
    }
    {
        scoped_home home(std::nullopt, "not a font");
        EXPECT_EQ(find_body_font(), home.path() / "Library/Fonts/Pretendard-Regular.ttf");
    }
}

// Compares page object numbers taken before and after the call on the document in memory, which
// shows that the original pages were moved and not rebuilt or reordered.
TEST(LegalPages, PagesInsertedSecondAndLast) {
    struct test_case {
        const char* name;
        int pages;
    };
    const test_case cases[] = {{"one page", 1}, {"two pages", 2}, {"ten pages", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        mupdf_context ctx;
        auto doc = open_pdf(ctx, make_pdf(c.pages));
        std::vector<int> before;
        for (int i = 0; i < c.pages; ++i) before.push_back(page_object_number(ctx, doc.get(), i));

        const auto result = insert_legal_pages(ctx, doc.get(), "ZOR CLASS LICENSE", "B", "O", "2025-03-01", "ko");

        // The second number is the final page count: one original page gives {2, 3}, ten give {2,
        // 12}.
        EXPECT_EQ(result, (std::vector<int>{2, c.pages + 2}));
        ASSERT_EQ(page_count(ctx, doc.get()), c.pages + 2);
        EXPECT_EQ(page_object_number(ctx, doc.get(), 0), before[0]);
        // Index 1 now holds the first legal page, so former page k, once at index k - 1, stands at
        // index k. With ten pages k runs from 2 to 10, and index 11 is the appended legal page.
        // With one page the loop does not run.
        for (int k = 2; k <= c.pages; ++k)
            EXPECT_EQ(page_object_number(ctx, doc.get(), k), before[static_cast<std::size_t>(k - 1)])
                << "former page " << k << " must be page " << k + 1;
    }
}

// The expected size is the first page as displayed, after cropping and rotation: a crop of 300 by
// 500 turned by 90 degrees gives 500 by 300. The short English notice fits on the smallest of
// these sizes at 6 pt or more, so no legal page grows and the sizes can be compared directly.
TEST(LegalPages, SizedFromTheFirstPagesVisibleRectangle) {
    struct test_case {
        const char* name;
        std::vector<fixture_page> pages;
        double width, height;
    };
    const test_case cases[] = {
        {"A4 portrait", {sized(595, 842)}, 595, 842},
        {"portrait first, landscape after", {sized(595, 842), sized(842, 595), sized(842, 595)}, 595, 842},
        {"landscape first, portrait after", {sized(842, 595), sized(595, 842)}, 842, 595},
        {"rotated 90 degrees", {sized(595, 842, 90)}, 842, 595},
        {"rotated 270 degrees", {sized(595, 842, 270), sized(595, 842)}, 842, 595},
        {"crop box", {sized(595, 842, 0, std::vector<double>{50, 100, 450, 700})}, 400, 600},
        {"crop box and rotation", {sized(595, 842, 90, std::vector<double>{0, 0, 300, 500})}, 500, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        mupdf_context ctx;
        auto doc = open_pdf(ctx, make_pdf(c.pages));
        const auto result = insert_legal_pages(ctx, doc.get(), "M", "B", "O", "2025-03-01", "en");
        for (int number : result) {
            SCOPED_TRACE("page " + std::to_string(number));
            pdf_page* page = nullptr;
            // The returned numbers are 1-based, while MuPDF counts pages from 0.
            guarded(ctx, [&] { page = pdf_load_page(ctx, doc.get(), number - 1); });
            auto owner = own(ctx, page);
            fz_rect bounds{};
            // Starts at a value the test does not accept, so the 0 expected below has to come from
            // the page. A page with no /Rotate of its own or inherited also reads as 0.
            int rotate = -1;
            guarded(ctx, [&] {
                bounds = pdf_bound_page(ctx, page);
                rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
            });
            EXPECT_FLOAT_EQ(bounds.x1 - bounds.x0, c.width);
            EXPECT_FLOAT_EQ(bounds.y1 - bounds.y0, c.height);
            EXPECT_EQ(rotate, 0);
        }
    }
}

// Text extraction returns the header and every line of the notice, Korean included, with the
// fallback font and with a Hangul font at a candidate path.
TEST(LegalPages, TextExtractsAsTheNotice) {
    struct test_case {
        const char* name;
        bool hangul_font;
        std::string lang;
    };
    const test_case cases[] = {
        {"Korean, fallback font", false, "ko"},
        {"Korean, candidate font", true, "ko"},
        {"English, standard Helvetica", false, "en"},
        {"English, candidate font", true, "en"},
        {"both, fallback font", false, "both"},
        {"both, candidate font", true, "both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home(hangul_font_if(c.hangul_font));
        temp_dir dir;
        job j;
        j.lang = c.lang;
        std::vector<int> result;
        const fs::path out = run_job(dir, j, &result);
        expect_valid(out);

        // The expected text is the header followed by the non-empty lines of the same
        // build_legal_body call that the job makes, so the test follows changes in the wording but
        // not changes in how it is drawn.
        std::vector<std::string> expected{"ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR"};
        for (const auto& line : non_empty(lines_of(build_legal_body(j.mark, j.buyer, j.order, j.issued, j.lang))))
            expected.push_back(line);
        for (int number : result) {
            SCOPED_TRACE("page " + std::to_string(number));
            const auto lines = non_empty(lines_of(page_text(out, number)));
            // Must be an ASSERT: the range taken below would run past the end if the page had
            // fewer lines than expected.
            ASSERT_GE(lines.size(), expected.size());
            // Only the leading lines are compared, because the text of the diagonal stamp follows
            // the notice. A notice line that wrapped would extract as two lines and fail here.
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
                      expected);
        }
        // A second reader agrees on the Korean and English lines.
        const auto poppler = run({"pdftotext", "-f", "2", "-l", "2", "-raw", out.string(), "-"});
        // The Korean label is in the notice for "ko" and "both", so English alone needs the other
        // one. The Hangul buyer's name is part of the search in either case, which means its
        // characters must map back to Unicode for Poppler too.
        EXPECT_NE(poppler.out.find(c.lang == "en" ? "Licensee: 홍길동 Kim" : "구매자/수신자: 홍길동 Kim"),
                  std::string::npos)
            << poppler.out;
    }
}

// Helvetica stays a standard font (with a Unicode map); every other font is embedded, subset,
// with a Unicode map.
TEST(LegalPages, FontsEmbeddedAsSubsets) {
    // Each row names the embedded subsets in sorted order, with repeats: a Hangul mark lists the
    // same font twice, once for the notice and once for the stamps. Since the comparison is of
    // whole lists, a font embedded once per page instead of once per job would also fail.
    struct test_case {
        const char* name;
        bool hangul_font;
        std::string lang, buyer;
        std::vector<std::string> embedded;  // base font names after the subset tag
        std::string mark = "ZOR CLASS LICENSE";
    };
    const test_case cases[] = {
        {"Korean falls back to the built-in Korean font", false, "ko", "홍길동", {"NotoSerifCJKkr-Regular"}},
        {"Korean in the candidate font", true, "ko", "홍길동", {"NanumGothic"}},
        {"English needs no font file", false, "en", "Kim", {}},
        {"a Hangul buyer in English", false, "en", "홍길동", {"NotoSerifCJKkr-Regular"}},
        {"a Thai buyer beyond the Korean font", false, "en", "สมชาย", {"NotoSerifThai"}},
        {"a Thai buyer beside the candidate font", true, "ko", "สมชาย", {"NanumGothic", "NotoSerifThai"}},
        // A Hangul mark also gives the job's stamps their one subset of the same font.
        {"a Hangul mark falls back in the header", false, "en", "Kim",
         {"NotoSerifCJKkr-Regular", "NotoSerifCJKkr-Regular"}, "조르"},
        {"a Hangul mark takes the candidate font", true, "en", "Kim", {"NanumGothic", "NanumGothic"}, "조르"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home(hangul_font_if(c.hangul_font));
        temp_dir dir;
        job j;
        j.lang = c.lang;
        j.buyer = c.buyer;
        j.mark = c.mark;
        const fs::path out = run_job(dir, j);
        expect_valid(out);
        const auto r = run({"pdffonts", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> embedded;
        bool helvetica = false;
        for (const auto& line : lines_of(r.out)) {
            // The blank after the name keeps Helvetica-Bold and its like out. The three words
            // checked next are pdffonts' columns for embedded, subset and Unicode map, so a
            // standard font reads no, no, yes.
            if (line.rfind("Helvetica ", 0) == 0 && line.find("WinAnsi") != std::string::npos) {
                helvetica = true;
                EXPECT_NE(line.find(" no  no  yes "), std::string::npos) << "standard font, Unicode map: " << line;
            }
            const auto plus = line.find('+');
            // A subset's name starts with a tag of six letters and a plus sign, so the plus stands
            // at position 6. This passes over the table's heading and the fonts that are not
            // subsets. From "ABCDEF+NanumGothic" the next step keeps what lies between the plus
            // and the first blank.
            if (plus != 6) continue;
            embedded.push_back(line.substr(plus + 1, line.find(' ') - plus - 1));
            EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << "embedded, subset, Unicode map: " << line;
        }
        // pdffonts lists fonts in the order it meets them, so they are sorted before the
        // comparison. The Thai font's name is then cut to its stem, which leaves the order intact
        // because NanumGothic and NotoSerifCJKkr sort before it.
        std::sort(embedded.begin(), embedded.end());
        for (auto& name : embedded)
            if (name.rfind("NotoSerifThai", 0) == 0) name = "NotoSerifThai";
        // Holds in every case, even with a candidate font or a Hangul mark, since the Latin part
        // of the header is set in Helvetica.
        EXPECT_TRUE(helvetica) << r.out;
        EXPECT_EQ(embedded, c.embedded) << r.out;
    }
}

// The strings that the content streams of a page show (hex and plain literal strings), decoded.
std::vector<std::string> shown_strings(fz_context* ctx, pdf_document* doc, int index) {
    fz_buffer* buf = nullptr;
    // pdf_load_stream reads one stream object, so /Contents must not be an array here. The caller
    // passes a document that save_pdf wrote and that was opened again.
    guarded(ctx, [&] { buf = pdf_load_stream(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, index), PDF_NAME(Contents))); });
    auto owner = own(ctx, buf);
    const std::string content = buffer_bytes(ctx, buf);
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A single angle bracket opens a hex string; a doubled one opens a dictionary and is
        // skipped by the last branch, which steps over its second bracket.
        if (content[i] == '<' && i + 1 < content.size() && content[i + 1] != '<') {
            const std::size_t end = content.find('>', i);
            std::string hex = content.substr(i + 1, end - i - 1), bytes;
            // Two digits make one byte: <5A4F52> becomes "ZOR". The bytes are font codes, not
            // Unicode, so they read as text only for a single-byte encoding such as WinAnsi.
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
            strings.push_back(bytes);
            // Moves to the closing bracket, and the loop's own step then goes past it.
            i = end;
        } else if (content[i] == '(') {
            std::string bytes;
            // A backslash is dropped and the character after it taken as it stands, so "\)" yields
            // ")" without ending the string. Octal codes and nested unescaped parentheses are not
            // interpreted.
            for (++i; i < content.size() && content[i] != ')'; ++i) {
                if (content[i] == '\\') ++i;
                bytes += content[i];
            }
            strings.push_back(bytes);
        } else if (content[i] == '<') {
            ++i;
        }
    }
    return strings;
}

// The empty mark keeps the two blanks at the start of the header and the one after "License
// mark:", so this test depends on page_text preserving white space.
TEST(LegalPages, HeaderText) {
    struct test_case {
        const char* name;
        std::string mark;
        std::string header;
        std::string mark_line;
    };
    const test_case cases[] = {
        {"default mark", "ZOR CLASS LICENSE", "ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR",
         "License mark: ZOR CLASS LICENSE"},
        {"Hangul mark", "조르 클래스", "조르 클래스  ·  LEGAL NOTICE  ·  ZOR", "License mark: 조르 클래스"},
        {"empty mark", "", "  ·  LEGAL NOTICE  ·  ZOR", "License mark: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        temp_dir dir;
        job j;
        j.mark = c.mark;
        j.lang = "en";
        const fs::path out = run_job(dir, j);
        const auto lines = non_empty(lines_of(page_text(out, 2)));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines[3], c.mark_line);
    }
}

// A no-break space of the mark stays one in the header (WinAnsi 0xA0) and becomes a plain space
// in the body. Text extraction cannot tell them apart (mutool and pdftotext both print a plain
// space), so the shown strings are read from the content itself.
TEST(LegalPages, NoBreakSpaceKeptInTheHeaderOnly) {
    scoped_home home;
    temp_dir dir;
    job j;
    // In this UTF-8 literal the no-break space is two bytes, C2 A0; on the page it is the single
    // WinAnsi byte A0 that the checks below look for.
    j.mark = "ZOR\u00a0MARK";
    j.lang = "en";
    const fs::path out = run_job(dir, j);
    mupdf_context ctx;
    auto doc = open_pdf(ctx, zor::testing::read_file(out));
    const auto strings = shown_strings(ctx, doc.get(), 1);
    // Looks inside one shown string at a time, so a phrase that the page draws in several pieces
    // would not be found.
    auto shown = [&](const std::string& text) {
        for (const auto& s : strings)
            if (s.find(text) != std::string::npos) return true;
        return false;
    };
    // A hex escape takes in as many hex digits as follow it. Here an M or a blank follows, so A0
    // and B7 (the middle dot in WinAnsi) end where they should.
    EXPECT_TRUE(shown("ZOR\xA0MARK  \xB7  LEGAL NOTICE  \xB7  ZOR")) << "header in WinAnsi with its no-break space";
    EXPECT_TRUE(shown("License mark: ZOR MARK"));
    // Needed beside the positive check, which would still pass if the body held the line in both
    // forms.
    EXPECT_FALSE(shown("License mark: ZOR\xA0MARK"));
}

// The two legal pages differ only in position: equal size, content and fonts.
TEST(LegalPages, BothPagesIdentical) {
    scoped_home home(HANGUL_FONT);
    temp_dir dir;
    job j;
    // Three pages of mixed orientation become five, with the legal pages at 2 and 5 (indices 1 and
    // 4). Both must follow the first page although their neighbours differ in shape.
    j.pages = {sized(595, 842), sized(842, 595), sized(595, 842)};
    j.lang = "both";
    const fs::path out = run_job(dir, j);
    EXPECT_EQ(page_text(out, 2), page_text(out, 5));

    mupdf_context ctx;
    auto doc = open_pdf(ctx, zor::testing::read_file(out));
    auto content_of = [&](int index) {
        std::string bytes;
        pdf_page* page = nullptr;
        guarded(ctx, [&] { page = pdf_load_page(ctx, doc.get(), index); });
        auto owner = own(ctx, page);
        fz_buffer* buf = nullptr;
        guarded(ctx, [&] { buf = pdf_load_stream(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Contents))); });
        auto buf_owner = own(ctx, buf);
        return buffer_bytes(ctx, buf);
    };
    EXPECT_EQ(content_of(1), content_of(4));
    int fonts1 = 0, fonts4 = 0;
    guarded(ctx, [&] {
        fonts1 = pdf_to_num(ctx, pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, doc.get(), 1), "Resources/Font/ZL1"));
        fonts4 = pdf_to_num(ctx, pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, doc.get(), 4), "Resources/Font/ZL1"));
    });
    // pdf_to_num gives 0 for a missing or direct object, so without this check two pages that both
    // lacked the font would count as equal.
    EXPECT_NE(fonts1, 0);
    EXPECT_EQ(fonts1, fonts4) << "both pages draw with the same embedded font object";
}

// Decompressed bytes of every form XObject that a page draws, sorted.
std::multiset<std::string> forms_of(fz_context* ctx, pdf_document* doc, int index) {
    // A multiset, so that a form present twice does not compare equal to one present once. A page
    // without XObjects yields an empty set, because the length of a missing dictionary is 0.
    std::multiset<std::string> forms;
    pdf_obj* xobjects = nullptr;
    int n = 0;
    guarded(ctx, [&] {
        xobjects = pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, doc, index), "Resources/XObject");
        n = pdf_dict_len(ctx, xobjects);
    });
    for (int i = 0; i < n; ++i) {
        fz_buffer* buf = nullptr;
        guarded(ctx, [&] { buf = pdf_load_stream(ctx, pdf_dict_get_val(ctx, xobjects, i)); });
        auto owner = own(ctx, buf);
        forms.insert(buffer_bytes(ctx, buf));
    }
    return forms;
}

// Stamps an otherwise plain page of the given size in a document of its own and returns copies of
// the form's bytes, which outlive that document. The size must match that of the page compared
// with it, since the stamp is laid out for the page.
std::multiset<std::string> reference_stamp(const std::string& mark, double w, double h, double opacity,
                                           double fontsize, double step) {
    mupdf_context ctx;
    auto doc = open_pdf(ctx, make_pdf(1, w, h));
    add_diagonal_text_watermark(ctx, doc.get(), 0, mark, opacity, fontsize, step);
    return forms_of(ctx, doc.get(), 0);
}

// Compares the stamp's form byte for byte with one made directly by the stamping function. The
// Korean notice fits on 500 by 700 without growing, so the reference can use the size of the
// original pages.
TEST(LegalPages, FaintStampOfTheirOwn) {
    scoped_home home;
    mupdf_context ctx;
    auto doc = open_pdf(ctx, make_pdf(2, 500, 700));
    const auto result = insert_legal_pages(ctx, doc.get(), "LICENSED TO KIM", "B", "O", "2025-03-01", "ko");
    const auto faint = reference_stamp("LICENSED TO KIM", 500, 700, 0.07, 24, 110);
    // If the reference were empty, the equality checks in the loop would pass for pages that carry
    // no stamp.
    ASSERT_EQ(faint.size(), 1u);
    // These two show that the form's bytes do change with opacity, font size and step; otherwise a
    // match below would prove nothing about the values used.
    EXPECT_NE(faint, reference_stamp("LICENSED TO KIM", 500, 700, 0.1, 26, 110));
    EXPECT_NE(faint, reference_stamp("LICENSED TO KIM", 500, 700, 0.07, 24, 400));
    for (int number : result) {
        SCOPED_TRACE("page " + std::to_string(number));
        EXPECT_EQ(forms_of(ctx, doc.get(), number - 1), faint);
    }
    // Two original pages and two legal ones make four: the legal pages are at indices 1 and 3, the
    // content pages at 0 and 2.
    EXPECT_TRUE(forms_of(ctx, doc.get(), 0).empty()) << "content pages are not touched";
    EXPECT_TRUE(forms_of(ctx, doc.get(), 2).empty()) << "content pages are not touched";
}

// Baselines (y from the top) of the characters drawn in the body colour, as mutool's structured
// text reports them.
std::vector<double> body_baselines(const fs::path& file, int page) {
    const auto r = run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", file.string(), std::to_string(page)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> ys;
    // The body is drawn with grey 0.12; 0.12 x 255 = 30.6, which the tool prints as 1e (30). The
    // header's colour differs, so its characters are left out. The search text begins with the
    // closing quote of the attribute before the colour.
    const std::string colour = "\" color=\"#1e1e1e\"";
    for (std::size_t at = 0; (at = r.out.find(colour, at)) != std::string::npos; at += colour.size()) {
        // Searches backwards from the colour for the nearest y attribute, which belongs to the
        // same character. stod stops at the first character that is not part of the number, so
        // other attributes in between do no harm.
        const std::size_t y = r.out.rfind(" y=\"", at);
        ys.push_back(std::stod(r.out.substr(y + 4, at - y - 4)));
    }
    return ys;
}

// Sizes of the characters drawn in the body colour, as mutool's structured text reports them.
std::set<double> body_sizes(const fs::path& file, int page) {
    const auto r = run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", file.string(), std::to_string(page)});
    std::set<double> sizes;
    const std::string colour = "\" color=\"#1e1e1e\"";
    for (std::size_t at = 0; (at = r.out.find(colour, at)) != std::string::npos; at += colour.size()) {
        // The size belongs to the enclosing font element, not to the character, so the nearest one
        // before the colour is the size in force. The result is a set: a body drawn at one size
        // gives exactly one entry.
        const std::size_t size = r.out.rfind(" size=\"", at);
        sizes.insert(std::stod(r.out.substr(size + 7)));
    }
    return sizes;
}

// Lets a line that was wrapped on the page match the unwrapped line of the notice. Working byte by
// byte does not damage Hangul, since no byte of a multi-byte UTF-8 character equals a blank or a
// line feed.
std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

struct page_geometry {
    double width = 0, height = 0;  // as displayed
    double media_width = 0, media_height = 0;
    double unit = 0;
};

page_geometry geometry_of(fz_context* ctx, pdf_document* doc, int index) {
    pdf_page* page = nullptr;
    guarded(ctx, [&] { page = pdf_load_page(ctx, doc, index); });
    auto owner = own(ctx, page);
    page_geometry g;
    // The bounds are as displayed, grown by /UserUnit and turned by any rotation, while the media
    // box is in the page's own units. A page without /UserUnit reads as unit 0 here, not as the
    // default 1.
    guarded(ctx, [&] {
        const fz_rect bounds = pdf_bound_page(ctx, page);
        const fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
        g = {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0, media.x1 - media.x0, media.y1 - media.y0,
             pdf_to_real(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(UserUnit)))};
    });
    return g;
}

// The whole notice is on every legal page: at 11 pt where it fits (laid out as it always was),
// set smaller down to 6 pt where it does not, and on pages too small even for that the legal
// pages grow, with the first page's proportions, to the smallest size on which it fits at 6 pt.
TEST(LegalPages, NoticeFitsWhole) {
    struct test_case {
        const char* name;
        double width, height;
        std::string lang;
        double body_size;
        double legal_width, legal_height;
    };
    // In the last three rows even 6 pt does not fit and the page grows: the Korean card by 587.48
    // / 252 = 2.331 in width and 335.7 / 144 = 2.331 in height. The other rows keep the first
    // page's size and change the body size alone.
    const test_case cases[] = {
        {"both on A4 at 11 pt", 595, 842, "both", 11, 595, 842},
        {"Korean on Letter at 11 pt", 612, 792, "ko", 11, 612, 792},
        {"Korean on A5 at 11 pt", 420, 595, "ko", 11, 420, 595},
        {"both on A5 set smaller", 420, 595, "both", 7.5, 420, 595},
        {"Korean on a 16:9 slide set smaller", 720, 405, "ko", 8, 720, 405},
        {"English on a 4:3 slide at the floor", 364, 273, "en", 6, 364, 273},
        {"both on a 16:9 slide grown", 720, 405, "both", 6, 865.7, 486.96},
        {"Korean on a 252 x 144 card grown", 252, 144, "ko", 6, 587.48, 335.7},
        {"English on a 252 x 144 card grown", 252, 144, "en", 6, 461.4, 263.66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        temp_dir dir;
        job j;
        // A second page of another size shows that the last legal page follows the first page and
        // not the one before it. Two pages and two legal pages put the latter at indices 1 and 3.
        j.pages = {sized(c.width, c.height), sized(595, 842)};
        j.lang = c.lang;
        j.buyer = "김하늘 Kim";
        j.order = "ORD-2026-000731";
        const fs::path out = run_job(dir, j);
        expect_valid(out);
        mupdf_context ctx;
        auto doc = open_pdf(ctx, zor::testing::read_file(out));
        for (int index : {1, 3}) {
            SCOPED_TRACE("page " + std::to_string(index + 1));
            const page_geometry g = geometry_of(ctx, doc.get(), index);
            EXPECT_NEAR(g.width, c.legal_width, 0.1);
            EXPECT_NEAR(g.height, c.legal_height, 0.1);
            EXPECT_NEAR(g.width / g.height, c.width / c.height, 0.0001);
            EXPECT_EQ(body_sizes(out, index + 1), std::set<double>{c.body_size});
            const auto ys = body_baselines(out, index + 1);
            ASSERT_FALSE(ys.empty());
            // The body box ends 48 above the bottom edge; the 0.01 allows for coordinates rounded
            // in the tool's output.
            EXPECT_LE(*std::max_element(ys.begin(), ys.end()), g.height - 48 + 0.01) << "within the body box";
            // Every line of the notice, in order, the licensee, order and date lines among them;
            // blanks are left out, since a line wider than the box breaks at one.
            const std::string text = without_blanks(page_text(out, index + 1));
            std::size_t at = 0;
            for (const auto& line : non_empty(lines_of(build_legal_body(j.mark, j.buyer, j.order, j.issued, j.lang)))) {
                // The search starts from the place of the last line found, which enforces the
                // order. After a miss that place stays where it was, so one missing line is
                // reported by itself and the rest are still looked for.
                const std::size_t found = text.find(without_blanks(line), at);
                EXPECT_NE(found, std::string::npos) << "missing: " << line;
                if (found != std::string::npos) at = found;
            }
        }
    }
}

// A first page with a /UserUnit gets legal pages of the same unit, sized in it: they show at the
// first page's size, and the notice takes the share of them it takes on a page of that size.
TEST(LegalPages, SizedInTheFirstPagesOwnUnits) {
    struct test_case {
        const char* name;
        double width, height, unit;
        double body_size;
    };
    // At unit 10 the page shows as 14,760 by 10,800, but the notice is laid out on 1476 by 1080 at
    // 11 pt, which displays as 110. The slide at unit 2 is set at 8 pt like a plain 720 by 405
    // page and displays as 16.
    const test_case cases[] = {
        {"an image page of 1476 x 1080 at /UserUnit 10", 1476, 1080, 10, 11},
        {"a slide at /UserUnit 2", 720, 405, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        temp_dir dir;
        mupdf_context ctx;
        auto doc = open_pdf(ctx, make_pdf({sized(c.width, c.height)}));
        const double unit = c.unit;
        // The unit has to be on the first page before the call, which reads it from there to size
        // the new pages.
        guarded(ctx, [&] { pdf_dict_put_real(ctx, pdf_lookup_page_obj(ctx, doc.get(), 0), PDF_NAME(UserUnit), unit); });
        const auto result = insert_legal_pages(ctx, doc.get(), "ZOR CLASS LICENSE", "Kim", "A-1", "2026-01-02", "ko");
        const fs::path out = dir / "out.pdf";
        save_pdf(ctx, doc.get(), out);
        expect_valid(out);
        for (int number : result) {
            SCOPED_TRACE("page " + std::to_string(number));
            const page_geometry g = geometry_of(ctx, doc.get(), number - 1);
            // The media box must hold the size in own units. If it held the displayed size, the
            // unit would be applied a second time when the page is shown.
            EXPECT_FLOAT_EQ(g.media_width, c.width);
            EXPECT_FLOAT_EQ(g.media_height, c.height);
            EXPECT_FLOAT_EQ(g.unit, c.unit);
            EXPECT_FLOAT_EQ(g.width, c.width * c.unit);
            EXPECT_FLOAT_EQ(g.height, c.height * c.unit);
            EXPECT_EQ(body_sizes(out, number), std::set<double>{c.body_size * c.unit});
        }
    }
}

// Pages that share one resources object, or inherit theirs from the page tree: drawing the
// notice on one of them changes no other page.
TEST(LegalPages, FillingAPageLeavesSharedResourcesAlone) {
    struct test_case {
        const char* name;
        bool inherited;
    };
    const test_case cases[] = {{"one indirect resources object", false}, {"resources in the page tree", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scoped_home home;
        mupdf_context ctx;
        auto doc = open_pdf(ctx, make_pdf(2));
        pdf_obj* other_fonts = nullptr;
        guarded(ctx, [&] {
            pdf_obj* first = pdf_lookup_page_obj(ctx, doc.get(), 0);
            pdf_obj* second = pdf_lookup_page_obj(ctx, doc.get(), 1);
            // Turns the first page's resources into an indirect object of the document, so that
            // several places can refer to the same one. The reference returned is owned here and
            // dropped once the pages or their parent hold it.
            pdf_obj* shared = pdf_add_object(ctx, doc.get(), pdf_dict_get(ctx, first, PDF_NAME(Resources)));
            if (c.inherited) {
                // Resources on the parent node reach a page only if the page has none of its own,
                // so both entries are deleted after the move.
                pdf_dict_put(ctx, pdf_dict_get(ctx, first, PDF_NAME(Parent)), PDF_NAME(Resources), shared);
                pdf_dict_del(ctx, first, PDF_NAME(Resources));
                pdf_dict_del(ctx, second, PDF_NAME(Resources));
            } else {
                pdf_dict_put(ctx, first, PDF_NAME(Resources), shared);
                pdf_dict_put(ctx, second, PDF_NAME(Resources), shared);
            }
            // A borrowed pointer into the document's shared object; it stays valid after the drop
            // below because the document keeps that object.
            other_fonts = pdf_dict_getp(ctx, pdf_resolve_indirect(ctx, shared), "Font");
            pdf_drop_obj(ctx, shared);
        });
        int before = 0, after = 0, filled = 0;
        guarded(ctx, [&] { before = pdf_dict_len(ctx, other_fonts); });
        fill_legal_page(ctx, doc.get(), 0, "M", "B", "O", "2025-03-01", "ko");
        guarded(ctx, [&] {
            // Looked up again from the second page through inheritance, so the same line serves
            // both layouts and would also notice if that page had been given another dictionary.
            after = pdf_dict_len(ctx, pdf_dict_getp(ctx, pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, doc.get(), 1), PDF_NAME(Resources)), "Font"));
            filled = pdf_dict_len(ctx, pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, doc.get(), 0), "Resources/Font"));
        });
        EXPECT_EQ(after, before);
        // The filled page's fonts are a copy of the shared ones plus two new entries. A sum of
        // just 2 would mean that the fonts its earlier content needs had been lost.
        EXPECT_EQ(filled, before + 2) << "the filled page keeps its own fonts and adds Helvetica and the Korean font";
    }
}

// A candidate file that exists but cannot be read must end the job rather than lead to the
// fallback font, which would hide a damaged installation behind a different typeface.
TEST(LegalPages, UnreadableCandidateFontFailsTheJob) {
    scoped_home home(std::nullopt, "this is not a font file");
    mupdf_context ctx;
    auto doc = open_pdf(ctx, make_pdf(1));
    try {
        insert_legal_pages(ctx, doc.get(), "M", "B", "O", "2025-03-01", "ko");
        // FAIL returns from the test and does not throw, so the catch below cannot mistake it for
        // the expected error. An exception of another type leaves the block and fails the test as
        // well.
        FAIL() << "expected processing_failure";
    } catch (const processing_failure& e) {
        // The whole message is compared: the Korean text, the failing call with the font's full
        // path, and the library's own wording at the end. A library that words this error
        // differently would break the test without any change in behaviour.
        EXPECT_EQ(std::string(e.what()), "글꼴 파일을 읽을 수 없습니다: FT_New_Memory_Face(" +
                                             (home.path() / "Library/Fonts/Pretendard-Regular.ttf").string() +
                                             "): invalid stream operation");
    }
}

}  // namespace
