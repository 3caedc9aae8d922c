// The notice is part of the output format: these expectations are the finished texts, written
// out line by line, not rebuilt from the templates.
#include "legal/legal_text.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zor::engine::build_legal_body;

// The Korean and English notices filled with mark "ZOR CLASS LICENSE", buyer "홍길동", order
// "A-1001" and issued "2025-03-01".
const std::vector<std::string> KO_FILLED = {
    "【법률 고지 · ZOR CLASS LICENSE】",
    "",
    "본 PDF 전자책 및 포함 콘텐츠는 저작권법 및 관련 법령의 보호를 받습니다.",
    "",
    "라이선스 표기: ZOR CLASS LICENSE",
    "구매자/수신자: 홍길동",
    "주문·식별번호: A-1001",
    "발급일: 2025-03-01",
    "",
    "■ 허용",
    "  · 정당한 구매자(또는 정당한 수신자) 본인의 열람·학습 목적 사용",
    "",
    "■ 금지",
    "  · 무단 복제, 전송, 공유, 업로드(메신저·클라우드·웹하드·토렌트 등)",
    "  · 유·무료 재판매, 재배포, 2차 가공 판매",
    "  · 워터마크·본 고지 문구의 삭제·변조",
    "  · 라이선스 코드·파일의 제3자 양도·공유",
    "",
    "■ 위반 시",
    "  저작권 침해에 따른 민사상 손해배상 청구 및 형사 처벌(벌금 또는 징역)의",
    "  대상이 될 수 있습니다. 본 고지는 일반 안내이며 개별 사안에 대한",
    "  법률 자문이 아닙니다.",
    "",
    "■ 면책",
    "  본문에 기재된 수익·성과·수치는 보장이나 투자 권유가 아닌 참고 예시일 수",
    "  있습니다. 중요 결정은 해당 분야 전문가와 상의하십시오.",
    "",
    "© 2025 ZOR CLASS LICENSE · All Rights Reserved",
    "본 페이지는 자동 생성기에 의해 삽입된 전용 법률 페이지입니다.",
};

const std::vector<std::string> EN_FILLED = {
    "[LEGAL NOTICE · ZOR CLASS LICENSE]",
    "",
    "This PDF and its contents are protected by copyright and applicable laws.",
    "",
    "License mark: ZOR CLASS LICENSE",
    "Licensee: 홍길동",
    "Order / ID: A-1001",
    "Issued: 2025-03-01",
    "",
    "Permitted: personal reading/study by the legitimate licensee only.",
    "",
    "Prohibited: copying, redistribution, resale, upload, removal of watermarks",
    "or this notice, and sharing license credentials.",
    "",
    "Unauthorized use may result in civil and criminal liability under copyright law.",
    "This notice is general information, not legal advice.",
    "",
    "© 2025 ZOR CLASS LICENSE · All Rights Reserved",
    "This page was inserted by the watermark generator (not overlaid on content).",
};

// Ends every line with a line feed, the last one included, as the templates do. A join that only
// separated the lines would fail each whole-text comparison.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Cuts the text at its line feeds and drops them, so an empty line becomes an empty string:
// "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // nl is set in the condition and read in the step, so it has to be declared in the loop head.
    // start ends up just past the last line feed.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // Text after the last line feed is not put into lines, so this check is what reveals it.
    // EXPECT is needed here because ASSERT can only be used in functions returning void.
    EXPECT_EQ(start, text.size()) << "the text must end with a line feed";
    return lines;
}

// The expected year for issue dates too short to supply one. It is read in local time because the
// notice uses the local date; around New Year, UTC could give a different year.
std::string this_year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 stands for 2025.
    return std::to_string(local.tm_year + 1900);
}

// Compares complete notices byte for byte while only the language changes, so a changed blank,
// line feed or template character shows up here.
TEST(LegalBody, WholeTextsPerLanguage) {
    struct test_case {
        const char* name;
        const char* lang;
        std::string expected;
    };
    // Only the exact strings "en" and "both" leave the Korean default. In the "both" case the two
    // added line feeds follow the one that already ends the Korean text, which makes two empty
    // lines.
    const test_case cases[] = {
        {"ko", "ko", joined(KO_FILLED)},
        {"en", "en", joined(EN_FILLED)},
        {"both", "both", joined(KO_FILLED) + "\n\n" + joined(EN_FILLED)},
        {"upper-case EN is Korean", "EN", joined(KO_FILLED)},
        {"empty language is Korean", "", joined(KO_FILLED)},
        {"unknown language is Korean", "fr", joined(KO_FILLED)},
        {"language with a blank is Korean", "en ", joined(KO_FILLED)},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all cases share one comparison.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_legal_body("ZOR CLASS LICENSE", "홍길동", "A-1001", "2025-03-01", c.lang),
                  c.expected);
    }
}

