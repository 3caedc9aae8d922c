// Batches the browser page starts: progress, the copies and their ZIP, refusals before any copy.
#include "batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "request_rules.h"
#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::make_pdf;
using zor::testing::write_file;

TEST(WebBatch, CopiesForEveryBuyerThenOneZip) {
    studio s;
    auto c = s.client();
    const std::string list = "\xEF\xBB\xBF" "buyer,order,legal_lang\n홍길동,A-1,ko\n\"Doe, Jane\",A-2,en\n김민수,,both\n";
    // The list as a text field and as a file part: the same batch.
    for (bool as_file : {false, true}) {
        SCOPED_TRACE(as_file ? "file part" : "text field");
        auto form = form_with_file("My Book.pdf", make_pdf(2), {{"text", "CLASS 7"}});
        form.push_back({"buyers", list, as_file ? "class.csv" : "", as_file ? "text/csv" : ""});
        auto r = c.Post("/api/batch", form);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << r->body;
        const std::string id = body_json(r)["batch"];
        ASSERT_EQ(id.size(), 12u);
        const json progress = finished_batch(c, id);
        EXPECT_EQ(progress["total"], 3);
        EXPECT_EQ(progress["done"], 3);
        EXPECT_EQ(progress["failed"], 0);
        EXPECT_EQ(progress["zip"], "/api/batch/" + id + "/zip");
        const std::vector<std::string> buyers = {"홍길동", "Doe, Jane", "김민수"};
        const std::vector<std::string> names = {"My_Book_A-1_watermarked.pdf", "My_Book_A-2_watermarked.pdf",
                                                "My_Book_N_A_watermarked.pdf"};
        ASSERT_EQ(progress["copies"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const json& copy = progress["copies"][i];
            EXPECT_EQ(copy["buyer"], buyers[i]);
            EXPECT_EQ(copy["filename"], names[i]);
            EXPECT_EQ(copy["error"], nullptr);
            EXPECT_EQ(copy["download"], "/api/download/" + id + "_" + names[i]);
            auto pdf = c.Get(copy["download"].get<std::string>());
            ASSERT_TRUE(pdf && pdf->status == 200);
            const fs::path saved = s.dir.path() / names[i];
            write_file(saved, pdf->body);
            EXPECT_EQ(zor::testing::run({"qpdf", "--check", saved.string()}).status, 0);
            const std::string page2 = zor::testing::run({"pdftotext", "-f", "2", "-l", "2", saved.string(), "-"}).out;
            for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(page2.find(buyers[j]) != std::string::npos, i == j) << page2;
            EXPECT_NE(zor::testing::mutool_page_text(saved, 1).find("CLASS 7"), std::string::npos);
        }
        EXPECT_EQ(progress["copies"][2]["order"], "N/A");
        auto zip = c.Get("/api/batch/" + id + "/zip");
        ASSERT_TRUE(zip);
        ASSERT_EQ(zip->status, 200);
        EXPECT_EQ(zip->get_header_value("Content-Type"), "application/zip");
        write_file(s.dir.path() / "copies.zip", zip->body);
        const std::string listing = zor::testing::run({"unzip", "-Z1", (s.dir.path() / "copies.zip").string()}).out;
        EXPECT_EQ(listing, names[0] + "\n" + names[1] + "\n" + names[2] + "\n");
        // Each copy is a traced copy with its own row in the studio's ledger.
        EXPECT_EQ(body_json(c.Get("/api/ledger"))["copies"].size(), as_file ? 6u : 3u);
    }
}

TEST(WebBatch, RefusalsBeforeAnyCopy) {
    studio s;
    auto c = s.client();
    auto without = form_with_file("a.pdf", make_pdf(1));
    auto r = c.Post("/api/batch", without);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(body_json(r)["detail"], "입력 값이 올바르지 않습니다: buyers");

    auto bad = form_with_file("a.pdf", make_pdf(1), {{"buyers", "buyer,order\nAnn,1\n ,2\nBen,3\n,4\n"}});
    r = c.Post("/api/batch", bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    const json refusal = body_json(r);
    EXPECT_EQ(refusal["detail"], "3행 buyer 열: 구매자가 비어 있습니다.");
    ASSERT_EQ(refusal["problems"].size(), 2u);
    EXPECT_EQ(refusal["problems"][1]["row"], 5);
    EXPECT_EQ(refusal["problems"][1]["column"], "buyer");

    auto big = form_with_file("a.pdf", make_pdf(1), {{"buyers", "buyer,order\n" + std::string(MAX_BUYER_LIST_UPLOAD_BYTES, 'a')}});
    r = c.Post("/api/batch", big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r)["detail"], "구매자 목록 크기 제한: 1MB");

    auto not_pdf = form_with_file("a.txt", make_pdf(1), {{"buyers", "buyer,order\nAnn,1\n"}});
    r = c.Post("/api/batch", not_pdf);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r)["detail"], "PDF 파일만 업로드할 수 있습니다.");

    // The page's look at a list before it starts: the rows the batch would issue, the bad ones named.
    r = c.Post("/api/batch/review", "buyer,order,legal_lang\n홍길동,A-1,EN\n ,2,\nKim,3,fr\n", "text/csv");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const json review = body_json(r);
    EXPECT_EQ(review["rows"], json::parse(R"([{"row": 2, "buyer": "홍길동", "order": "A-1", "issued": null,
                                                "legal_lang": "en", "text": null}])"));
    ASSERT_EQ(review["problems"].size(), 2u);
    EXPECT_EQ(review["problems"][0]["message"], "3행 buyer 열: 구매자가 비어 있습니다.");
    EXPECT_EQ(review["problems"][1]["row"], 4);
    // Refused from its declared length, before the body is sent.
    const std::string head = fmt::format("POST /api/batch/review HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n",
                                         s.port, MAX_BUYER_LIST_UPLOAD_BYTES + 1);
    const std::string refused = raw_exchange(s.port, head);
    EXPECT_EQ(status_of(refused), 400) << refused;
    EXPECT_EQ(json_of(refused)["detail"], "구매자 목록 크기 제한: 1MB");

    for (const char* path : {"/api/batch/0123456789ab", "/api/batch/0123456789ab/zip"}) {
        r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(body_json(r)["detail"], "발급 작업을 찾을 수 없습니다.");
    }
    // Nothing was stored for a refused batch.
    EXPECT_TRUE(fs::is_empty(s.uploads()));
    EXPECT_TRUE(fs::is_empty(s.outputs()));
}

