#include "trace/page_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "master_lines.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;

// Only pages that are pictures are read by their pixels, at the resolution of their pictures, or
// at most about 300 dpi.
TEST(PageImage, DrawsOnlyPagesOfPicturesAtTheirResolution) {
    temp_dir dir;
    testing::write_file(dir / "book.pdf", testing::make_prose_book(1));
    testing::rasterise(dir / "book.pdf", dir / "at-100.pdf", 100);
    testing::rasterise(dir / "book.pdf", dir / "at-600.pdf", 600);
    const testing::run_output small = testing::run({"img2pdf", (dir / "at-100-pages" / "p-1.pgm").string(), "--pagesize",
                                                    "A4", "--imgsize", "8cmx10cm", "-o", (dir / "small.pdf").string()});
    ASSERT_EQ(small.status, 0) << small.err;
    struct Case {
        const char* name;
        fs::path file;
        std::optional<double> pixels_per_point;
    } cases[] = {
        {"a page of text", dir / "book.pdf", std::nullopt},
        {"a picture of the page at 100 dpi", dir / "at-100.pdf", 100.0 / 72},
        // Two pixels under half the picture's width: MuPDF then decodes it at half its size.
        {"a picture of the page at 600 dpi", dir / "at-600.pdf", (5100 / 2 - 2) / 612.0},
        {"a picture covering an eighth of the page", dir / "small.pdf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mupdf_context ctx;
        auto doc = open_in_memory(ctx, testing::read_file(c.file));
        const auto image = draw_picture_page(ctx, &doc.get()->super, 0);
        ASSERT_EQ(image.has_value(), c.pixels_per_point.has_value());
        if (!image) continue;
        EXPECT_NEAR(image->pixels_per_point, *c.pixels_per_point, 1e-6);
        EXPECT_EQ(image->grey.cols, int(std::lround(612 * *c.pixels_per_point)));
    }
}

}  // namespace
}  // namespace zor::engine
