// End-to-end tests of watermark_pdf --buyers: the real executable issuing one copy per row of a
// buyer list, its copies judged by qpdf and poppler.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::lines_of;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::tool;
using zor::testing::write_file;

TEST(WatermarkCliBatch, OneCopyPerRowInTheCopiesFolder) {
    temp_dir dir;
    write_file(dir / "book.pdf", make_pdf(2));
    // A spreadsheet's export: a byte order mark, quoting, a column the tool does not know.
    write_file(dir / "class.csv",
               "\xEF\xBB\xBF" "Buyer,Order,legal_lang,note\n"
               "홍길동,2026-001,ko,first\n"
               "\"Doe, Jane\",2026-002,EN,\n"
               "김민수,2026-001,,repeat order\n");
    const run_output r = tool({"book.pdf", "--buyers", "class.csv", "--issued", "2026-03-01"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path folder = dir / "book_copies";
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Copies are reported as each is finished, so in any order.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 3),
              (std::set<std::string>{(folder / "book_2026-001_watermarked.pdf").string(),
                                     (folder / "book_2026-002_watermarked.pdf").string(),
                                     (folder / "book_2026-001_2_watermarked.pdf").string()}));
    EXPECT_EQ(lines[3], "사본 3개 발급, 0개 실패");

    const struct {
        std::string file, buyer, line;
    } copies[] = {
        {"book_2026-001_watermarked.pdf", "홍길동", "구매자/수신자: 홍길동"},
        {"book_2026-002_watermarked.pdf", "Doe, Jane", "Licensee: Doe, Jane"},
        {"book_2026-001_2_watermarked.pdf", "김민수", "구매자/수신자: 김민수"},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.file);
        const fs::path pdf = folder / c.file;
        EXPECT_EQ(run({"qpdf", "--check", pdf.string()}).status, 0);
        const std::string page2 = run({"pdftotext", "-f", "2", "-l", "2", pdf.string(), "-"}).out;
        EXPECT_NE(page2.find(c.line), std::string::npos) << page2;
        EXPECT_NE(page2.find("2026-03-01"), std::string::npos) << page2;
        for (const auto& other : copies)
            if (other.buyer != c.buyer) {
                EXPECT_EQ(page2.find(other.buyer), std::string::npos) << other.buyer;
            }
    }
}

// With a ledger every copy of the batch is traced and recorded, all of them finished from the one
// stamped state the batch shares: each copy is valid, and cut down to its content pages it is
// named back from the ledger by its own copy ID (the one its document ID carries) and buyer, its
// mark and its own lines both speaking; no two copies share an ID.
TEST(WatermarkCliBatch, WithALedgerEachCopyIsTracedAndNamedBack) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(12));
    const struct {
        std::string order, buyer;
    } rows[] = {{"K-1", "홍길동"}, {"K-2", "Jane Doe"}, {"K-3", "김민수"}, {"K-4", "John Roe"}};
    std::string list = "buyer,order\n";
    for (const auto& row : rows) list += row.buyer + "," + row.order + "\n";
    write_file(dir / "class.csv", list);
    const run_output r = tool({"book.pdf", "--buyers", "class.csv", "--ledger", "issued.sqlite3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> ids;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.order);
        const fs::path copy = dir / "book_copies" / ("book_" + row.order + "_watermarked.pdf");
        const fs::path leaked = dir / ("leaked_" + row.order + ".pdf");
        EXPECT_EQ(run({"qpdf", "--check", copy.string()}).status, 0);
        const std::string trailer = run({"qpdf", "--show-object=trailer", copy.string()}).out;
        const size_t at = trailer.find("/ID [ <");
        ASSERT_NE(at, std::string::npos) << trailer;
        const std::string id = trailer.substr(at + 7, 16);
        ids.insert(id);
        ASSERT_EQ(run({"qpdf", copy.string(), "--pages", copy.string(), "1,3-13", "--", leaked.string()}).status, 0);
        const run_output named = tool({"--identify", leaked.string(), "--ledger", "issued.sqlite3", "--json"}, dir.path());
        EXPECT_EQ(named.status, 0) << named.out << named.err;
        const nlohmann::json answer = nlohmann::json::parse(named.out);
        EXPECT_TRUE(answer["identified"].get<bool>()) << named.out;
        ASSERT_EQ(answer["copies"].size(), 1u) << named.out;
        const nlohmann::json& c = answer["copies"][0];
        EXPECT_EQ(c["copy_id"], id);
        EXPECT_EQ(c["buyer"], row.buyer);
        EXPECT_EQ(c["order"], row.order);
        EXPECT_TRUE(c["layers"]["geometry"].get<bool>()) << named.out;
        EXPECT_TRUE(c["layers"]["text"].get<bool>()) << named.out;
    }
    EXPECT_EQ(ids.size(), std::size(rows));
}

// A list that cannot be used is refused before any copy, with its row and column named; a copy
// that fails is reported on its line, the others are made, and the status says so.
TEST(WatermarkCliBatch, BadListsAndFailedCopies) {
    temp_dir dir;
    write_file(dir / "book.pdf", make_pdf(1));
    const struct {
        const char* name;
        std::string list;
        std::string first_error;
    } refused[] = {
        {"an empty buyer", "buyer,order\nAnn,1\n ,2\n", "3행 buyer 열: 구매자가 비어 있습니다."},
        {"no order column", "buyer\nAnn\n", "1행에 order 열이 없습니다: 첫 행에 buyer(구매자), order(주문번호) 열 이름을 적어 주세요."},
        // Neither UTF-8 nor CP949 (a list saved as CP949 is read as it is).
        {"not UTF-8", "buyer,order\nJos\xE9,1\n",
         "2행 buyer 열: UTF-8이 아닌 글자가 있습니다. 목록을 UTF-8로 저장해 주세요 (Excel: CSV UTF-8)."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        write_file(dir / "list.csv", c.list);
        const run_output r = tool({"book.pdf", "--buyers", "list.csv", "-o", "out"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> errors = lines_of(r.err);
        ASSERT_GE(errors.size(), 2u) << r.err;
        EXPECT_EQ(errors[0], c.first_error);
        EXPECT_EQ(errors.back(), "구매자 목록을 쓸 수 없어 사본을 만들지 않았습니다: " + (dir / "list.csv").string());
        EXPECT_FALSE(fs::exists(dir / "out"));
    }

    write_file(dir / "list.csv", "buyer,order\nAnn,1\nBen,2\n");
    // Something already stands where Ben's copy goes and cannot be replaced.
    fs::create_directories(dir / "out" / "book_2_watermarked.pdf" / "taken");
    const run_output r = tool({"book.pdf", "--buyers", "list.csv", "-o", "out"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::set<std::string> copies(lines.begin(), lines.begin() + 2);
    EXPECT_TRUE(copies.contains((dir / "out" / "book_1_watermarked.pdf").string())) << r.out;
    const std::string failed = "실패: 3행 Ben (" + (dir / "out" / "book_2_watermarked.pdf").string() + "): 출력 파일을 쓸 수 없습니다: ";
    EXPECT_TRUE(lines[0].starts_with(failed) || lines[1].starts_with(failed)) << r.out;
    EXPECT_EQ(lines[2], "사본 1개 발급, 1개 실패");

    const run_output missing = tool({"book.pdf", "--buyers", "none.csv"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("구매자 목록을 열 수 없습니다: " + (dir / "none.csv").string())) << missing.err;
}

}  // namespace
