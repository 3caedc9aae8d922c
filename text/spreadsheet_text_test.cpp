/*
 * Feeds read_spreadsheet_text byte strings and checks the text and encoding it returns, or that it
 * returns nothing. The Korean input is made by running the iconv program, so the reader's result
 * is compared with bytes it had no part in making. Both tests walk a table of cases, and
 * SCOPED_TRACE puts the case's name into a failure's message.
 */
#include "spreadsheet_text.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zor::text {
namespace {

using namespace std::literals;

// The text as the C library's iconv tool writes it in `encoding`: the bytes a spreadsheet saves.
std::string iconv_bytes(const std::string& utf8, const std::string& encoding) {
    zor::testing::run_options options;
    options.stdin_text = utf8;
    auto r = zor::testing::run({"iconv", "-f", "UTF-8", "-t", encoding}, options);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the output is
    // returned even after a failed run.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Hangul that EUC-KR also holds, so that one list can be written in every encoding of the table.
const std::string LIST = "구매자,주문번호\r\n홍길동,주문-1\r\n김철수,B-2\r\n";
const std::string TAB_LIST = "구매자\t주문번호\r\n홍길동\t주문-1\r\n";

TEST(SpreadsheetText, WhatSpreadsheetsSaveIsReadAsUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        text_encoding encoding;
    } cases[] = {
        {"UTF-8 without a mark", iconv_bytes(LIST, "UTF-8"), LIST, text_encoding::utf8},
        {"UTF-8 with a mark (Excel: CSV UTF-8)", "\xEF\xBB\xBF" + iconv_bytes(LIST, "UTF-8"), LIST, text_encoding::utf8},
        // iconv's "UTF-16" writes a mark and the machine's byte order, as Excel does.
        {"UTF-16 with a mark, tab-separated (Excel: 유니코드 텍스트)", iconv_bytes(TAB_LIST, "UTF-16"), TAB_LIST,
         text_encoding::utf16},
        {"UTF-16 big-endian with a mark", "\xFE\xFF" + iconv_bytes(LIST, "UTF-16BE"), LIST, text_encoding::utf16},
        {"CP949 (Excel: CSV on a Korean Windows)", iconv_bytes(LIST, "CP949"), LIST, text_encoding::cp949},
        {"EUC-KR", iconv_bytes(LIST, "EUC-KR"), LIST, text_encoding::cp949},
        // A syllable EUC-KR lacks: only CP949 has it.
        {"CP949 beyond EUC-KR", iconv_bytes("구매자,주문\n똠방각하,1\n", "CP949"), "구매자,주문\n똠방각하,1\n",
         text_encoding::cp949},
        {"plain ASCII", "buyer,order\nKim,A-1\n", "buyer,order\nKim,A-1\n", text_encoding::utf8},
        {"nothing", "", "", text_encoding::utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_spreadsheet_text(c.bytes);
        // Empty input must give a value too, an empty text. A case that is not read ends the test
        // here, before read is dereferenced.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->utf8, c.text);
        EXPECT_EQ(read->encoding, c.encoding);
    }
}

TEST(SpreadsheetText, TextOfNoneOfTheseIsNotRead) {
    struct Case {
        const char* name;
        // Five bytes of the CP949 name cut its third two-byte character in half. In UTF-16LE the
        // bytes 00 D8 are the high surrogate D800, here followed by a comma instead of a low one;
        // the s suffix keeps the zero bytes inside the literals.
        std::string bytes;
    } cases[] = {
        {"a byte no encoding here starts a character with", "buyer,order\nKim,\x80\n"},
        {"Latin-1 (Windows-1252) before a comma", "buyer,order\nJos\xE9,A-1\n"},
        {"a CP949 character cut off at the end", iconv_bytes("홍길동", "CP949").substr(0, 5)},
        {"a UTF-8 mark before broken UTF-8", "\xEF\xBB\xBF" "buyer\xC0\xAF"},
        {"a UTF-16 mark before a lone surrogate", "\xFF\xFE" "b\0\x00\xD8,\0"s},
        {"a UTF-16 mark before an odd byte", "\xFF\xFE" "b\0u"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read_spreadsheet_text(c.bytes));
    }
}

}  // namespace
}  // namespace zor::text
