/*
 * Checks how buyer lists are read, from raw bytes to accepted rows or reported problems. Tables of
 * inputs go through review_buyer_list, and describe flattens the resulting rows to strings so that
 * a mismatch prints readably. Refused lists also go through parse_buyer_list, which must throw the
 * first problem's message. Later tests cover the reported encoding and columns, the size limits,
 * problems collected over several rows, and check_buyer_row on rows that never were CSV. Lists in
 * other encodings are made by running iconv, so those cases need it on the machine.
 */
#include "buyer_list.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using namespace std::literals;

// A row as "{row}|{buyer}|{order}|{issued}|{legal_lang}|{text}", "-" for a value left to the batch.
std::string describe(const buyer_row& r) {
    // An absent value and a present but empty one stay distinguishable: "-" against nothing
    // between the bars. A value that is itself "-" would look absent, so no case should use one.
    auto opt = [](const std::optional<std::string>& v) { return v ? *v : "-"; };
    return std::to_string(r.row) + "|" + r.buyer + "|" + r.order + "|" + opt(r.issued) + "|" + opt(r.legal_lang) +
           "|" + opt(r.text);
}

std::vector<std::string> describe(const std::vector<buyer_row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(describe(r));
    return out;
}

// 10,000 characters of three bytes each, 30,000 bytes in all, built once before the tests run.
const std::string LONG_HANGUL = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "가";
    return s;
}();

