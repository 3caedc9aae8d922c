/*
 * Checks the line finder at two levels: the sub-pixel edge measurement on hand-written row
 * profiles, and the whole search on pages built in memory and rendered to grey. The page tests
 * divide pixel results by the rendering resolution so they can be compared in points with what the
 * document's own text records. The last test covers pages that must give no lines.
 */
#include "trace/image_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "master_lines.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"
#include "trace/page_image.h"

namespace zor::engine {
namespace {

// Expected edges are row boundaries, weighted by how much each step falls. With the last row a
// third covered, the drops are 7 at boundary 5 and 3 at boundary 6, so (7 * 5 + 3 * 6) / 10 = 5.3.
// Windows are clamped to the profile first, and one spanning fewer than three steps gives nothing.
TEST(ImageLines, FallingEdgeFindsWhereInkEndsToAFractionOfARow) {
    struct Case {
        const char* name;
        std::vector<double> profile;
        int lo, hi;
        std::optional<double> edge;
    } cases[] = {
        {"sharp", {10, 10, 10, 10, 10, 0, 0, 0}, 2, 7, 5.0},
        {"blurred evenly", {10, 10, 10, 7.5, 2.5, 0, 0, 0}, 1, 7, 4.0},
        {"last row a third covered", {10, 10, 10, 10, 10, 3, 0, 0}, 2, 7, 5.3},
        {"the fall outside the band is not this edge", {10, 10, 10, 10, 0, 0, 4, 0}, 1, 5, 4.0},
        {"window beyond the profile", {10, 10, 0}, -5, 50, std::nullopt},
        {"rising only", {0, 0, 2, 6, 10, 10}, 0, 6, std::nullopt},
        {"flat", {5, 5, 5, 5, 5, 5}, 0, 6, std::nullopt},
        {"window of two rows", {10, 10, 10, 0, 0}, 2, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = falling_edge(c.profile, c.lo, c.hi);
        ASSERT_EQ(e.has_value(), c.edge.has_value());
        // The assertion before this leaves the test on a mismatch, so when e is set c.edge is too.
        if (e) EXPECT_NEAR(*e, *c.edge, 1e-9);
    }
}

// A page of a prose book drawn by MuPDF at 200 dpi: the lines found are its lines, where its
// structured text puts them; turned by a scanner, they are found again, level.
TEST(ImageLines, FindsTheLinesOfAPageWhereItsTextHasThem) {
    mupdf_context ctx;
    auto doc = open_in_memory(ctx, testing::make_prose_book(2));
    const auto recorded = testing::recorded_lines(ctx, &doc.get()->super);
    const page_image page = draw_grey(ctx, &doc.get()->super, 1, 200.0 / 72);
    const double s = page.pixels_per_point;
    cv::Mat turned;
    const cv::Point2f centre(float(page.grey.cols) / 2, float(page.grey.rows) / 2);
    // The uncovered corners are filled with white, which inverts to zero ink; black would add dark
    // wedges to the row profile.
    cv::warpAffine(page.grey, turned, cv::getRotationMatrix2D(centre, 1.2, 1.0), page.grey.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    struct Case {
        const char* name;
        cv::Mat grey;
        double angle;
    } cases[] = {{"level", page.grey, 0}, {"turned 1.2 degrees", turned, -1.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const image_text text = find_text_lines(c.grey, s);
        // The angle reported is the correcting turn, hence the opposite sign to the 1.2 degrees
        // applied.
        EXPECT_NEAR(text.angle, c.angle, 0.03);
        // Straightening turns back about the same centre: each line where the page has it.
        int found = 0;
        for (const auto& r : recorded[1]) {
            for (const auto& l : text.lines)
                if (std::fabs(l.base / s - r.y) < 0.3 && std::fabs(l.left / s - r.x0) < 2 && std::fabs(l.right / s - r.x1) < 2.5) {
                    ++found;
                    break;
                }
        }
        EXPECT_EQ(found, int(recorded[1].size()));
        // The matches alone would let spurious or split lines through; equal counts rule them out.
        EXPECT_EQ(text.lines.size(), recorded[1].size());
    }
}

// The picture covers over half the page, so its own grey becomes the paper level and nothing rises
// above the threshold.
TEST(ImageLines, FindsNoLinesOnAPageWithoutText) {
    mupdf_context ctx;
    const std::string pages = testing::make_pdf({testing::fixture_page{612, 792, 0, {}, "", " "},
                                                 testing::fixture_page{612, 792, 0, {}, "", "0.2 g 72 100 468 600 re f"}});
    auto doc = open_in_memory(ctx, pages);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p == 0 ? "blank" : "a dark picture");
        EXPECT_TRUE(find_text_lines(draw_grey(ctx, &doc.get()->super, p, 150.0 / 72).grey, 150.0 / 72).lines.empty());
    }
}

}  // namespace
}  // namespace zor::engine
