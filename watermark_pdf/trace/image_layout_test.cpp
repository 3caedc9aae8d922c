#include "trace/image_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zor::engine {
namespace {

// Master pages as a book's are: text lines 13.2 pt apart, full lines of one width, paragraphs
// whose first line is indented and whose last is short, a heading on some pages, code blocks.
std::vector<std::vector<recorded_line>> book(int pages, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    std::vector<std::vector<recorded_line>> out;
    for (int p = 0; p < pages; ++p) {
        std::vector<recorded_line> lines;
        double y = 72;
        if (next(3) == 0) {
            lines.push_back({y, 72, 72 + 150 + double(next(200))});
            y += 26;
        }
        while (y < 700) {
            if (next(4) == 0) {
                for (uint32_t k = 0, n = 2 + next(4); k < n && y < 700; ++k, y += 11.5)
                    lines.push_back({y, 90, 90 + 60 + double(next(300))});
            } else {
                for (uint32_t k = 0, n = 2 + next(6); k < n && y < 700; ++k, y += 13.2)
                    lines.push_back({y, k == 0 ? 90.0 : 72.0, k + 1 == n ? 72 + 40 + double(next(380)) : 540});
            }
            y += 6;
        }
        lines.push_back({740, 300, 306});
        out.push_back(std::move(lines));
    }
    return out;
}

// A page's lines as an image at `dpi` shows them: scaled by `print` about the page's origin,
// moved, ink ends a little inside the advances, baselines read to a tenth of a pixel.
std::vector<image_line> shown(const std::vector<recorded_line>& page, double dpi, double print, double dx, double dy) {
    const double s = dpi / 72 * print;
    std::vector<image_line> out;
    uint32_t k = 0;
    for (const auto& l : page) {
        const double jitter = double(int(k++ % 5) - 2) * 0.05;
        out.push_back({(l.y + dy) * s + jitter, (l.x0 + 0.4 + dx) * s, (l.x1 - 0.7 + dx) * s});
    }
    return out;
}

TEST(ImageLayout, FindsThePageAnImageShowsAndHowItIsPlaced) {
    const auto pages = book(60, 7);
    const layout_index index(pages);
    struct Case {
        const char* name;
        int page;
        double dpi, print, dx, dy;
        int drop;  // every so many lines one is missing (merged into another, or not found)
    } cases[] = {
        {"drawn at 300 dpi", 17, 300, 1, 0, 0, 0},
        {"drawn at 150 dpi", 3, 150, 1, 0, 0, 0},
        {"moved on the sheet", 40, 300, 1, 11.5, -7.25, 0},
        {"printed at 97 %", 25, 300, 0.97, 8, 12, 0},
        {"printed at 93 %, a line in six lost", 52, 200, 0.93, -4, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<image_line> lines = shown(pages[size_t(c.page)], c.dpi, c.print, c.dx, c.dy);
        if (c.drop)
            for (size_t k = lines.size(); k-- > 0;)
                if (k % size_t(c.drop) == 1) lines.erase(lines.begin() + std::ptrdiff_t(k));
        const auto m = index.best(lines, c.dpi / 72);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->master_page, c.page);
        EXPECT_GT(m->score - m->runner_up, LAYOUT_MATCH_MARGIN);
        // Where the fit puts a master line's baseline is where the image has it, to a fraction of
        // a pixel; and its start.
        const auto& first = pages[size_t(c.page)][3];
        EXPECT_NEAR(m->fit.v(first.y), (first.y + c.dy) * c.dpi / 72 * c.print, 0.5);
        EXPECT_NEAR(m->fit.u(first.x0), (first.x0 + 0.4 + c.dx) * c.dpi / 72 * c.print, 1.5 * c.dpi / 72);
    }
}

TEST(ImageLayout, ClaimsNoPageItCannotTellApart) {
    const auto pages = book(60, 7);
    const auto other = book(20, 99);  // another book of the same layout
    std::vector<std::vector<recorded_line>> twins = pages;
    twins[30] = twins[12];  // two master pages laid out alike
    std::vector<image_line> four = shown(pages[5], 300, 1, 0, 0);
    four.resize(4);
    struct Case {
        const char* name;
        const std::vector<std::vector<recorded_line>>* master;
        std::vector<image_line> lines;
    } cases[] = {
        {"a page of another book", &pages, shown(other[4], 300, 1, 0, 0)},
        {"a page of another book, printed smaller", &pages, shown(other[9], 300, 0.96, 3, 3)},
        {"two master pages alike", &twins, shown(twins[12], 300, 1, 0, 0)},
        {"four lines", &pages, four},
        {"no lines", &pages, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(layout_index(*c.master).best(c.lines, 300.0 / 72).has_value());
    }
}

}  // namespace
}  // namespace zor::engine