// The list as the C library's iconv tool writes it in `encoding`, as a spreadsheet saves it.
std::string saved_as(const std::string& utf8, const std::string& encoding) {
    // The text goes in through standard input and the converted bytes come back in r.out, so no
    // temporary file is needed.
    zor::testing::run_options options;
    options.stdin_text = utf8;
    auto r = zor::testing::run({"iconv", "-f", "UTF-8", "-t", encoding}, options);
    // An EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The tables call this while they are being built, before any SCOPED_TRACE, so a failed
    // conversion is reported without a case name.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Expected row numbers count the header and blank rows, so the first buyer under a header in row 1
// is row 2. In the blank-rows case the header is row 2, Kim row 4 and Lee row 8. A quoted value
// over two lines counts as one row: there Lee is row 3 though the text stands on the fourth line.
TEST(BuyerList, UsableLists) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> rows;
    } cases[] = {
        {"plain", "buyer,order\nKim,A-1\nLee,A-2\n", {"2|Kim|A-1|-|-|-", "3|Lee|A-2|-|-|-"}},
        {"spreadsheet export: BOM, CRLF, Hangul, no final line break",
         "\xEF\xBB\xBF" "buyer,order\r\n홍길동,주문-1\r\nKim,A-2", {"2|홍길동|주문-1|-|-|-", "3|Kim|A-2|-|-|-"}},
        {"column names in any case with blanks, any order, other columns ignored",
         " Order ,email,BUYER\t\nA-1,kim@example.com,Kim\n", {"2|Kim|A-1|-|-|-"}},
        {"quoted commas and doubled quotes", "buyer,order\n\"Kim, Minsu\",\"A \"\"1\"\"\"\n",
         {"2|Kim, Minsu|A \"1\"|-|-|-"}},
        {"blanks around a value dropped, inside quotes kept", "buyer,order\n  Kim  ,\" A-1 \"\n",
         {"2|Kim| A-1 |-|-|-"}},
        {"optional columns; empty values left to the batch",
         "buyer,order,issued,legal_lang,text\nKim,A-1,2025-03-01,EN,조르 클래스\nLee,A-2,,,\n",
         {"2|Kim|A-1|2025-03-01|en|조르 클래스", "3|Lee|A-2|-|-|-"}},
        {"short rows and empty trailing values", "buyer,order,text\nKim,A-1\nLee,A-2,,,\n",
         {"2|Kim|A-1|-|-|-", "3|Lee|A-2|-|-|-"}},
        {"blank and empty rows skipped but counted, as a spreadsheet numbers them",
         "\nbuyer,order\n\nKim,A-1\n,,\n\r\n   \nLee,A-2", {"4|Kim|A-1|-|-|-", "8|Lee|A-2|-|-|-"}},
        {"a value over several lines stays in its row", "buyer,note,order\nKim,\"two\r\nlines\",A-1\nLee,,A-2\n",
         {"2|Kim|A-1|-|-|-", "3|Lee|A-2|-|-|-"}},
        {"an empty order", "buyer,order\nKim,\n", {"2|Kim||-|-|-"}},
        {"Korean column names, as the page's own table headings",
         "구매자,주문번호,발급일,언어,문구\n홍길동,A-1,2025-03-01,en,조르\n", {"2|홍길동|A-1|2025-03-01|en|조르"}},
        {"the other Korean names, with blanks inside", "성명, 주문 번호 ,발급일자\n김,1,2025-01-02\n", {"2|김|1|2025-01-02|-|-"}},
        {"이름 and 주문", "이름,주문\n김,1\n", {"2|김|1|-|-|-"}},
        {"tab-separated", "buyer\torder\tnote\nKim Minsu\tA, 1\t \n", {"2|Kim Minsu|A, 1|-|-|-"}},
        {"a comma in the header: comma-separated though a tab is there too", "buyer,order\t\nKim,A\n",
         {"2|Kim|A|-|-|-"}},
        {"CP949, as Excel saves CSV on a Korean Windows", saved_as("구매자,주문번호\r\n홍길동,주문-1\r\n김철수,B-2\r\n", "CP949"),
         {"2|홍길동|주문-1|-|-|-", "3|김철수|B-2|-|-|-"}},
        {"EUC-KR", saved_as("buyer,order\n홍길동,A-1\n", "EUC-KR"), {"2|홍길동|A-1|-|-|-"}},
        {"UTF-16 with a mark, tab-separated, as Excel saves Unicode text",
         saved_as("구매자\t주문번호\r\n홍길동\t주문-1\r\n\"Lee, Jiwon\"\tB-2\r\n", "UTF-16"),
         {"2|홍길동|주문-1|-|-|-", "3|Lee, Jiwon|B-2|-|-|-"}},
        {"UTF-8 made by iconv, no mark", saved_as("구매자,주문\n홍길동,1\n", "UTF-8"), {"2|홍길동|1|-|-|-"}},
        {"right-to-left text and marks, a long name: as given",
         "buyer,order\n\u05D3\u05E0\u05D4 \u200F,\u202Efdp.exe\n" + LONG_HANGUL + ",A-1\n",
         {"2|\u05D3\u05E0\u05D4 \u200F|\u202Efdp.exe|-|-|-", "3|" + LONG_HANGUL + "|A-1|-|-|-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buyer_list_review review = review_buyer_list(c.csv);
        // Problems are reported without ending the case, so the row comparison below still runs
        // and shows what was read despite them.
        for (const auto& p : review.problems) ADD_FAILURE() << p.message;
        EXPECT_EQ(describe(review.rows), c.rows);
    }
}

// Buyer i lands in row i + 1 because the header takes row 1. With MAX_BUYER_ROWS + 1 buyers, the
// one over the limit is therefore in row MAX_BUYER_ROWS + 2, which is 10002 in the expected
// message.
std::string rows_of(std::size_t count) {
    std::string csv = "buyer,order\n";
    for (std::size_t i = 1; i <= count; ++i) csv += "Buyer " + std::to_string(i) + ",A-" + std::to_string(i) + "\n";
    return csv;
}

// Only the first problem of each list is compared, so a case whose list has several must expect
// the one found first.
TEST(BuyerList, RefusedListsNameTheRowAndColumn) {
    using K = buyer_problem_kind;
    // This and the next text repeat constants private to buyer_list.cpp, so a change of wording
    // there has to be made here too.
    const std::string hint = "첫 행에 buyer(구매자), order(주문번호) 열 이름을 적어 주세요.";
    const std::string not_utf8 = "UTF-8이 아닌 글자가 있습니다. 목록을 UTF-8로 저장해 주세요 (Excel: CSV UTF-8).";
    struct Case {
        const char* name;
        // A std::string, not a C string, so that the NUL case keeps the bytes after its NUL; its
        // literal needs the s suffix for the same reason. The oversized list is the 12-byte header
        // plus MAX_BUYER_LIST_BYTES - 12 + 1 filler bytes, exactly one over the limit.
        std::string csv;
        buyer_problem_kind kind;
        // 0 when the problem belongs to the list as a whole, as with an empty or oversized one.
        std::size_t row;
        // The English name even where the message uses the list's Korean heading. A column without
        // a known name is given by its position counted from 1 ("3번째"), and so is one in a header
        // not yet accepted. Empty when no single column is at fault.
        std::string column;
        std::string message;
    } cases[] = {
        {"nothing", "", K::empty_list, 0, "", "구매자 목록이 비어 있습니다."},
        {"a BOM and blank lines", "\xEF\xBB\xBF\r\n\n ,\n", K::empty_list, 0, "", "구매자 목록이 비어 있습니다."},
        {"a header alone", "\n\nbuyer,order\r\n,\r\n", K::no_rows, 3, "",
         "구매자 목록에 구매자 행이 없습니다: 3행의 열 이름 아래에 구매자마다 한 행씩 적어 주세요."},
        {"no header", "Kim,A-1\nLee,A-2\n", K::no_header, 1, "", "1행에 열 이름이 없습니다: " + hint},
        {"a missing column", "name,buyer\nx,Kim\n", K::missing_column, 1, "order", "1행에 order 열이 없습니다: " + hint},
        {"a column twice", "buyer,order, BUYER\n", K::duplicate_column, 1, "buyer", "1행에 buyer 열이 두 번 있습니다 (1번째, 3번째 열)."},
        // Bytes that are neither UTF-8 nor CP949: Windows-1252, a byte no encoding here begins a character with.
        {"a list of none of the encodings", "buyer,order\nJos\xE9,A-1\n", K::not_utf8, 2, "buyer", "2행 buyer 열: " + not_utf8},
        {"a header of none of them", "\x80\xB8,order\n", K::not_utf8, 1, "1번째", "1행 1번째 열: " + not_utf8},
        {"a UTF-16 list naming only the buyer", saved_as("buyer\n", "UTF-16"), K::missing_column, 1, "order",
         "1행에 order 열이 없습니다: " + hint},
        {"an overlong slash in an ignored column", "buyer,order,note\nKim,A-1,\xC0\xAF\x80\n", K::not_utf8, 2, "3번째",
         "2행 3번째 열: " + not_utf8},
        {"a Korean column named twice", "구매자,주문번호,이름\n", K::duplicate_column, 1, "buyer",
         "1행에 구매자 열이 두 번 있습니다 (1번째, 3번째 열)."},
        {"a message names a Korean column as the list does", "구매자,주문번호\n,A-1\n", K::empty_buyer, 2, "buyer",
         "2행 구매자 열: 구매자가 비어 있습니다."},
        {"a stray quote under a Korean heading", "구매자,주문\nKim,A\"1\n", K::stray_quote, 2, "order",
         "2행 주문 열: 큰따옴표가 맞지 않습니다. 값 안의 큰따옴표는 두 번(\"\") 적고 값 전체를 큰따옴표로 감싸 주세요."},
        {"a surrogate", "buyer,order\nKim,\xED\xA0\x80\n", K::not_utf8, 2, "order", "2행 order 열: " + not_utf8},
        {"an empty buyer", "buyer,order\nKim,A-1\n,A-2\n", K::empty_buyer, 3, "buyer", "3행 buyer 열: 구매자가 비어 있습니다."},
        {"a buyer of blanks", "buyer,order\n\" \u3000 \",A-1\n", K::empty_buyer, 2, "buyer", "2행 buyer 열: 구매자가 비어 있습니다."},
        {"a line break in a buyer", "buyer,order\n\"Kim\n주문·식별번호: B-9\",A-1\n", K::control_character, 2, "buyer",
         "2행 buyer 열: 줄바꿈이나 제어 문자는 쓸 수 없습니다."},
        {"a tab in an order", "buyer,order\nKim,\"A\t1\"\n", K::control_character, 2, "order", "2행 order 열: 줄바꿈이나 제어 문자는 쓸 수 없습니다."},
        {"a C1 control in a mark", "buyer,order,text\nKim,A-1,X\u0085Y\n", K::control_character, 2, "text",
         "2행 text 열: 줄바꿈이나 제어 문자는 쓸 수 없습니다."},
        {"a NUL", "buyer,order\nKim\0,A-1\n"s, K::control_character, 2, "buyer", "2행 buyer 열: 줄바꿈이나 제어 문자는 쓸 수 없습니다."},
        {"an unquoted comma shifts the values", "buyer,order\nKim, Minsu,A-1\n", K::value_outside_columns, 2, "3번째",
         "2행 3번째 열: 열 이름이 없는 자리에 값이 있습니다. 쉼표가 든 값은 큰따옴표로 감싸 주세요."},
        {"a stray quote", "buyer,order\nKim,A-1\nKim \"the\" Lee,A-2\n", K::stray_quote, 3, "buyer",
         "3행 buyer 열: 큰따옴표가 맞지 않습니다. 값 안의 큰따옴표는 두 번(\"\") 적고 값 전체를 큰따옴표로 감싸 "
         "주세요."},
        {"text after a closing quote", "buyer,order\n\"Kim\"x,A-1\n", K::stray_quote, 2, "buyer",
         "2행 buyer 열: 큰따옴표가 맞지 않습니다. 값 안의 큰따옴표는 두 번(\"\") 적고 값 전체를 큰따옴표로 감싸 "
         "주세요."},
        {"a quote never closed", "buyer,order\nKim,\"A-1\nLee,A-2\n", K::unclosed_quote, 2, "order", "2행 order 열: 닫는 큰따옴표가 없습니다."},
        {"rows counted past a value over two lines", "buyer,note,order\nKim,\"a\nb\",A-1\n,x,A-2\n", K::empty_buyer, 3, "buyer",
         "3행 buyer 열: 구매자가 비어 있습니다."},
        {"an unknown legal-page language", "buyer,order,legal_lang\nKim,A-1,fr\n", K::bad_legal_lang, 2, "legal_lang",
         "2행 legal_lang 열: ko, en, both 가운데 하나여야 합니다."},
        {"one row too many", rows_of(MAX_BUYER_ROWS + 1), K::too_many_rows, MAX_BUYER_ROWS + 2, "",
         "10002행: 구매자 목록은 최대 10000행까지입니다."},
        {"one byte too many", "buyer,order\n" + std::string(MAX_BUYER_LIST_BYTES - 12 + 1, 'x'), K::too_large, 0, "",
         "구매자 목록 크기 제한: 8MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buyer_list_review review = review_buyer_list(c.csv);
        // Has to be an ASSERT: the lines below index problems[0]. A failure here ends the whole
        // test, so the cases after it do not run.
        ASSERT_FALSE(review.problems.empty());
        EXPECT_EQ(review.problems[0].kind, c.kind);
        EXPECT_EQ(review.problems[0].row, c.row);
        EXPECT_EQ(review.problems[0].column, c.column);
        EXPECT_EQ(review.problems[0].message, c.message);
        // The same list through the throwing entry point, which must carry the first problem's
        // message unchanged. An exception of another type is not caught here and fails the test.
        try {
            parse_buyer_list(c.csv);
            ADD_FAILURE() << "accepted";
        } catch (const processing_failure& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(BuyerList, TheReviewSaysHowTheListWasRead) {
    // The fourth heading is empty: it gets no entry among the columns but still takes up a
    // position, so Legal_Lang is reported as column 5.
    const buyer_list_review review = review_buyer_list(saved_as("구매자\t메모\t주문 번호\t\tLegal_Lang\n김\tx\t1\t\tko\n", "UTF-16"));
    ASSERT_TRUE(review.problems.empty()) << review.problems[0].message;
    EXPECT_EQ(review.encoding, "UTF-16");
    // A tab, because the first non-blank line holds tabs and no comma.
    EXPECT_EQ(review.delimiter, '\t');
    std::vector<std::string> columns;
    // The heading keeps the list's own spelling, while the label is the heading for a Korean name
    // and the lower-case English name otherwise. An unrecognised heading such as 메모 is listed with
    // field and label empty.
    for (const auto& c : review.columns) columns.push_back(fmt::format("{} {}={} ({})", c.column, c.heading, c.field, c.label));
    EXPECT_EQ(columns, (std::vector<std::string>{"1 구매자=buyer (구매자)", "2 메모= ()", "3 주문 번호=order (주문 번호)",
                                                 "5 Legal_Lang=legal_lang (legal_lang)"}));
    EXPECT_EQ(review_buyer_list(saved_as("buyer,order\n김,1\n", "CP949")).encoding, "CP949");
    EXPECT_EQ(review_buyer_list("\xEF\xBB\xBF" "buyer,order\nKim,1\n").encoding, "UTF-8");
    // No supported encoding fits these bytes, so the encoding stays empty and the list is read as
    // it is, which lets the faulty row be named.
    EXPECT_EQ(review_buyer_list("buyer,order\nJos\xE9,1\n").encoding, "");
}

TEST(BuyerList, LimitsAreInclusive) {
    EXPECT_EQ(parse_buyer_list(rows_of(MAX_BUYER_ROWS)).size(), MAX_BUYER_ROWS);
    std::string big = "buyer,order\nKim,\"";
    // The opening text is 17 bytes and the closing quote and line break are 2, so the filler of
    // MAX_BUYER_LIST_BYTES - 19 brings the list to exactly the limit. That one value spans many of
    // the pieces fed to the parser, so it also exercises values that continue from piece to piece.
    big += std::string(MAX_BUYER_LIST_BYTES - big.size() - 2, 'x') + "\"\n";
    ASSERT_EQ(big.size(), MAX_BUYER_LIST_BYTES);
    EXPECT_EQ(parse_buyer_list(big).size(), 1u);
}

TEST(BuyerList, EveryBadRowIsReportedForThePage) {
    buyer_list_review review =
        review_buyer_list("buyer,order,legal_lang\n,A-1,ko\nKim,A-2,en\nLee,\"B\n1\",xx\nPark,A-4\n");
    // Good rows survive next to bad ones. Park is row 5 though it stands on the sixth line,
    // because the quoted order in row 4 contains a line break.
    EXPECT_EQ(describe(review.rows), (std::vector<std::string>{"3|Kim|A-2|-|en|-", "5|Park|A-4|-|-|-"}));
    std::vector<std::string> where;
    for (const auto& p : review.problems) where.push_back(std::to_string(p.row) + " " + p.column);
    // Row 4 yields two problems: control characters are looked for in all columns before the
    // language is checked, hence order ahead of legal_lang.
    EXPECT_EQ(where, (std::vector<std::string>{"2 buyer", "4 order", "4 legal_lang"}));

    // A list whose every row is bad stops collecting at the cap.
    std::string bad = "buyer,order\n";
    // Each row gives exactly one problem, an empty buyer, so the number of rows must stay above
    // MAX_REPORTED_PROBLEMS for the cap to be what ends the collecting.
    for (int i = 0; i < 500; ++i) bad += ",A\n";
    EXPECT_EQ(review_buyer_list(bad).problems.size(), MAX_REPORTED_PROBLEMS);
}

TEST(BuyerList, RowsFromElsewhereMeetTheSameChecks) {
    // An entry of the MCP tool's array arrives as a row of its own, numbered by the caller.
    using K = buyer_problem_kind;
    struct Case {
        const char* name;
        buyer_row row;
        // The row as check_buyer_row leaves it: an empty optional value becomes absent and the
        // language is lower-cased ("EN" to "en"). Other values stay as given, even faulty ones;
        // the blank buyer keeps its blank.
        std::string settled;
        // In the order reported: encoding and control characters column by column, then the empty
        // buyer, then the language. So the second entry starts with its order, issue date and
        // text, although the buyer comes first in the row.
        std::vector<K> kinds;
    } cases[] = {
        {"a usable entry", {1, "Kim", "A-1", "", "EN", std::nullopt}, "1|Kim|A-1|-|en|-", {}},
        {"an entry with every fault", {7, " ", "A\n1", "2025\x01", "de", "\xFF"}, "7| |A\n1|2025\x01|de|\xFF",
         {K::control_character, K::control_character, K::not_utf8, K::empty_buyer, K::bad_legal_lang}},
    };
    // Not const, because the check changes the row in place; describe must run after it to see the
    // settled values.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<buyer_list_problem> problems = check_buyer_row(c.row);
        EXPECT_EQ(describe(c.row), c.settled);
        std::vector<K> kinds;
        for (const auto& p : problems) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
    // The buyer is required, so an empty one is a problem, unlike an empty optional value. With no
    // header to take a heading from, the message uses the English column name.
    buyer_row empty{3, "", "A-1", std::nullopt, std::nullopt, std::nullopt};
    std::vector<buyer_list_problem> problems = check_buyer_row(empty);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].message, "3행 buyer 열: 구매자가 비어 있습니다.");
}

}  // namespace
}  // namespace zor::engine
