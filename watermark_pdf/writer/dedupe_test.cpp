/*
 * Checks the merging of identical PDF objects at two levels. The first test builds tiny documents,
 * merges them in memory and reads where two catalog references lead afterwards. The second runs
 * the whole watermarking job on a three-page file and examines the output with mutool and qpdf, so
 * both programs must be there to run. Inputs are lists of object texts in which the position,
 * counted from 1, is the object number; inserting or removing an entry shifts the target of every
 * reference written after it.
 */
#include "writer/dedupe.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "job_settings.h"
#include "open_pdf_file.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::pdf_from_objects;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

// /Length is taken from the data itself, so it stays right when a case changes the data or when
// the data holds zero bytes.
std::string stream(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// With the pair at objects 4 and 5, a merge shows as a = 4 and b = 4, and a pair left alone as a =
// 4 and b = 5.
struct referrers {
    int a = 0, b = 0;  // the numbers the catalog's /ZA and /ZB point at after merging
    dedupe_result result;
};

// Opens `pdf`, merges its duplicates, and reads where the catalog's /ZA and /ZB point.
referrers merge_and_follow(const fs::path& pdf) {
    // Declared before the document, so it is destroyed after it: the document needs its context to
    // be released.
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, pdf);
    pdf_document* raw = doc.get();
    referrers r;
    // Nothing is saved here. The merged object 5 is still in the document, and only the references
    // to it have moved.
    r.result = merge_duplicate_objects(ctx, raw);
    guarded(ctx, [&] {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, raw), PDF_NAME(Root));
        // The dictionary look-up returns the reference itself, not the object behind it, so its
        // number can be read. A value that is no reference gives 0, which matches neither 4 nor 5.
        r.a = pdf_to_num(ctx, pdf_dict_gets(ctx, root, "ZA"));
        r.b = pdf_to_num(ctx, pdf_dict_gets(ctx, root, "ZB"));
    });
    return r;
}

