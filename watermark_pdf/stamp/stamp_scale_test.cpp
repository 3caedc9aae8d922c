#include "stamp/stamp_scale.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "stamp/diagonal_stamp.h"

namespace {

using namespace zor::engine;

// Every page up to A0 keeps the stamp of its own size; a larger one gets the grid of a page of
// A0's area grown to its size, so its copies stay about as many as A0 has while the mark, its
// spacing and its margins keep their proportions and still cover the page to its corners.
TEST(StampScale, CopiesBoundedBeyondA0) {
    const stamp_layout a0 = layout_diagonal_stamp(2384, 3370, "", 26, 0.1, 110);
    struct Case {
        std::string name;
        double width, height;
        double scale;
    } cases[] = {
        {"A4", 595, 842, 1},
        {"A0 portrait", 2384, 3370, 1},
        {"A0 landscape", 3370, 2384, 1},
        {"a long strip of A0's area", 800, 10042.6, 1},
        {"just over A0", 2400, 3400, 1.0078},
        {"200 inches square", 14400, 14400, 5.0804},
        {"a first page of 1476 x 1080 at /UserUnit 10", 14760, 10800, 4.4544},
        {"200 by 2000 inches", 14400, 144000, 16.0655},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(stamp_scale(c.width, c.height), c.scale, 0.0001);
        const stamp_layout l = layout_diagonal_stamp(c.width, c.height, "", 26, 0.1, 110);
        EXPECT_NEAR(l.fontsize, 26 * c.scale, 0.01);
        EXPECT_NEAR(l.along_gap, 318.77 * c.scale, 0.01 * c.scale);
        EXPECT_NEAR(l.perp_gap, 72 * c.scale, 0.01 * c.scale);
        EXPECT_NEAR(l.pad, 162.08 * c.scale, 0.01 * c.scale);
        if (c.scale > 1) {
            EXPECT_LE(l.centres.size(), a0.centres.size() * 6 / 5);
        }
        double x0 = c.width, x1 = 0, y0 = c.height, y1 = 0;
        for (const auto& p : l.centres) {
            x0 = std::min(x0, p.cx), x1 = std::max(x1, p.cx);
            y0 = std::min(y0, p.cy), y1 = std::max(y1, p.cy);
        }
        EXPECT_LE(x0, l.along_gap);
        EXPECT_GE(x1, c.width - l.along_gap);
        EXPECT_LE(y0, l.along_gap);
        EXPECT_GE(y1, c.height - l.along_gap);
    }
}

}  // namespace
