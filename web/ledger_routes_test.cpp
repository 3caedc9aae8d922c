// The ledger's views for the browser page: copies listed, exported and named back from a leaked file.
#include "ledger_routes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::read_file;

// The ledger's views: a copy the page issued is listed, exported and named back from a leaked
// file; the suspect is not kept.
TEST(LedgerViews, CopiesThePageIssuesAreListedExportedAndIdentified) {
    studio s;
    auto c = s.client();
    auto empty = c.Get("/api/ledger");
    ASSERT_TRUE(empty);
    // Nothing has been issued yet. The body is compared as exact text, so the order of the keys is
    // pinned along with the default offset of 0.
    EXPECT_EQ(empty->body, R"({"copies":[],"offset":0,"more":false})");
    auto empty_csv = c.Get("/api/ledger.csv");
    ASSERT_TRUE(empty_csv);
    EXPECT_TRUE(empty_csv->body.starts_with("\xEF\xBB\xBF\"copy_id\",")) << empty_csv->body;

    const std::string book = zor::testing::make_text_book(12);
    // The buyer has an ASCII part for the search below to find, and the order begins with "=" to
    // test how the CSV writes a cell that looks like a formula.
    auto issued = c.Post("/api/watermark", form_with_file("강의.pdf", book, {{"buyer", "김민지 (minji@example.com)"}, {"order", "=ORD-1"}}));
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->status, 200) << issued->body;
    const std::string id = body_json(issued)["copy_id"];
    // The link is "/api/download/" and then the stored name. That prefix is 14 characters long,
    // which is what substr(14) cuts off below to find the file in the outputs folder.
    const std::string download = body_json(issued)["download"];
    EXPECT_TRUE(fs::is_regular_file(s.dir.path() / "data" / "ledger.sqlite3"));

    auto listed = c.Get("/api/ledger?q=minji");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200);
    json copies = body_json(listed)["copies"];
    ASSERT_EQ(copies.size(), 1u) << listed->body;
    EXPECT_EQ(copies[0]["copy_id"], id);
    EXPECT_EQ(copies[0]["source"], "강의.pdf");
    EXPECT_EQ(copies[0]["download"], download);
    EXPECT_EQ(body_json(c.Get("/api/ledger?q=nobody"))["copies"].size(), 0u);

    auto csv = c.Get("/api/ledger.csv");
    ASSERT_TRUE(csv);
    EXPECT_TRUE(csv->body.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"ZOR-ledger.csv\"");
    EXPECT_NE(csv->body.find("\"" + id + "\""), std::string::npos);
    // The apostrophe put before the value makes a spreadsheet show =ORD-1 as text instead of
    // evaluating it.
    EXPECT_NE(csv->body.find("\"'=ORD-1\""), std::string::npos) << csv->body;

    // The copy without its legal pages, as a leaker would cut it.
    const fs::path copy = s.outputs() / download.substr(14), leaked = s.dir.path() / "leaked.pdf";
    // Pages 1 and 3-13 are kept, 12 in all, as many as the book has; page 2 and whatever follows
    // page 13 are left out.
    ASSERT_EQ(zor::testing::run({"qpdf", copy.string(), "--pages", copy.string(), "1,3-13", "--", leaked.string()}).status, 0);
    // Counted after issuing, so that anything the watermark request stored is already in the
    // baseline and the comparison below sees only what identify leaves behind.
    const auto uploads_before = std::distance(fs::directory_iterator(s.uploads()), fs::directory_iterator());
    auto named = c.Post("/api/identify", form_with_file("유출.pdf", read_file(leaked)));
    ASSERT_TRUE(named);
    ASSERT_EQ(named->status, 200) << named->body;
    json j = body_json(named);
    EXPECT_EQ(j["identified"], true);
    ASSERT_EQ(j["copies"].size(), 1u);
    EXPECT_EQ(j["copies"][0]["copy_id"], id);
    EXPECT_EQ(j["copies"][0]["buyer"], "김민지 (minji@example.com)");
    EXPECT_EQ(j["evidence"]["legal_pages_missing"], true);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.uploads()), fs::directory_iterator()), uploads_before);

    auto master = c.Post("/api/identify", form_with_file("master.pdf", book));
    ASSERT_TRUE(master);
    // The book as it was before issuing matches on all 12 pages and still names nobody: matching
    // page content shows which work it is, not whose copy.
    EXPECT_EQ(body_json(master)["identified"], false);
    EXPECT_EQ(body_json(master)["evidence"]["pages_matched"], 12);

    // The copy's pages replaced by the master's, its document ID, Info and XMP kept: not named,
    // the copy they name shown as unproven.
    zor::testing::write_file(s.dir.path() / "master.pdf", book);
    const fs::path unmarked = s.dir.path() / "unmarked.pdf";
    // qpdf keeps the document-level data of its first input, here the issued copy, and takes the
    // pages from the file given after --pages; 1-z means first to last.
    ASSERT_EQ(zor::testing::run({"qpdf", copy.string(), "--pages", (s.dir.path() / "master.pdf").string(), "1-z", "--",
                                 unmarked.string()})
                  .status,
              0);
    auto unproven = c.Post("/api/identify", form_with_file("unmarked.pdf", read_file(unmarked)));
    ASSERT_TRUE(unproven);
    j = body_json(unproven);
    // The document ID alone still points to the copy, but it can be carried over onto other pages,
    // so the match is reported under unproven_copies and identified stays false.
    EXPECT_EQ(j["identified"], false);
    ASSERT_EQ(j["evidence"]["unproven_copies"].size(), 1u) << unproven->body;
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["copy_id"], id);
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["buyer"], "김민지 (minji@example.com)");
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["layers"]["document_id"], true);
}

