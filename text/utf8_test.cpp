/*
 * Checks the UTF-8 functions against tables of byte strings, both well-formed and damaged. The
 * strict decoder and the validity check must agree on the same inputs, while the lenient decoder
 * must keep the bytes the strict one refuses.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::text {
namespace {

TEST(Utf8, WellFormedSequencesOnly) {
    struct test_case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const test_case cases[] = {
        {"ascii", "abc", true},
        {"empty", "", true},
        {"hangul", "김철수", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation byte", "\x80", false},
        {"Latin-1", "caf\xe9", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"cut off at the end", "ab\xEA\xB0", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid(c.bytes), c.valid);
        // The validity check calls the library directly and the decoder walks step by step, so one
        // table holds both to the same verdict.
        EXPECT_EQ(decode(c.bytes).has_value(), c.valid);
    }
}

TEST(Utf8, FirstAndLastCodePoints) {
    struct test_case {
        const char* name;
        std::string bytes;
        std::size_t first_length;
        char32_t first;
        std::size_t last_length;
        char32_t last;
    };
    // A length of 0 means no code point is expected at that end. In "a\xEA\xB0" the last one, two
    // and three bytes are tried; the third try decodes 'a' with length 1, not 3, so the answer is
    // 0.
    const test_case cases[] = {
        {"ascii", "ab", 1, U'a', 1, U'b'},
        {"hangul around ascii", "가x나", 3, U'가', 3, U'나'},
        {"no-break space", "\xC2\xA0", 2, U'\u00A0', 2, U'\u00A0'},
        {"emoji", "\xF0\x9F\x98\x80", 4, U'\U0001F600', 4, U'\U0001F600'},
        {"cut-off end", "a\xEA\xB0", 1, U'a', 0, 0},
        {"continuation first", "\x80z", 0, 0, 1, U'z'},
        {"empty", "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char32_t cp = 0;
        EXPECT_EQ(next_code_point(c.bytes, cp), c.first_length);
        if (c.first_length) {
            EXPECT_EQ(cp, c.first);
        }
        // Cleared so that the value found at the front cannot pass for the one at the back.
        cp = 0;
        EXPECT_EQ(last_code_point(c.bytes, cp), c.last_length);
        if (c.last_length) {
            EXPECT_EQ(cp, c.last);
        }
    }
}

TEST(Utf8, LenientDecodingKeepsStrayBytesAsLatin1) {
    // 0xE9 opens a three-byte sequence, but a space follows, so that byte alone becomes U+00E9 and
    // decoding resumes at the space.
    EXPECT_EQ(decode_lenient("caf\xe9 김"), U"caf\u00e9 김");
    EXPECT_EQ(decode_lenient("\xC0\xAF"), U"\u00C0\u00AF");
    EXPECT_EQ(decode_lenient(""), U"");
}

TEST(Utf8, PathsRoundTrip) {
    for (const char* text : {"/tmp/김철수 책.pdf", "relative/a.pdf", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(utf8_of(path_from_utf8(text)), text);
    }
}

}  // namespace
}  // namespace zor::text
