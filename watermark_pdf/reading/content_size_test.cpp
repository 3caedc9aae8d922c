/*
 * Builds small PDF files in temporary directories, opens them through MuPDF and checks the decoded
 * count, the dictionary bound and the budget's two decisions. The content is mostly 300,000
 * spaces, which deflate to very little, so the stored and decoded sizes lie far apart and a mix-up
 * of the two would show. The budget tests place their limits on either side of multiples of
 * 300,000, including an exact fit.
 */
#include "reading/content_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flate.h"
#include "mupdf/mupdf_boundary.h"
#include "open_pdf_file.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::flate;
using zor::testing::pdf_from_objects;

// Returns the body of a stream object whose /Length matches data. The filter text is pasted into
// the dictionary right after the number, so it has to begin with a space.
std::string stream(const std::string& data, const std::string& filter = "") {
    return "<< /Length " + std::to_string(data.size()) + filter + " >>\nstream\n" + data + "\nendstream";
}

TEST(DecodedContentBytes, CountsWithoutHoldingTheContent) {
    const std::string ops(300000, ' ');  // 300,000 bytes decoded, a few hundred deflated
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents ";
    // With a limit of 1000 the first read already passes it, and the result is 1001 whatever the
    // chunk size. The five bytes of "0 0 m" against a limit of 5 are not past it, so the true
    // count comes back. The broken stream keeps only the first 40 deflated bytes.
    struct Case {
        std::string name;
        std::vector<std::string> objects;  // 1 catalog, 2 pages, 3 the page
        size_t limit;
        size_t bytes;
        bool fewer = false;  // fewer bytes than `bytes`, however many
    } cases[] = {
        {"deflated content counts decoded", {stream(flate(ops), " /Filter /FlateDecode")}, 1 << 20, ops.size()},
        {"counting stops past the limit", {stream(flate(ops), " /Filter /FlateDecode")}, 1000, 1001},
        {"exactly at the limit", {stream("0 0 m")}, 5, 5},
        {"no content", {}, 100, 0},
        {"a stream that breaks part-way counts what decodes",
         {stream(flate(ops).substr(0, 40), " /Filter /FlateDecode")}, 1 << 20, ops.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::temp_dir dir;
        // An object's number is its position in this list, counted from 1, so the content appended
        // below becomes object 4. Without content the page gets an empty array and object 4 is not
        // mentioned.
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         page + (c.objects.empty() ? "[] >>" : "4 0 R >>")};
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
        zor::testing::write_file(dir / "in.pdf", pdf_from_objects(objects));
        mupdf_context ctx;
        document_ptr doc = open_pdf_file(ctx, dir / "in.pdf");
        pdf_document* raw = doc.get();
        size_t bytes = decoded_content_bytes(ctx, raw, 0, c.limit);
        // How much of a cut stream decodes is up to the decoder, so the test asks only for less
        // than the whole.
        if (c.fewer) {
            EXPECT_LT(bytes, c.bytes);
        } else {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

// One page per content given, in a file of its own, opened with MuPDF.
struct opened {
    // Members are destroyed in reverse order: the document goes before the context it was opened
    // with, and the directory holding its file goes last.
    zor::testing::temp_dir dir;
    mupdf_context ctx;
    document_ptr doc;
    size_t file_size = 0;

    // shared: every page shows the first content stream.
    explicit opened(const std::vector<std::string>& contents, bool shared = false) {
        // The second entry is a placeholder that holds the number 2 for the page tree, whose /Kids
        // are known only after the loop.
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
        std::string kids;
        for (size_t k = 0; k < contents.size(); ++k) {
            // Pages and contents alternate: page k is object 3 + 2k and its content 4 + 2k, so the
            // third page is object 7 and its content 8. When shared, every page points to object 4
            // and the later contents are written but not shown.
            kids += std::to_string(3 + 2 * k) + " 0 R ";
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents " +
                              std::to_string(shared ? 4 : 4 + 2 * k) + " 0 R >>");
            objects.push_back(contents[k]);
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
        std::string bytes = pdf_from_objects(objects);
        // The expected bound for an overlong /Length is computed from this size.
        file_size = bytes.size();
        zor::testing::write_file(dir / "in.pdf", bytes);
        doc = open_pdf_file(ctx, dir / "in.pdf");
    }
};

TEST(ContentSizeBound, FromTheDictionariesAlone) {
    // These 15 bytes are plain text even where the dictionary names a filter, which does no harm
    // because the bound is found without decoding.
    const std::string data = "0 0 m 10 10 l S";
    struct Case {
        std::string name;
        std::string stream;
        size_t bound;  // SIZE_MAX: none; 0: the file's size times 1032
    } cases[] = {
        {"no filter: its length", "<< /Length 15 >>\nstream\n" + data + "\nendstream", 15},
        {"one Flate pass: length times 1032", "<< /Length 15 /Filter /FlateDecode >>\nstream\n" + data + "\nendstream",
         15 * 1032},
        {"Flate as a one-element array", "<< /Length 15 /Filter [/Fl] >>\nstream\n" + data + "\nendstream", 15 * 1032},
        {"chained filters: no bound",
         "<< /Length 15 /Filter [/FlateDecode /FlateDecode] >>\nstream\n" + data + "\nendstream", SIZE_MAX},
        {"another filter: no bound", "<< /Length 15 /Filter /LZWDecode >>\nstream\n" + data + "\nendstream", SIZE_MAX},
        {"a length beyond the file: the file", "<< /Length 99999999 /Filter /FlateDecode >>\nstream\n" + data + "\nendstream",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened file({c.stream});
        EXPECT_EQ(content_size_bound(file.ctx, file.doc.get(), 0), c.bound ? c.bound : file.file_size * 1032);
    }
}

TEST(ContentBudget, RefusesThePageThatWouldPassIt) {
    // Three pages of 300,000 bytes decoded, deflated to a few hundred each, against 700,000.
    const std::string ops(300000, ' ');
    const std::string deflated = stream(flate(ops), " /Filter /FlateDecode");
    opened file({deflated, deflated, deflated});
    // The budget goes from 700,000 to 400,000 to 100,000 as two pages are spent, and the third
    // page's 300,000 no longer fits.
    content_budget budget(700000);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(budget.admits(file.ctx, file.doc.get(), page));
        budget.spend(ops.size());
    }
    EXPECT_FALSE(budget.admits(file.ctx, file.doc.get(), 2));
    // Spending 600,000 of 900,000 leaves exactly one page's worth, which shows that a page equal
    // to the remainder is admitted.
    content_budget roomy(900000);
    roomy.spend(2 * ops.size());
    EXPECT_TRUE(roomy.admits(file.ctx, file.doc.get(), 2));
}

TEST(ContentBudget, CountsAStreamSharedByPagesOncePerPage) {
    const std::string ops(300000, ' ');
    const std::string deflated = stream(flate(ops), " /Filter /FlateDecode");
    // One stream on three pages counts 3 * 300,000 = 900,000: over 700,000, but equal to 900,000
    // and so admitted. In the last case each stream appears once and is skipped, so the answer is
    // true although the three together exceed the budget.
    struct Case {
        std::string name;
        bool shared;
        size_t budget;
        bool admitted;
    } cases[] = {
        {"three pages showing one stream pass 700,000", true, 700000, false},
        {"three pages showing one stream fit 900,000", true, 900000, true},
        {"streams of their own are left to each page", false, 700000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened file({deflated, deflated, deflated}, c.shared);
        EXPECT_EQ(content_budget(c.budget).admits_shared_streams(file.ctx, file.doc.get(), 3), c.admitted);
    }
}

}  // namespace
}  // namespace zor::engine
