#include "copy_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

namespace zor::engine {
namespace {

using namespace std::literals;
using names = std::vector<std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(CopyNames, OrderAsPartOfAFileName) {
    struct Case {
        std::string order, part;
    } cases[] = {
        {"A-1001", "A-1001"},
        {"주문 7", "주문_7"},
        {"2024/001", "2024_001"},
        {"..\\..\\boot.ini", ".._.._boot.ini"},
        {"../..", ".._.."},
        {"C:<>\"|?*", "C_______"},
        {"A\t1\n\r", "A_1__"},
        {"e\0x"s, "e_x"},
        {"\u3000A\u00A0B\u2028", "_A_B_"},
        // Right-to-left override would show "x_\u202Efdp.exe_watermarked.pdf" backwards.
        {"\u202Efdp.exe", "_fdp.exe"},
        {"\u200Fa\u2066b\u2069\u061C", "_a_b__"},
        // Hebrew letters themselves and a joiner inside an emoji are kept.
        {"\u05D3\u05E0\u05D4", "\u05D3\u05E0\u05D4"},
        {"\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"\xFFok\xC0\xAF\xED\xA0\x80", "_ok_____"},
        {"\xE2\x82", "__"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(file_name_part(c.order), c.part);
    }
}

TEST(CopyNames, PrefixEndsOnACharacter) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string prefix;
    } cases[] = {
        {"가나다", 9, "가나다"}, {"가나다", 8, "가나"}, {"가나다", 4, "가"}, {"가나다", 2, ""},
        {"ab\U0001F469", 5, "ab"}, {"abc", 2, "ab"}, {"", 0, ""},
        // Stray continuation bytes are no character to keep whole.
        {"\x80\x80\x80\x80\x80", 2, "\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.max));
        EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix);
    }
}

TEST(CopyNames, OneNamePerRowNumberedWhenTheyMeet) {
    struct Case {
        const char* name;
        names orders, expected;
    } cases[] = {
        {"distinct orders", {"A-1", "B 2", "2024/3"},
         {"book_A-1_watermarked.pdf", "book_B_2_watermarked.pdf", "book_2024_3_watermarked.pdf"}},
        {"the same order thrice", {"A-1", "A-1", "A-1"},
         {"book_A-1_watermarked.pdf", "book_A-1_2_watermarked.pdf", "book_A-1_3_watermarked.pdf"}},
        // A later row's own name is never taken by a numbered one; letter case and characters made
        // "_" meet as the file systems of macOS and Windows see them.
        {"numbers skip names other rows have", {"A-1", "A-1", "a-1", "A-1_2", "A 1", "A/1"},
         {"book_A-1_watermarked.pdf", "book_A-1_3_watermarked.pdf", "book_a-1_4_watermarked.pdf",
          "book_A-1_2_watermarked.pdf", "book_A_1_watermarked.pdf", "book_A_1_2_watermarked.pdf"}},
        {"empty orders", {"", ""}, {"book__watermarked.pdf", "book__2_watermarked.pdf"}},
        {"no rows", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy_file_names("book", c.orders), c.expected);
    }
}

TEST(CopyNames, LongNamesAreCutToTheFileSystemLimit) {
    const std::string hangul_order = repeat("가", 10000);
    const std::string long_stem = repeat("s", 250);
    struct Case {
        const char* name;
        std::string stem;
        names orders;
        std::size_t max;
        names expected;
    } cases[] = {
        // 255 bytes: "book_" (5), 78 Hangul syllables (234), the ending (16).
        {"a long order", "book", {hangul_order}, 255, {"book_" + repeat("가", 78) + "_watermarked.pdf"}},
        // Two orders that differ only past the cut meet, and the number still fits.
        {"orders alike up to the cut", "book", {repeat("x", 300) + "1", repeat("x", 300) + "2"}, 255,
         {"book_" + repeat("x", 234) + "_watermarked.pdf", "book_" + repeat("x", 232) + "_2_watermarked.pdf"}},
        // The stem gives way first; the order keeps its whole length.
        {"a long stem", long_stem, {"A-1"}, 255, {repeat("s", 235) + "_A-1_watermarked.pdf"}},
        {"both long: the order keeps half the room", long_stem, {repeat("o", 300)}, 255,
         {repeat("s", 119) + "_" + repeat("o", 119) + "_watermarked.pdf"}},
        {"room left for a stored name's prefix", "book", {repeat("x", 300)}, 255 - 13,
         {"book_" + repeat("x", 221) + "_watermarked.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        names got = copy_file_names(c.stem, c.orders, COPY_NAME_ENDING, c.max);
        EXPECT_EQ(got, c.expected);
        for (const auto& n : got) {
            EXPECT_LE(n.size(), c.max);
            EXPECT_TRUE(utf8::is_valid(n.begin(), n.end())) << n;
        }
    }
}

TEST(CopyNames, ManyRowsStayDistinctAndInsideTheFolder) {
    // Ten thousand rows with a few hundred orders between them, long and short, cased and not.
    names orders;
    for (int i = 0; i < 10000; ++i) {
        std::string base = i % 3 == 0 ? repeat("긴주문", 40) : "A";
        orders.push_back(base + std::to_string(i % 300) + (i % 2 ? "x" : "X"));
    }
    names got = copy_file_names("course", orders);
    ASSERT_EQ(got.size(), orders.size());
    std::set<std::string> seen;
    for (const auto& n : got) {
        std::string folded = n;
        for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        EXPECT_TRUE(seen.insert(folded).second) << n;
        EXPECT_LE(n.size(), MAX_FILE_NAME_BYTES);
        EXPECT_EQ(n.find('/'), std::string::npos);
        EXPECT_TRUE(n.starts_with("course_") && n.ends_with("_watermarked.pdf")) << n;
    }
}

}  // namespace
}  // namespace zor::engine
