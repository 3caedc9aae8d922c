#include "legal/legal_fit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace zor::engine;

// Thirty lines of eight four-letter words, every character half a point wide at 1 pt: 19.5 em
// a line, and 35.8 times the size from the top of the box to the last baseline.
std::vector<box_glyph> thirty_lines() {
    std::vector<box_glyph> out;
    for (int line = 0; line < 30; ++line) {
        for (int word = 0; word < 8; ++word) {
            if (word > 0) out.push_back({0, 0, U' ', 0.5});
            for (int k = 0; k < 4; ++k) out.push_back({0, 0, U'x', 0.5});
        }
        out.push_back({0, 0, U'\n', 0});
    }
    return out;
}

TEST(LegalFit, BodySizeAndPageSize) {
    struct test_case {
        const char* name;
        double width, height;
        bool may_grow;
        double body_size, fitted_width, fitted_height;
        bool whole;
    };
    const test_case cases[] = {
        {"fits at 11 pt: as it always was", 595, 842, true, 11, 595, 842, true},
        // The box is 277 high: 35.8 x 7.5 = 268.5 fits, 35.8 x 8 = 286.4 does not.
        {"a slide sets the body smaller", 720, 405, true, 7.5, 720, 405, true},
        // At 6 pt the body needs a box 214.8 high, the page 342.8: 2.3806 times the card.
        {"a card grows to the smallest page it fits at 6 pt", 252, 144, true, 6, 599.9, 342.8, true},
        {"a page that may not grow keeps its size and is cut", 252, 144, false, 6, 252, 144, false},
        {"a page already as long as PDF allows does not grow", 14400, 300, true, 6, 14400, 300, false},
    };
    const auto body = thirty_lines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const legal_fit fit = fit_legal_body(body, c.width, c.height, c.may_grow);
        EXPECT_EQ(fit.body_size, c.body_size);
        EXPECT_NEAR(fit.width, c.fitted_width, 0.6);
        EXPECT_NEAR(fit.height, c.fitted_height, 0.35);
        EXPECT_DOUBLE_EQ(fit.width / fit.height, c.width / c.height) << "the first page's proportions";
        EXPECT_EQ(fit.body_lines.size() == 30, c.whole);
        ASSERT_FALSE(fit.body_lines.empty());
        EXPECT_LE(fit.body_lines.back().baseline, legal_body_box(fit.width, fit.height).bottom);
        EXPECT_DOUBLE_EQ(fit.body_lines.front().glyphs.front().advance, 0.5 * c.body_size);
    }
}

}  // namespace