TEST(MergeDuplicateObjects, MergesIdenticalObjectsOnlyAndFollowsMergedChildren) {
    // Objects 4 and 5 are the pair under test (the catalog refers to them as /ZA and /ZB); 6 and
    // 7 are children where a case needs them.
    struct Case {
        std::string name;
        std::string kids;  // the page tree's /Kids
        // Numbered from 4 in this order: the first two are the pair, a third and fourth become 6
        // and 7.
        std::vector<std::string> pair_and_children;
        // Whether the pair itself merges, that is, whether /ZB ends up at object 4.
        bool merged;
        // Counts children too. In the case of parents with stream children, 7 merges into 6 and
        // then 5 into 4, which makes 2.
        int merged_objects;
        // The last pass, which finds nothing, is not counted. Parents that differ only in /Kid 6
        // and /Kid 7 need a second round, because they become equal only after the first has
        // rewritten object 5 to point at 6.
        int rounds;
    } cases[] = {
        {"identical dictionaries", "[3 0 R]", {"<< /K 1 /L (text) /M [1 2 /N] >>", "<< /K 1 /L (text) /M [1 2 /N] >>"},
         true, 1, 1},
        {"the same keys in another order", "[3 0 R]", {"<< /K 1 /L << /P 1 /Q 2 >> >>", "<< /L << /Q 2 /P 1 >> /K 1 >>"},
         true, 1, 1},
        {"one value differs", "[3 0 R]", {"<< /K 1 /L (text) >>", "<< /K 1 /L (texT) >>"}, false, 0, 0},
        {"a reference to another object differs", "[3 0 R]", {"<< /K 6 0 R >>", "<< /K 7 0 R >>", "(six)", "(seven)"},
         false, 0, 0},
        {"identical streams", "[3 0 R]", {stream("/S 1", "abcde"), stream("/S 1", "abcde")}, true, 1, 1},
        {"same dictionary and length, other data", "[3 0 R]", {stream("/S 1", "abcde"), stream("/S 1", "abcdf")},
         false, 0, 0},
        {"same data, other dictionary", "[3 0 R]", {stream("/S 1", "abcde"), stream("/S 2", "abcde")}, false, 0, 0},
        {"a stream and a dictionary written alike", "[3 0 R]", {stream("/S 1", ""), "<< /S 1 /Length 0 >>"}, false,
         0, 0},
        {"identical numbers", "[3 0 R]", {"42", "42"}, true, 1, 1},
        {"parents identical once their children are merged", "[3 0 R]",
         {"<< /Kid 6 0 R >>", "<< /Kid 7 0 R >>", stream("", "same data"), stream("", "same data")}, true, 2, 2},
        {"references deep inside arrays and dictionaries", "[3 0 R]",
         {"<< /K [1 << /X [6 0 R] >>] >>", "<< /K [1 << /X [7 0 R] >>] >>", "<< /V 1 >>", "<< /V 1 >>"}, true, 2, 2},
        {"identical pages outside the page tree", "[3 0 R]",
         {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
         false, 0, 0},
        {"identical pages of the page tree without /Type", "[4 0 R 5 0 R]",
         {"<< /Parent 2 0 R /MediaBox [0 0 10 10] >>", "<< /Parent 2 0 R /MediaBox [0 0 10 10] >>"}, false, 0, 0},
        {"identical page-tree nodes", "[3 0 R]",
         {"<< /Type /Pages /Kids [] /Count 0 >>", "<< /Type /Pages /Kids [] /Count 0 >>"}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // /Count has to agree with /Kids, since the merge looks up that many pages to protect
        // them. With "[4 0 R 5 0 R]" the pair itself forms the two pages.
        int count = c.kids == "[3 0 R]" ? 1 : 2;
        // Exactly three objects come before the pair; this is what puts it at 4 and 5.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R /ZA 4 0 R /ZB 5 0 R >>",
            "<< /Type /Pages /Kids " + c.kids + " /Count " + std::to_string(count) + " >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
        };
        objects.insert(objects.end(), c.pair_and_children.begin(), c.pair_and_children.end());
        temp_dir dir;
        write_file(dir / "in.pdf", pdf_from_objects(objects));
        referrers r = merge_and_follow(dir / "in.pdf");
        // The lower number is met first and stays, so /ZA never moves, whether the pair merges or
        // not.
        EXPECT_EQ(r.a, 4);
        EXPECT_EQ(r.b, c.merged ? 4 : 5);
        EXPECT_EQ(r.result.merged, c.merged_objects);
        EXPECT_EQ(r.result.rounds, c.rounds);
    }
}

// The output's objects as `mutool show FILE grep` prints them, one line each ("N 0 obj ..."),
// by number.
std::map<int, std::string> objects_of(const fs::path& pdf) {
    std::map<int, std::string> objects;
    std::istringstream lines(run({"mutool", "show", pdf.string(), "grep"}).out);
    std::string line;
    std::smatch m;
    // Lines of another shape, and objects of a generation other than 0, are skipped.
    while (std::getline(lines, line))
        if (std::regex_match(line, m, std::regex("(\\d+) 0 obj (.*)"))) objects[std::stoi(m[1])] = m[2];
    return objects;
}

// Pairs of objects of `pdf` that are identical (page objects aside), judged by mutool: the same
// printed form and, for streams, the same raw data.
std::vector<std::string> identical_pairs(const fs::path& pdf) {
    // The printed text is compared as it stands, so two dictionaries that differ only in key order
    // do not count as a pair here.
    std::vector<std::string> pairs;
    std::map<std::string, int> first_by_text;
    for (const auto& [num, text] : objects_of(pdf)) {
        // The character after "Page" is part of the search so that "/Type/Pages" does not match:
        // page-tree nodes are still compared.
        if (text.find("/Type/Page/") != std::string::npos || text.find("/Type/Page>") != std::string::npos) continue;
        std::string key = text;
        // The length test comes first because a shorter text would make the start position wrap
        // around and compare() throw.
        if (text.size() >= 7 && text.compare(text.size() - 7, 7, " stream") == 0)
            key += run({"mutool", "show", "-b", pdf.string(), std::to_string(num)}).out;
        // emplace keeps the number already stored, so copies 6, 7 and 8 are reported as "6 and 7"
        // and "6 and 8".
        auto [it, fresh] = first_by_text.emplace(key, num);
        if (!fresh) pairs.push_back(std::to_string(it->second) + " and " + std::to_string(num) + ": " + text);
    }
    return pairs;
}

// Three pages: the first two look the same (same text and image, each from its own copies of
// identical font, encoding, widths, image and content objects), the third has other words. The
// fonts' dictionaries have several keys and a reference that merging rewrites.
std::string source_pdf(bool duplicated) {
    // Two by two pixels of 8-bit gray make 4 bytes. The explicit length is needed because the
    // first byte is zero, where a plain literal would end.
    const std::string image = stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                     "/BitsPerComponent 8",
                                     std::string("\x00\x80\x80\xff", 4));
    // The two texts differ in one letter and have equal length, so only a comparison of the data
    // tells the streams apart.
    const std::string same = "BT /F1 18 Tf 40 240 Td (SameWords) Tj ET q 20 0 0 20 40 40 cm /Im1 Do Q";
    const std::string other = "BT /F1 18 Tf 40 240 Td (SaneWords) Tj ET q 20 0 0 20 40 40 cm /Im1 Do Q";
    // Helvetica's widths of A to z, so that text extraction reads the words whole.
    const std::string widths =
        "[667 667 722 722 667 611 778 722 278 500 667 556 833 722 778 667 778 722 667 611 722 667 944 667 667 611 "
        "278 278 278 469 556 333 "
        "556 556 500 556 556 278 556 556 222 222 500 222 833 556 556 556 556 333 500 278 556 500 722 500 500 500]";
    auto page = [](const std::string& font, const std::string& im, const std::string& contents) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 " + font +
               " 0 R >> /XObject << /Im1 " + im + " 0 R >> >> /Contents " + contents + " 0 R >>";
    };
    // Numbers: 3 to 5 pages, 6 and 7 fonts, 8 and 9 images, 10 to 12 contents, 13 and 14
    // encodings, 15 and 16 widths. Both variants hold all 16 objects; without duplication nothing
    // on the pages leads to 7, 9, 11, 14 and 16. Fonts 6 and 7 differ in their references until
    // the encodings and widths have merged, so they need a second round.
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        page("6", "8", "10"),
        duplicated ? page("7", "9", "11") : page("6", "8", "10"),
        duplicated ? page("7", "9", "12") : page("6", "8", "12"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 122 /Widths 15 0 R "
        "/Encoding 13 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 122 /Widths 16 0 R "
        "/Encoding 14 0 R >>",
        image,
        image,
        stream("", same),
        stream("", same),
        stream("", other),
        "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding >>",
        "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding >>",
        widths,
        widths,
    });
}