// The list as the C library's iconv tool writes it in `encoding`, as a spreadsheet saves it.
std::string saved_as(const std::string& utf8, const std::string& encoding) {
    zor::testing::run_options options;
    options.stdin_text = utf8;
    auto r = zor::testing::run({"iconv", "-f", "UTF-8", "-t", encoding}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Lists as Excel saves them on a Korean Windows reach the batch as their buyers wrote them; the
// ledger keeps the client's file name, the batch is listed for a page opened again, and its ZIP is
// made from the copies when it is asked for, never kept beside them.
TEST(WebBatch, ListsAsExcelSavesThemAreIssuedAsWritten) {
    studio s;
    auto c = s.client();
    struct Case {
        const char* name;
        std::string list;
        const char* encoding;
        const char* delimiter;
    } cases[] = {
        {"CSV (CP949)", saved_as("구매자,주문번호,메모\r\n홍길동,A-1,x\r\n김철수,,\r\n이영희,A-1,\r\n", "CP949"), "CP949", "comma"},
        {"Unicode text (UTF-16, tabs)", saved_as("구매자\t주문번호\t메모\r\n홍길동\tA-1\tx\r\n김철수\t\t\r\n이영희\tA-1\t\r\n", "UTF-16"),
         "UTF-16", "tab"},
        {"CSV UTF-8", "\xEF\xBB\xBF" + saved_as("구매자,주문번호,메모\r\n홍길동,A-1,x\r\n김철수,,\r\n이영희,A-1,\r\n", "UTF-8"),
         "UTF-8", "comma"},
    };
    const std::vector<std::string> buyers = {"홍길동", "김철수", "이영희"};
    std::vector<std::string> ids;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The review the page shows before the batch: how the list was read, and what will surprise.
        auto r = c.Post("/api/batch/review", k.list, "application/octet-stream");
        ASSERT_TRUE(r);
        const json review = body_json(r);
        EXPECT_EQ(review["encoding"], k.encoding);
        EXPECT_EQ(review["delimiter"], k.delimiter);
        EXPECT_EQ(review["columns"], json::parse(R"([{"column": 1, "heading": "구매자", "field": "buyer"},
            {"column": 2, "heading": "주문번호", "field": "order"}, {"column": 3, "heading": "메모", "field": null}])"));
        ASSERT_EQ(review["rows"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(review["rows"][i]["buyer"], buyers[i]);
        EXPECT_TRUE(review["problems"].empty());
        ASSERT_EQ(review["warnings"].size(), 2u);
        EXPECT_EQ(review["warnings"][0]["row"], 3);
        EXPECT_EQ(review["warnings"][0]["message"],
                  "3행 주문번호 열: 주문번호가 비어 있어 N/A(으)로 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.");
        EXPECT_EQ(review["warnings"][1]["row"], 4);

        auto form = form_with_file("My Book.pdf", make_pdf(2));
        form.push_back({"buyers", k.list, "class.csv", "text/csv"});
        r = c.Post("/api/batch", form);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << r->body;
        const std::string id = body_json(r)["batch"];
        ids.insert(ids.begin(), id);
        const json progress = finished_batch(c, id);
        EXPECT_EQ(progress["source"], "My_Book.pdf");
        ASSERT_EQ(progress["copies"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            auto pdf = c.Get(progress["copies"][i]["download"].get<std::string>());
            ASSERT_TRUE(pdf && pdf->status == 200);
            write_file(s.dir.path() / "copy.pdf", pdf->body);
            const std::string page2 = zor::testing::run({"pdftotext", "-f", "2", "-l", "2", (s.dir.path() / "copy.pdf").string(), "-"}).out;
            EXPECT_NE(page2.find(buyers[i]), std::string::npos) << page2;
        }
        EXPECT_EQ(progress["copies"][2]["filename"], "My_Book_A-1_2_watermarked.pdf");

        const std::string zip_name = fmt::format("My_Book_{}_3부.zip", progress["started_at"].get<std::string>().substr(0, 10));
        EXPECT_EQ(progress["zip_name"], zip_name);
        auto zip = c.Get(progress["zip"].get<std::string>());
        ASSERT_TRUE(zip);
        ASSERT_EQ(zip->status, 200);
        // The client library decodes header values.
        EXPECT_EQ(zip->get_header_value("Content-Disposition"), httplib::detail::decode_url(attachment_named(zip_name), false));
        write_file(s.dir.path() / "copies.zip", zip->body);
        EXPECT_EQ(zor::testing::run({"unzip", "-t", (s.dir.path() / "copies.zip").string()}).status, 0);
    }
    // Every row keeps the client's name of the book, never its stored upload's.
    const json rows = body_json(c.Get("/api/ledger"));
    for (const auto& copy : rows["copies"]) EXPECT_EQ(copy["source"], "My_Book.pdf");
    // The batches, newest first, for a page opened again.
    const json listed = body_json(c.Get("/api/batches"))["batches"];
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i]["batch"], ids[i]);
        EXPECT_EQ(listed[i]["state"], "finished");
        EXPECT_EQ(listed[i]["done"], 3);
        EXPECT_EQ(listed[i]["zip"], "/api/batch/" + ids[i] + "/zip");
    }
    // No archive is kept: the outputs hold the copies and nothing else.
    for (const auto& e : fs::directory_iterator(s.outputs())) EXPECT_EQ(e.path().extension(), ".pdf") << e.path();
}

}  // namespace
}  // namespace zor::web