TEST(LedgerViews, IdentifyRefusesWhatAnUploadRefusesAndSaysWhenNothingWasIssued) {
    studio s;
    auto c = s.client();
    const std::string book = zor::testing::make_text_book(1);
    auto none = c.Post("/api/identify", form_with_file("a.pdf", book));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(body_json(none)["detail"],
              "발급 기록 파일이 없습니다: " + (s.dir.path() / "data" / "ledger.sqlite3").string());

    // Issuing one copy makes the ledger, so the refusals below come from the checks on the upload
    // and not from the 404 for a missing ledger.
    ASSERT_EQ(c.Post("/api/watermark", form_with_file("a.pdf", book))->status, 200);
    // Each detail is compared as a prefix, because the last message goes on with the reason the
    // file could not be read. "%PDF" is four bytes and stops at the size check, while 200 percent
    // signs pass it and fail only when read as a PDF.
    const struct {
        const char* name;
        httplib::MultipartFormDataItems form;
        int status;
        std::string detail;
    } cases[] = {
        {"not a PDF name", form_with_file("a.txt", book), 400, "PDF 파일만 업로드할 수 있습니다."},
        {"too small", form_with_file("a.pdf", "%PDF"), 400, "파일이 비어 있거나 너무 작습니다."},
        {"no file", {{"x", "y", "", ""}}, 422, "입력 값이 올바르지 않습니다: file"},
        {"not a PDF inside", form_with_file("a.pdf", std::string(200, '%')), 422, "유출본을 읽을 수 없습니다: "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.Post("/api/identify", k.form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
        EXPECT_TRUE(body_json(r)["detail"].get<std::string>().starts_with(k.detail)) << r->body;
    }
    const std::string p = std::to_string(s.port);
    for (const char* path : {"/api/identify", "/api/ledger", "/api/ledger.csv"}) {
        SCOPED_TRACE(path);
        // The port is the studio's own and only the host name is foreign, so the name alone must
        // cause the 403. The request is written by hand to control the Host header exactly.
        const std::string foreign = raw_exchange(s.port, std::string("GET ") + path + " HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n");
        EXPECT_EQ(status_of(foreign), 403) << foreign;
    }
    // Here the Host is right and the Origin is foreign, which singles out the Origin check.
    // Browsers send a text/plain POST to another site without asking first by a preflight, so the
    // server itself has to refuse it.
    const std::string cross = raw_exchange(
        s.port, "POST /api/identify HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                    "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(status_of(cross), 403) << cross;
}

}  // namespace
}  // namespace zor::web
