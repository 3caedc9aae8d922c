/*
 * Checks the box layout with synthetic glyphs of known width, so that every expected break can be
 * worked out by counting characters. One table varies text and width and compares the resulting
 * lines as strings; the other varies the bottom edge and also compares baselines. Both go through
 * the same two helpers, which turn a string into glyphs and lines back into strings.
 */
#include "fonts/font_layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zor::engine::box_glyph;
using zor::engine::box_line;
using zor::engine::lay_out_in_box;
using zor::engine::text_box;

// Every character is one point wide except 'W', which is five.
std::vector<box_glyph> glyphs(const std::string& text) {
    std::vector<box_glyph> out;
    // Font and glyph id stay 0 because the layout reads only the character and its advance. The
    // cast suits the ASCII text used here, one char per glyph.
    for (char c : text) out.push_back({0, 0, static_cast<char32_t>(c), c == 'W' ? 5.0 : 1.0});
    return out;
}

std::vector<std::string> texts(const std::vector<box_line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string s;
        for (const auto& g : line.glyphs) s += static_cast<char>(g.unicode);
        out.push_back(s);
    }
    return out;
}

TEST(LayOutInBox, LineBreaks) {
    struct test_case {
        const char* name;
        std::string text;
        double width;
        std::vector<std::string> expected;
    };
    // In "    aaaa" at width 6, four spaces and two letters fill the line; the indent's spaces
    // precede any word and are no break, so the word is cut into "    aa" and "aa".
    const test_case cases[] = {
        {"empty text has no line", "", 10, {}},
        {"a lone line feed is one empty line", "\n", 10, {""}},
        {"final line feed opens no line", "ab\ncd\n", 10, {"ab", "cd"}},
        {"empty lines kept", "a\n\n\nb", 10, {"a", "", "", "b"}},
        {"exact fit stays on one line", "abc", 3, {"abc"}},
        {"break at the last space that fits", "aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
        {"breaking spaces are not drawn", "aaa   bbb", 4, {"aaa", "bbb"}},
        {"space that overflows is the break", "aaa bbb", 3, {"aaa", "bbb"}},
        {"leading spaces kept", "  aa bb", 5, {"  aa", "bb"}},
        {"indent is not a break point", "    aaaa", 6, {"    aa", "aa"}},
        {"word wider than the box is cut", "abcdefgh", 3, {"abc", "def", "gh"}},
        {"wide character stands alone", "aWb", 3, {"a", "W", "b"}},
        {"spaces inside a line kept", "a  b", 10, {"a  b"}},
        {"trailing spaces of a paragraph kept", "ab  ", 10, {"ab  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With baselines one point apart and the bottom at 1000, the height cuts nothing here, and
        // only the width and line feeds shape the result.
        const auto lines = lay_out_in_box(glyphs(c.text), text_box{0, 0, c.width, 1000}, 1, 1);
        EXPECT_EQ(texts(lines), c.expected);
    }
}

TEST(LayOutInBox, BaselinesAndOverflowCut) {
    struct test_case {
        const char* name;
        double bottom;
        std::vector<std::string> expected;
        std::vector<double> baselines;
    };
    // Box top at 100, first baseline 11 below it, 13.2 between baselines: 111, 124.2, 137.4, 150.6.
    const test_case cases[] = {
        {"all four fit", 200, {"one", "two", "three", "four"}, {111, 124.2, 137.4, 150.6}},
        {"last baseline on the bottom edge fits", 150.6, {"one", "two", "three", "four"}, {111, 124.2, 137.4, 150.6}},
        {"lines below the bottom are cut", 140, {"one", "two", "three"}, {111, 124.2, 137.4}},
        {"box lower than one line shows nothing", 105, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The width of 460 is far more than any word needs, so lines come from the line feeds
        // alone; the last feed must not produce a fifth.
        const auto lines =
            lay_out_in_box(glyphs("one\ntwo\nthree\nfour\n"), text_box{40, 100, 500, c.bottom}, 11, 13.2);
        EXPECT_EQ(texts(lines), c.expected);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
        // i.
        ASSERT_EQ(lines.size(), c.baselines.size());
        // Baselines are built by repeated addition, so they are compared with a tolerance rather
        // than exactly.
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NEAR(lines[i].baseline, c.baselines[i], 1e-9);
    }
}

}  // namespace
