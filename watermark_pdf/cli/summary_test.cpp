/*
 * Checks the number layout and the whole summary text by exact string comparison, so a changed
 * space or label in the output fails here. Both tests run a table of cases and put the current
 * case in a trace, which tells which row failed. The second fills process_info by hand, so no PDF
 * is processed.
 */
#include "summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zor::cli {
namespace {

// The rows sit on both sides of each change of form: 0.0001 stays fixed while 0.00001 becomes
// 1e-05, and 1e15 keeps its digits while 1e16 becomes 1e+16. Negative zero must keep its sign.
TEST(Summary, ShortestFloatText) {
    struct Case {
        double v;
        std::string text;
    } cases[] = {
        {0.1, "0.1"},       {0.10, "0.1"},         {1, "1.0"},          {0, "0.0"},
        {-0.0, "-0.0"},     {0.5, "0.5"},          {0.22, "0.22"},      {26, "26.0"},
        {110, "110.0"},     {0.0001, "0.0001"},    {0.00001, "1e-05"},  {0.000015, "1.5e-05"},
        {1e-7, "1e-07"},    {123.456, "123.456"},  {-2.5, "-2.5"},      {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},    {1.5e16, "1.5e+16"},   {1e100, "1e+100"},   {0.30000000000000004, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortest_float_text(c.v), c.text);
    }
}

TEST(Summary, FiveLines) {
    engine::process_info with_legal;
    with_legal.pages = 12;
    with_legal.content_pages = 10;
    with_legal.legal_pages_1based = {2, 12};
    with_legal.output = "/tmp/book_watermarked.pdf";
    // A copy with just the page count and the legal list changed, so both cases expect the same
    // output path.
    engine::process_info without = with_legal;
    without.pages = 10;
    without.legal_pages_1based.clear();
    struct Case {
        std::string name;
        engine::process_info info;
        std::string text;
        double opacity;
        std::string expected;
    } cases[] = {
        {"with legal pages", with_legal, "ZOR CLASS LICENSE", 0.1,
         "OK\n"
         "  pages:         12 (content 10 + legal pages)\n"
         "  watermark:     ZOR CLASS LICENSE (diagonal text, no image, opacity=0.1)\n"
         "  legal pages:   [2, 12]  \u2190 NEW pages, not overlay\n"
         "  output:        /tmp/book_watermarked.pdf\n"},
        {"without legal pages, empty text", without, "", 1e-05,
         "OK\n"
         "  pages:         10 (content 10 + legal pages)\n"
         "  watermark:      (diagonal text, no image, opacity=1e-05)\n"
         "  legal pages:   (none)  \u2190 NEW pages, not overlay\n"
         "  output:        /tmp/book_watermarked.pdf\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli_summary(c.info, c.text, c.opacity), c.expected);
    }
}

}  // namespace
}  // namespace zor::cli