// Pins where each part of the combined notice lies: 29 Korean lines, 2 empty ones and 19 English
// ones make 50.
TEST(LegalBody, BothHasFiftyLinesWithTheEnglishAfterTwoEmptyLines) {
    const auto lines = split_lines(build_legal_body("M", "B", "O", "2025-03-01", "both"));
    // ASSERT ends the test on a wrong count, because the checks below index up to lines[49].
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "【법률 고지 · ZOR CLASS LICENSE】");
    EXPECT_EQ(lines[28], "본 페이지는 자동 생성기에 의해 삽입된 전용 법률 페이지입니다.");
    EXPECT_EQ(lines[29], "");
    EXPECT_EQ(lines[30], "");
    EXPECT_EQ(lines[31], "[LEGAL NOTICE · ZOR CLASS LICENSE]");
    EXPECT_EQ(lines[49], "This page was inserted by the watermark generator (not overlaid on content).");
}

// Lines are 1-based as in the notice; "both" numbers the English lines from 32.
TEST(LegalBody, FieldsAndYear) {
    // One line to check, so that a case names only the lines its values affect.
    struct line_expectation {
        std::size_t line;
        std::string text;
    };
    struct test_case {
        const char* name;
        const char *mark, *buyer, *order, *issued, *lang;
        std::vector<line_expectation> expected;
    };
    // Read before the table, because the expected strings are built from it.
    const std::string year = this_year();
    const test_case cases[] = {
        {"year from issued, Korean", "M", "B", "O", "2025-03-01", "ko",
         {{28, "© 2025 ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"year from issued, both", "M", "B", "O", "1999-12-31", "both",
         {{28, "© 1999 ZOR CLASS LICENSE · All Rights Reserved"},
          {49, "© 1999 ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"empty issued takes this year", "M", "B", "O", "", "en",
         {{8, "Issued: "}, {18, "© " + year + " ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"three characters take this year", "M", "B", "O", "25.", "ko",
         {{8, "발급일: 25."}, {28, "© " + year + " ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"exactly four characters", "M", "B", "O", "2031", "en",
         {{18, "© 2031 ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"non-digit year taken as it is", "M", "B", "O", "abcd-ef", "en",
         {{18, "© abcd ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"year counts characters, not bytes", "M", "B", "O", "이천이십오년", "ko",
         {{28, "© 이천이십 ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"three Hangul characters are short", "M", "B", "O", "이천이", "ko",
         {{28, "© " + year + " ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"braces in a value stay literal", "{year}", "{order}", "{buyer}", "2025-03-01", "ko",
         {{5, "라이선스 표기: {year}"}, {6, "구매자/수신자: {order}"}, {7, "주문·식별번호: {buyer}"}}},
        {"braces in issued stay literal and give the year", "M", "B", "O", "{mark}", "en",
         {{8, "Issued: {mark}"}, {18, "© {mar ZOR CLASS LICENSE · All Rights Reserved"}}},
        {"half a field name stays", "{ma", "rk}", "{", "}", "en",
         {{5, "License mark: {ma"}, {6, "Licensee: rk}"}, {7, "Order / ID: {"}, {8, "Issued: }"}}},
        {"values are not trimmed", "  M  ", " B", "O\t", "2025-03-01", "en",
         {{5, "License mark:   M  "}, {6, "Licensee:  B"}, {7, "Order / ID: O\t"}}},
        {"empty buyer keeps the label's blank", "M", "", "O", "2025-03-01", "en",
         {{6, "Licensee: "}}},
        {"no-break space kept", "ZOR\u00a0MARK", "홍\u00a0길동", "O", "2025-03-01", "ko",
         {{5, "라이선스 표기: ZOR\u00a0MARK"}, {6, "구매자/수신자: 홍\u00a0길동"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = split_lines(build_legal_body(c.mark, c.buyer, c.order, c.issued, c.lang));
        for (const auto& e : c.expected) {
            // Guards the index below. A failure here leaves the whole test, so later cases do not
            // run, whereas a failed EXPECT lets them go on.
            ASSERT_LE(e.line, lines.size());
            // Line numbers start at 1 and the vector at 0, hence the subtraction.
            EXPECT_EQ(lines[e.line - 1], e.text) << "line " << e.line;
        }
    }
}

// A line feed inside a value is inserted as it is, so the 19 English lines become 20 and all lines
// after the buyer move down by one.
TEST(LegalBody, ValueWithLineFeedAddsALine) {
    const auto lines = split_lines(build_legal_body("M", "first\nsecond", "O", "2025-03-01", "en"));
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[5], "Licensee: first");
    EXPECT_EQ(lines[6], "second");
}

}  // namespace
