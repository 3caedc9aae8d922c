/*
 * Checks decoded_content_bytes against small one-page PDFs, written to a temporary directory and
 * opened through MuPDF. Each case supplies a content stream or none, a limit and the expected
 * count; the loop adds the catalog, pages and page objects around it.
 */
#include "content_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flate.h"
#include "mupdf_boundary.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::flate;
using zor::testing::pdf_from_objects;

// The body of a PDF stream object. Length counts the data alone, not the line break before
// endstream; filter is pasted into the dictionary as it stands.
std::string stream(const std::string& data, const std::string& filter = "") {
    return "<< /Length " + std::to_string(data.size()) + filter + " >>\nstream\n" + data + "\nendstream";
}

TEST(DecodedContentBytes, CountsWithoutHoldingTheContent) {
    const std::string ops(300000, ' ');  // 300,000 bytes decoded, a few hundred deflated
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents ";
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
        // A case's content stream lands as the fourth object, which is why the page refers to 4 0
        // R; without one the page gets an empty array.
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         page + (c.objects.empty() ? "[] >>" : "4 0 R >>")};
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
        zor::testing::write_file(dir / "in.pdf", pdf_from_objects(objects));
        std::string path = (dir / "in.pdf").string();
        mupdf_context ctx;
        pdf_document* raw = nullptr;
        guarded(ctx, [&] { raw = pdf_open_document(ctx, path.c_str()); });
        // Declared after ctx, so the document is released while its context still exists.
        document_ptr doc = own(ctx, raw);
        size_t bytes = decoded_content_bytes(ctx, raw, 0, c.limit);
        // How much a cut stream yields is left to the decoder, so that case checks an upper bound.
        if (c.fewer) {
            EXPECT_LT(bytes, c.bytes);
        } else {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace zor::engine
