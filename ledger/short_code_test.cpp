/*
 * Checks the short codes against two fixed values, then against spacing, look-alike letters,
 * damage and long text. The fixed values pin the format itself, which a round trip alone could
 * not, as writer and reader could change together. The last test runs pdftotext on R's manual, so
 * it needs both installed.
 */
#include "short_code.h"

#include <regex>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zor::ledger {
namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

TEST(ShortCode, IsTwentyCrockfordCharactersInFourGroups) {
    // Worked out by hand from zlib's CRC-32 of the ID's eight big-endian bytes.
    EXPECT_EQ(short_code(copy_id{0x0123456789abcdefULL}), "04HMA SW9NF 6YYA6 7T6Q0");
    // The thirteenth character, 2, is 00010: the last four ID bits 0001 and a leading check bit of
    // 0.
    EXPECT_EQ(short_code(copy_id{1}), "00000 00000 0024H 5XZZG");
    const std::regex form("[0-9A-HJKMNP-TV-Z]{5}( [0-9A-HJKMNP-TV-Z]{5}){3}");
    for (std::uint64_t v : {0ULL, 1ULL, 0xffffffffffffffffULL, 0x8000000000000000ULL, 0x5a4f524c00c0ffeeULL}) {
        SCOPED_TRACE(v);
        const std::string code = short_code(copy_id{v});
        EXPECT_TRUE(std::regex_match(code, form)) << code;
        EXPECT_EQ(decode_short_code(code), copy_id{v});
    }
}

TEST(ShortCode, DecodingGoesByCharacterOrderWhateverTheSpacing) {
    const copy_id id{0x0123456789abcdefULL};
    const std::string readings[] = {
        "04HMA SW9NF 6YYA6 7T6Q0",
        "04HMASW9NF6YYA67T6Q0",
        "04HM ASW9 NF6Y YA67 T6Q0",
        " 0 4 H M A S W 9 N F 6 Y Y A 6 7 T 6 Q 0 ",
        "04HMA\nSW9NF\r\n6YYA6\t7T6Q0",
        "04HMA-SW9NF-6YYA6-7T6Q0",
        "04hma sw9nf 6yya6 7t6q0",
        "O4HMA SW9NF 6YYA6 7T6QO",  // the letter O read for zero
    };
    for (const auto& text : readings) EXPECT_EQ(decode_short_code(text), id) << text;
    EXPECT_EQ(decode_short_code("00000 00000 OO24H 5XZZG"), copy_id{1});
    EXPECT_EQ(decode_short_code("00000 00000 0O24h 5xzzg"), copy_id{1});
}

TEST(ShortCode, DamagedCodesAreRejected) {
    const std::string code = "04HMASW9NF6YYA67T6Q0";
    int tried = 0;
    // Every single wrong character and every swap of two neighbours.
    for (std::size_t i = 0; i < code.size(); ++i) {
        for (char c : ALPHABET) {
            if (c == code[i]) continue;
            std::string wrong = code;
            wrong[i] = c;
            // In the last place G (10000) keeps the padding zero and flips only a check bit, so
            // the check refuses it; the other 30 symbols already fail on the padding.
            EXPECT_FALSE(decode_short_code(wrong)) << wrong;
            ++tried;
        }
        // Swapping equal neighbours, like the YY here, would leave the code valid.
        if (i + 1 < code.size() && code[i] != code[i + 1]) {
            std::string swapped = code;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_FALSE(decode_short_code(swapped)) << swapped;
        }
    }
    // 20 places with 31 wrong symbols each make 620 tries; the count shows that the loops really
    // ran.
    EXPECT_EQ(tried, 20 * 31);
    for (const std::string& bad : {code.substr(1), code + "0", code.substr(0, 10) + "U" + code.substr(11),
                                  code.substr(0, 10) + "." + code.substr(10), std::string("ZOR CLASS LICENSE"),
                                  std::string()})
        EXPECT_FALSE(decode_short_code(bad)) << bad;
}

TEST(ShortCode, CodesAreFoundInAPagesTextAmongTheMarkAndTheBody) {
    const copy_id a{0x0123456789abcdefULL}, b{0xfedcba9876543210ULL};
    const std::string code_b = short_code(b);
    const std::string page =
        "1 Introduction and preliminaries\n"
        "ZOR CLASS LICENSE 04HMA SW9NF 6YYA6 7T6Q0 ZOR CLASS LICENSE\n"
        "The R environment is an integrated suite of software facilities.\n"
        "ZOR CLASS LICENSE 04HMASW9 NF6YYA6 7T6Q0ZOR CLASS LICENSE\n"  // spacing lost and moved
        "ZOR CLASS LICENSE " + code_b + "\n"
        "ZOR CLASS LICENSE 04HMA SW9NF 6YYA6 7T6Q1\n";  // damaged: not found again, nothing else
    // The first ID appears twice on the page and is listed once; the damaged last line ends in 1,
    // which leaves a padding bit set.
    EXPECT_EQ(find_short_codes(page), (std::vector<copy_id>{a, b}));
    EXPECT_TRUE(find_short_codes("ZOR CLASS LICENSE 04HMA SW9NF 6YYA6 7T6Q1").empty());
    EXPECT_TRUE(find_short_codes("").empty());
}

// Real body text (a whole manual, some 300,000 characters): no accidental code in it.
TEST(ShortCode, ABooksTextHoldsNoCode) {
    const auto r = zor::testing::run({"pdftotext", "/usr/share/R/doc/manual/R-intro.pdf", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nearly empty output would pass the last check without testing anything.
    ASSERT_GT(r.out.size(), 100000u);
    EXPECT_TRUE(find_short_codes(r.out).empty());
}

}  // namespace
}  // namespace zor::ledger