int object_count(const fs::path& pdf) {
    std::istringstream lines(run({"qpdf", "--show-xref", pdf.string()}).out);
    std::string line;
    int n = 0;
    // Each line adds 0 or 1, whether its object stands alone or inside an object stream.
    while (std::getline(lines, line)) n += line.find(": uncompressed") != std::string::npos ||
                                            line.find(": compressed") != std::string::npos;
    return n;
}

TEST(MergeDuplicateObjects, ProcessedFileHoldsEachObjectOnceAndKeepsItsPages) {
    temp_dir dir;
    const watermark_settings s = zor::testing::job_settings(false);
    struct Case {
        std::string name;
        bool duplicated;
    } cases[] = {{"each object once in the source", false}, {"duplicates in the source", true}};
    std::map<bool, int> counts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / (c.name + ".pdf"), out = dir / (c.name + " out.pdf");
        write_file(in, source_pdf(c.duplicated));
        // Stops the test if the input is already invalid, so that a later failure can be put down
        // to the output.
        ASSERT_EQ(run({"qpdf", "--check", in.string()}).status, 0);
        process_info info = process_pdf(in, out, s);
        EXPECT_EQ(info.pages, 3);
        auto check = run({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(run({"qpdf", "--show-npages", out.string()}).out, "3\n");
        EXPECT_EQ(identical_pairs(out), std::vector<std::string>{});
        counts[c.duplicated] = object_count(out);
        // Each page keeps its own place in the page tree, though the first two look the same.
        std::string pages = run({"qpdf", "--show-pages", out.string()}).out;
        // A set, so a page object listed twice counts once: had the first two pages been merged,
        // its size would be 2.
        std::set<std::string> page_objects;
        std::smatch m;
        for (auto it = pages.cbegin(); std::regex_search(it, pages.cend(), m, std::regex("page \\d+: (\\d+ \\d+ R)"));
             it = m.suffix().first)
            page_objects.insert(m[1]);
        EXPECT_EQ(page_objects.size(), 3u) << pages;
        // "SaneWords" on page 3 shows that its content stream was not taken for the nearly equal
        // one of the first two pages.
        const std::string words[] = {"SameWords", "SameWords", "SaneWords"};
        for (int p = 1; p <= 3; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            std::string text = zor::testing::mutool_page_text(out, p);
            EXPECT_NE(text.find(words[p - 1]), std::string::npos) << text;
            EXPECT_NE(text.find(DEFAULT_MARK), std::string::npos) << text;
        }
    }
    // Without this, a listing that matched no line would give 0 for both files and the comparison
    // below would pass.
    EXPECT_GT(counts[false], 0);
    // Both sources show the same pages, so the copies must add nothing to the output.
    EXPECT_EQ(counts[true], counts[false]);
}

}  // namespace
}  // namespace zor::engine
