#include "trace/picture_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "master_lines.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;

// A page of figures only: digits reach neither above nor below their bodies, so their lines do
// not say which way is up.
std::string table_of_figures() {
    std::string content;
    for (int k = 0; k < 30; ++k)
        content += "BT /F1 11 Tf 72 " + std::to_string(720 - 20 * k) + " Td (" + std::to_string(100003 * (k + 7) % 999983) +
                   "  " + std::to_string(7919 * (k + 3)) + "  " + std::string(size_t(k % 5 + 3), char('0' + k % 10)) + ") Tj ET\n";
    return testing::make_pdf({testing::fixture_page{612, 792, 0, {}, "", content}});
}

// A scan fed upside down or sideways reads as the page it is: turned upright, matched to its
// master page, its lines measured.
TEST(PicturePage, ReadsAPageWhicheverWayUpItWasScanned) {
    temp_dir dir;
    testing::write_file(dir / "book.pdf", testing::make_prose_book(2));
    testing::write_file(dir / "figures.pdf", table_of_figures());
    testing::rasterise(dir / "book.pdf", dir / "book-150.pdf", 150, 75);
    testing::rasterise(dir / "figures.pdf", dir / "figures-150.pdf", 150, 75);
    struct Case {
        const char* name;
        std::string source;
        int rotate;  // as qpdf turns the scan's pages
        int turned;  // what reading them upright takes, as their letters show it (-1: either)
    } cases[] = {
        {"upright", "book", 0, 0},
        {"upside down", "book", 180, 180},
        {"sideways", "book", 90, 270},
        {"sideways the other way", "book", 270, 90},
        // Either way up, by their look: the master tells.
        {"figures, upright", "figures", 0, -1},
        {"figures, upside down", "figures", 180, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path scan = dir / fmt::format("{}-{}.pdf", c.source, c.rotate);
        const auto turned = testing::run({"qpdf", (dir / (c.source + "-150.pdf")).string(),
                                          fmt::format("--rotate=+{}", c.rotate), scan.string()});
        ASSERT_EQ(turned.status, 0) << turned.err;
        mupdf_context ctx;
        auto master = open_in_memory(ctx, testing::read_file(dir / (c.source + ".pdf")));
        const layout_index layout(testing::recorded_lines(ctx, &master.get()->super));
        auto suspect = open_in_memory(ctx, testing::read_file(scan));
        const auto page = picture_page::read(ctx, &suspect.get()->super, 0);
        ASSERT_TRUE(page.has_value());
        if (c.turned >= 0) EXPECT_EQ(page->turned(), c.turned);
        const auto reading = page->against(layout);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->master_page, 0);
        EXPECT_GT(reading->shifts.size(), 10u);
    }
}

}  // namespace
}  // namespace zor::engine
