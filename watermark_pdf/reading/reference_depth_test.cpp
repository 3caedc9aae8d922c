#include "reading/reference_depth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mupdf/mupdf_boundary.h"
#include "open_pdf_file.h"
#include "test_support.h"

namespace zor::engine {
namespace {

// A one-page document whose page refers (/Next) to object 4, which starts a list of `length`
// objects, each referring to the next; the last one refers to `last_refers_to` (0: nothing).
std::string with_list(int length, int last_refers_to = 0) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /Next 4 0 R >>"};
    for (int k = 0; k < length; ++k) {
        int next = k + 1 < length ? 5 + k : last_refers_to;
        objects.push_back(next ? "<< /Next " + std::to_string(next) + " 0 R >>" : "<< >>");
    }
    return zor::testing::pdf_from_objects(objects);
}

int depth_of(const std::string& pdf, int limit) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "in.pdf", pdf);
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, dir / "in.pdf");
    return reference_depth(ctx, doc.get(), limit);
}

TEST(ReferenceDepth, FollowsEachObjectOnceAndStopsPastTheLimit) {
    // trailer, catalog, page tree, its kids and the page: then one level per object of the list
    const int base = depth_of(with_list(0), 1000);
    EXPECT_EQ(base, 5);
    struct Case {
        std::string name, pdf;
        int limit, depth;
    } cases[] = {
        {"a list of one", with_list(1), 1000, base + 1},
        {"a list of 500", with_list(500), 1000, base + 500},
        {"counting stops past the limit", with_list(500), 100, 101},
        {"a list that loops back to its start", with_list(50, 4), 1000, base + 50},
        {"a list that loops back to the page", with_list(50, 3), 1000, base + 50},
        {"a list ending in an object that does not exist", with_list(50, 999), 1000, base + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(depth_of(c.pdf, c.limit), c.depth);
    }
}

}  // namespace
}  // namespace zor::engine
