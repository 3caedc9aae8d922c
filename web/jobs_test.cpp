// The browser page's jobs over real HTTP: the upload that runs one watermark job, the download of
// its output and PNG previews of its pages.
#include "jobs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "job.h"
#include "request_rules.h"
#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::make_pdf;
using zor::testing::read_file;
using zor::testing::write_file;

// Sends raw bytes over a socket rather than through the client library, because two of the
// requests promise 209715200 bytes that are never sent and the third stops in the middle of its
// body. One studio serves all three, so the upload folder being empty after each also shows that
// the earlier ones left nothing there.
TEST(Upload, OversizedBodyRefusedEarly) {
    studio s;
    const std::string boundary = "zorboundary";
    // Builds everything up to the blank line that ends the headers. length_header goes in last and
    // unchecked, so a case can pass several header lines joined by \r\n, as the Expect row does.
    auto head = [&](const std::string& length_header) {
        return "POST /api/watermark HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
               "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n" + length_header + "\r\n\r\n";
    };
    // Frames data as one HTTP chunk: size in hex, line break, bytes, line break. A 1 MiB block
    // starts with "100000". Empty data would give the zero chunk that ends a body, so it must not
    // be passed here.
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    // The part's own headers travel as a first chunk, and the file's bytes follow in later chunks.
    // With no declared length, the server can find the excess only by counting what arrives.
    std::string chunked = head("Transfer-Encoding: chunked") +
                          chunk("--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
                                "Content-Type: application/pdf\r\n\r\n");
    const std::string mib(1 << 20, 'x');
    // 82 MiB is just past the 80 MiB limit. Neither the closing boundary nor the zero chunk is
    // added, so the body never ends and the refusal has to come while it is still open.
    for (int i = 0; i < 82; ++i) chunked += chunk(mib);
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        // Only the head is sent: the answer must come without the server waiting for the body.
        {"declared length", head("Content-Length: 209715200")},
        {"declared length, asking first", head("Content-Length: 209715200\r\nExpect: 100-continue")},
        {"chunked, no declared length", chunked},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string answer = raw_exchange(s.port, k.request);
        EXPECT_EQ(status_of(answer), 400) << answer.substr(0, 200);
        // Compares the whole object, so an additional member fails as well as a different message.
        EXPECT_EQ(json_of(answer), json({{"detail", "파일 크기 제한: 80MB"}}));
        EXPECT_TRUE(fs::is_empty(s.uploads()));
    }
}

// Several rows are wrong in two ways at once, and the expected answer shows which check wins: a
// bad field or a bad file name is reported before the size is. Wrong fields are gathered into one
// message, as "file, step" shows.
TEST(Upload, RefusalsInOrder) {
    studio s;
    auto c = s.client();
    const std::string pdf = make_pdf(1);
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems form;
        int status;
        // Null for the row whose message ends in the engine's own words. Only the prefix that the
        // web layer puts in front is then checked.
        const char* detail;
    } cases[] = {
        {"no file part", {{"text", "x", "", ""}}, 422, "입력 값이 올바르지 않습니다: file"},
        {"file sent as a text field", {{"file", pdf, "", ""}}, 422, "입력 값이 올바르지 않습니다: file"},
        {"opacity not a number", form_with_file("a.pdf", pdf, {{"opacity", "dim"}}), 422,
         "입력 값이 올바르지 않습니다: opacity"},
        {"step and file wrong", {{"step", "wide", "", ""}}, 422, "입력 값이 올바르지 않습니다: file, step"},
        {"bad name before bad size", form_with_file("report.pdf.exe", "tiny"), 400, "PDF 파일만 업로드할 수 있습니다."},
        {"bad name before too large", form_with_file("a.txt", std::string(83886081, '%')), 400,
         "PDF 파일만 업로드할 수 있습니다."},
        {"bad field before too large", form_with_file("a.pdf", std::string(83886081, '%'), {{"opacity", "dim"}}), 422,
         "입력 값이 올바르지 않습니다: opacity"},
        {"empty name", form_with_file("", pdf), 400, "PDF 파일만 업로드할 수 있습니다."},
        {"99 bytes", form_with_file("a.pdf", std::string(99, '%')), 400, "파일이 비어 있거나 너무 작습니다."},
        {"empty file", form_with_file("a.pdf", ""), 400, "파일이 비어 있거나 너무 작습니다."},
        {"100 bytes reach the engine", form_with_file("a.pdf", std::string(100, '%')), 500, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.Post("/api/watermark", k.form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
        json j = body_json(r);
        // A refusal carries "detail" and nothing else. This must stop the row on failure, since
        // reading j["detail"] below would add the member if it were missing.
        ASSERT_EQ(j.size(), 1u) << r->body;
        if (k.detail) EXPECT_EQ(j["detail"], k.detail);
        else EXPECT_EQ(j["detail"].get<std::string>().rfind("처리 실패: ", 0), 0u) << r->body;
    }
    // Only the upload that reached the engine is stored; refused ones leave nothing behind.
    std::vector<std::string> stored;
    for (const auto& e : fs::directory_iterator(s.uploads())) stored.push_back(e.path().filename().string());
    // Counts the files left by all the rows together, and has to stop the test on failure because
    // stored[0] is read next.
    ASSERT_EQ(stored.size(), 1u);
    // 12 characters of job id, an underscore and the 5 characters of "a.pdf" make 18. The id
    // changes on each run, so only its length can be checked.
    EXPECT_EQ(stored[0].size(), 12u + 1 + 5);
    EXPECT_EQ(stored[0].substr(12), "_a.pdf");
    // The engine did start on the 100-byte file, so this also shows that a failed job leaves no
    // partial output.
    EXPECT_TRUE(fs::is_empty(s.outputs()));
}

// 80 * 1024 * 1024 is 83886080, and the limit itself is still allowed. The form's boundaries and
// part headers make the body longer than the file, so the first row passes only if the limit is
// applied to the file's bytes and not to the whole body.
TEST(Upload, ExactSizeLimit) {
    studio s;
    auto c = s.client();
    struct Case {
        std::size_t bytes;
        int status;
        const char* detail_prefix;
    } cases[] = {
        {83886080, 500, "처리 실패: "},  // passes the size checks; the engine refuses junk
        {83886081, 400, "파일 크기 제한: 80MB"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.bytes);
        auto r = c.Post("/api/watermark", form_with_file("big.pdf", std::string(k.bytes, '%')));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        // Matches a prefix, because the engine's reason follows the colon in the first row.
        EXPECT_EQ(body_json(r)["detail"].get<std::string>().rfind(k.detail_prefix, 0), 0u) << r->body;
    }
}

TEST(Upload, LongTextFieldsArriveWhole) {
    studio s;
    auto c = s.client();
    std::string mark;
    for (int i = 0; i < 40000; ++i) mark += "가";  // 120 KB, read in many chunks
    // no_legal leaves out the legal pages, which this test does not look at. The mark is the only
    // long field.
    auto r = c.Post("/api/watermark", form_with_file("a.pdf", make_pdf(1), {{"text", mark}, {"no_legal", "1"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
    // Each character takes three bytes in UTF-8, so a read may end inside one. Comparing the whole
    // string catches a lost or repeated piece as well as a character broken at such a seam.
    EXPECT_EQ(body_json(r)["mark"], mark);
}

// Covers both ways a name is offered: the part after the job id in plain quotes when it is ASCII,
// and the percent-encoded filename* form otherwise. Two different 404 messages tell a path that
// matches no route ("Not Found") from a route that found no file.
TEST(Download, NamesAndRefusals) {
    studio s;
    auto c = s.client();
    write_file(s.outputs() / "0123456789ab_My_Book_ZOR_watermarked.pdf", "%PDF-one");
    // Has no job id in front, so there is nothing to cut off and the whole name is offered.
    write_file(s.outputs() / "nounderscore.pdf", "%PDF-two");
    write_file(s.outputs() / "0123456789ab_계약서_ZOR_watermarked.pdf", "%PDF-three");
    // A folder with an acceptable output name. It exists, so a check for existence alone would not
    // give the 404 expected below.
    fs::create_directories(s.outputs() / "0123456789ab_folder.pdf");
    // Something real for the ..%2F row to aim at, so that its 404 does not merely mean that the
    // file is missing.
    write_file(s.dir.path() / "data" / "outside.pdf", "%PDF-outside");
    struct Case {
        const char* path;
        int status;
        // For a 200 row the file's bytes, otherwise the expected "detail". Null stands for the
        // usual message that the file was not found.
        const char* body;
        // Null in the refused rows. It is turned into a std::string only in the 200 branch, so a
        // new 200 row must set it.
        const char* disposition;
    } cases[] = {
        {"/api/download/0123456789ab_My_Book_ZOR_watermarked.pdf", 200, "%PDF-one",
         "attachment; filename=\"My_Book_ZOR_watermarked.pdf\""},
        {"/api/download/nounderscore.pdf", 200, "%PDF-two", "attachment; filename=\"nounderscore.pdf\""},
        {"/api/download/0123456789ab_%EA%B3%84%EC%95%BD%EC%84%9C_ZOR_watermarked.pdf", 200, "%PDF-three",
         "attachment; filename*=UTF-8''%EA%B3%84%EC%95%BD%EC%84%9C_ZOR_watermarked.pdf"},
        // The path is matched decoded, so an encoded slash makes two segments: no such route.
        {"/api/download/..%2Foutside.pdf", 404, "Not Found", nullptr},
        {"/api/download/.", 404, nullptr, nullptr},
        {"/api/download/..", 404, nullptr, nullptr},
        {"/api/download/%2E%2E", 404, nullptr, nullptr},
        {"/api/download/0123456789ab_folder.pdf", 404, nullptr, nullptr},
        {"/api/download/missing.pdf", 404, nullptr, nullptr},
        {"/api/download/x/nounderscore.pdf", 404, "Not Found", nullptr},  // a name is one path segment
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.Get(k.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (k.status == 200) {
            EXPECT_EQ(r->body, k.body);
            EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
            // The client library decodes header values, so the header is checked as sent.
            std::string raw = raw_exchange(s.port, "GET " + std::string(k.path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       std::to_string(s.port) + "\r\nConnection: close\r\n\r\n");
            // The line breaks on both sides pin the complete header line, so anything added after
            // the file name would fail too.
            EXPECT_NE(raw.find("\r\nContent-Disposition: " + std::string(k.disposition) + "\r\n"), std::string::npos)
                << raw.substr(0, raw.find("\r\n\r\n"));
        } else {
            EXPECT_EQ(body_json(r), json({{"detail", k.body ? k.body : "파일을 찾을 수 없습니다."}}));
        }
    }
}

// Reads width and height from a PNG's IHDR chunk.
std::pair<int, int> png_size(const std::string& png) {
    // Reads a big-endian number. The casts matter where char is signed: 1200 is 00 00 04 B0, and
    // B0 taken as a negative char would set all the upper bits when combined.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    // An 8-byte signature, a 4-byte chunk length and the 4-byte type IHDR come first, so the width
    // is at byte 16 and the height at 20. The string must hold at least 24 bytes, as the indexing
    // is unchecked.
    return {be32(16), be32(20)};
}

// Runs whole jobs and follows each result from the JSON answer to the stored files, the download
// and the printed text. The rows fix how form values are read: "YES", "On" and "1" switch an
// option on but "y" does not, "EN" does not select English, an empty field takes its default, and
// a mark of blanks is kept as it is.
TEST(Upload, WatermarksAndOffersTheResult) {
    studio s;
    auto c = s.client();
    struct Case {
        const char* name;
        std::string client_filename;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string filename;
        // Page numbers in the output, not in the source: {2, 5} means one legal page after the
        // first source page and one at the very end. Empty when no_legal is on.
        std::vector<int> legal_pages;  // with a 3-page source
        std::string mark;
        std::vector<std::string> on_legal_page = {};   // page 2's text holds these
        std::vector<std::string> off_legal_page = {};  // and not these
    } cases[] = {
        {"defaults", "My Book.PDF", {}, "My_Book_ZOR_watermarked.pdf", {2, 5}, "ZOR CLASS LICENSE"},
        {"folder part", "docs/a b.pdf", {{"no_legal", "YES"}}, "a_b_ZOR_watermarked.pdf", {}, "ZOR CLASS LICENSE"},
        {"switch On", ".pdf", {{"no_legal", "On"}, {"text", "  Kim  "}}, ".pdf_ZOR_watermarked.pdf", {}, "  Kim  "},
        {"switch 1", "x.pdf", {{"no_legal", "1"}, {"step", "500"}, {"opacity", "0.2"}}, "x_ZOR_watermarked.pdf", {},
         "ZOR CLASS LICENSE"},
        {"switch y is off, EN is not en", "x.pdf", {{"no_legal", "y"}, {"legal_lang", "EN"}}, "x_ZOR_watermarked.pdf",
         {2, 5}, "ZOR CLASS LICENSE", {"저작권법"}, {"protected by copyright"}},
        {"english notice", "x.pdf", {{"legal_lang", "en"}, {"buyer", "Lee Jiwon"}, {"order", "A-77"}},
         "x_ZOR_watermarked.pdf", {2, 5}, "ZOR CLASS LICENSE", {"protected by copyright", "Lee Jiwon", "A-77"},
         {"저작권법"}},
        {"empty fields take defaults", "계약서 최종.pdf", {{"text", ""}, {"buyer", ""}, {"step", ""}, {"opacity", ""}},
         "계약서_최종_ZOR_watermarked.pdf", {2, 5}, "ZOR CLASS LICENSE", {"LICENSED USER", "N/A", "저작권법"}},
        {"blank mark kept in the answer", "x.pdf", {{"text", "   "}}, "x_ZOR_watermarked.pdf", {2, 5}, "   "},
    };
    const std::string source = make_pdf(3);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.Post("/api/watermark", form_with_file(k.client_filename, source, k.fields));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        json j = body_json(r);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        // The members in their documented order, as sent on the wire.
        EXPECT_LT(r->body.find("\"ok\""), r->body.find("\"pages\""));
        // The order has to be read from the raw body, because the parsed json object sorts its
        // members by key. The quotes in the search text keep "pages" from matching inside
        // "legal_pages".
        EXPECT_LT(r->body.find("\"pages\""), r->body.find("\"legal_pages\""));
        EXPECT_LT(r->body.find("\"legal_pages\""), r->body.find("\"download\""));
        EXPECT_LT(r->body.find("\"download\""), r->body.find("\"filename\""));
        EXPECT_LT(r->body.find("\"filename\""), r->body.find("\"mark\""));
        EXPECT_LT(r->body.find("\"mark\""), r->body.find("\"copy_id\""));
        EXPECT_LT(r->body.find("\"copy_id\""), r->body.find("\"save_as\""));
        EXPECT_LT(r->body.find("\"save_as\""), r->body.find("\"restrictions\""));
        // Checked before the members are read, because operator[] on this object adds a missing
        // key as null. Nine also means that no "warning" is present for a clean source.
        EXPECT_EQ(j.size(), 9u);
        EXPECT_EQ(j["restrictions"], json::array());
        EXPECT_EQ(j["copy_id"].get<std::string>().size(), 16u);
        EXPECT_EQ(j["ok"], true);
        // Three source pages, plus the two legal pages when they are wanted.
        EXPECT_EQ(j["pages"], k.legal_pages.empty() ? 3 : 5);
        EXPECT_EQ(j["legal_pages"], json(k.legal_pages));
        EXPECT_EQ(j["filename"], k.filename);
        EXPECT_EQ(j["mark"], k.mark);
        const std::string download = j["download"];
        ASSERT_EQ(download.rfind("/api/download/", 0), 0u);
        // "/api/download/" is 14 characters long. What follows is the stored name, which starts
        // with the 12-character job id.
        const std::string stored = download.substr(14);
        const std::string job = stored.substr(0, 12);
        EXPECT_EQ(stored, job + "_" + k.filename);
        EXPECT_TRUE(fs::is_regular_file(s.outputs() / stored));
        // The source stays in the upload folder under the same job id as the output, but with its
        // own cleaned name and without the added suffix.
        EXPECT_TRUE(fs::is_regular_file(s.uploads() / (job + "_" + safe_name(k.client_filename))));

        auto d = c.Get(download);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, 200);
        EXPECT_EQ(d->body.rfind("%PDF-", 0), 0u);
        EXPECT_EQ(d->body, read_file(s.outputs() / stored));
        // Rows that expect nothing on the legal page end here, which also spares the rows without
        // legal pages, where page 2 is an ordinary source page.
        if (k.on_legal_page.empty() && k.off_legal_page.empty()) continue;
        // Extracts page 2 alone, the first legal page, and writes it to standard output.
        auto text = zor::testing::run({"pdftotext", "-layout", "-f", "2", "-l", "2", (s.outputs() / stored).string(), "-"});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const auto& words : k.on_legal_page) EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;
        for (const auto& words : k.off_legal_page) EXPECT_EQ(text.out.find(words), std::string::npos) << words << "\n" << text.out;
    }
}

// A copy the studio issued, sent again as the source of another copy or of a batch, is refused
// before anything is made; a file that only looks like a copy (made without a ledger) is made,
// with a warning.
TEST(Upload, ACopyTheStudioIssuedIsNeverTheSourceOfAnother) {
    studio s;
    auto c = s.client();
    const std::string book = zor::testing::make_text_book(6);
    auto issued = c.Post("/api/watermark", form_with_file("book.pdf", book, {{"buyer", "Alice First"}}));
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->status, 200) << issued->body;
    EXPECT_FALSE(body_json(issued).contains("warning"));
    const std::string copy = c.Get(body_json(issued)["download"].get<std::string>())->body;
    // Taken from the ledger instead of the clock, so the expected refusal cannot differ when the
    // test runs across midnight.
    const std::string date = body_json(c.Get("/api/ledger"))["copies"][0]["issued"];
    const std::string refusal = "이 파일은 " + date + "에 Alice First에게 발급된 사본입니다: 원본을 선택하세요";
    const auto files = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    // Counted after the first job, which has stored files of its own. The two refusals must leave
    // both numbers unchanged.
    const auto uploads = files(s.uploads()), outputs = files(s.outputs());

    // Uses another file name and another buyer, so the copy can be recognised only by what is in
    // the file.
    auto again = c.Post("/api/watermark", form_with_file("mine.pdf", copy, {{"buyer", "Bob Second"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 422);
    EXPECT_EQ(body_json(again)["detail"], refusal);
    auto batch = c.Post("/api/batch", form_with_file("mine.pdf", copy, {{"buyers", "buyer,order\nBob Second,B-1\n"}}));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->status, 422);
    EXPECT_EQ(body_json(batch)["detail"], refusal);
    // Still the one entry for Alice First: a refused job or batch records no copy.
    EXPECT_EQ(body_json(c.Get("/api/ledger"))["copies"].size(), 1u);
    EXPECT_EQ(files(s.uploads()), uploads);
    EXPECT_EQ(files(s.outputs()), outputs);

    write_file(s.dir.path() / "book.pdf", book);
    engine::job_request plain;
    plain.source = (s.dir.path() / "book.pdf").string();
    plain.output = (s.dir.path() / "plain.pdf").string();
    // Calls the engine directly, not through the studio, so this studio's ledger has no entry for
    // the result. With no buyer or date to name, the answer is a warning and the job goes ahead.
    engine::run_job(plain, engine::CLI_POLICY);
    const std::string warning = "경고: 이 파일은 이미 워터마크를 넣은 사본으로 보입니다. 원본을 골랐는지 확인하세요.";
    auto warned = c.Post("/api/watermark", form_with_file("plain.pdf", read_file(s.dir.path() / "plain.pdf")));
    ASSERT_TRUE(warned);
    ASSERT_EQ(warned->status, 200) << warned->body;
    EXPECT_EQ(body_json(warned)["warning"], warning);
    auto warned_batch = c.Post("/api/batch", form_with_file("plain.pdf", read_file(s.dir.path() / "plain.pdf"),
                                                            {{"buyers", "buyer,order\nBob Second,B-1\n"}}));
    ASSERT_TRUE(warned_batch);
    ASSERT_EQ(warned_batch->status, 202) << warned_batch->body;
    EXPECT_EQ(body_json(warned_batch)["warning"], warning);
    // The 202 only says that the batch has started. Its result is known once it has finished, and
    // the list's single buyer gives a count of 1.
    EXPECT_EQ(finished_batch(c, body_json(warned_batch)["batch"])["done"], 1);
}

// The three source pages become five with the legal pages, so /5 is the last page and /6 is the
// first one missing. The 20-digit page number does not fit in 64 bits and must still get the
// ordinary 404. "first" is not a number, so it matches no route and gets the other message.
TEST(Preview, PagesOfAProducedFile) {
    studio s;
    auto c = s.client();
    auto r = c.Post("/api/watermark", form_with_file("book.pdf", make_pdf(3)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string stored = body_json(r)["download"].get<std::string>().substr(14);
    write_file(s.dir.path() / "data" / "outside.pdf", make_pdf(1));
    struct Case {
        std::string path;
        int status;
        const char* detail;
    } cases[] = {
        {"/api/preview/" + stored + "/1", 200, nullptr},
        {"/api/preview/" + stored + "/2", 200, nullptr},
        {"/api/preview/" + stored + "/5", 200, nullptr},
        {"/api/preview/" + stored + "/6", 404, "페이지를 찾을 수 없습니다."},
        {"/api/preview/" + stored + "/0", 404, "페이지를 찾을 수 없습니다."},
        {"/api/preview/" + stored + "/99999999999999999999", 404, "페이지를 찾을 수 없습니다."},
        {"/api/preview/missing.pdf/1", 404, "파일을 찾을 수 없습니다."},
        {"/api/preview/..%2Foutside.pdf/1", 404, "Not Found"},
        {"/api/preview/../outside.pdf/1", 404, "Not Found"},  // a name is one path segment
        {"/api/preview/" + stored + "/first", 404, "Not Found"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto p = c.Get(k.path);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, k.status);
        if (k.status == 200) {
            EXPECT_EQ(p->get_header_value("Content-Type"), "image/png");
            // Stops the row if the signature is wrong, since png_size reads fixed offsets without
            // checking what it was given.
            ASSERT_EQ(p->body.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
            // An A4 page drawn with its longer side at the preview limit.
            auto [w, h] = png_size(p->body);
            EXPECT_EQ(h, 1200);
            // A4 is 595 by 842 points, so a height of 1200 gives a width of about 848. The margin
            // of 2 allows for rounding to whole pixels.
            EXPECT_NEAR(w, 1200.0 * 595 / 842, 2);
        } else {
            EXPECT_EQ(body_json(p), json({{"detail", k.detail}}));
        }
    }
}

// A long job must not hold up the page: the launcher's and the start tool's readiness probes
// would judge a busy studio dead.
TEST(Upload, PageAnsweredWhileALongJobRuns) {
    // A document large enough to keep the engine busy while the probes below are answered.
    const fs::path manual = "/usr/share/R/doc/manual/fullrefman.pdf";
    if (!fs::exists(manual)) GTEST_SKIP() << "r-doc-pdf is not installed";
    studio s;
    const std::string source = read_file(manual);
    // Posts from another thread with its own client. The future is declared after the studio, so
    // if an assertion ends the test early, its destructor waits for the request before the studio
    // is destroyed. A request with no answer becomes -1, which fails the last check.
    auto job = std::async(std::launch::async, [&] {
        auto c = s.client();
        auto r = c.Post("/api/watermark", form_with_file("fullrefman.pdf", source));
        return r ? r->status : -1;
    });
    // The stored upload appears once the body is in and the engine starts.
    bool started = false;
    // Looks every 5 ms, up to 6000 times, so it gives up after roughly 30 seconds.
    for (int i = 0; i < 6000 && !started; ++i) {
        for (const auto& e : fs::directory_iterator(s.uploads()))
            started = started || e.path().filename().string().ends_with("_fullrefman.pdf");
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    struct Probe {
        const char* path;
        int status;
    } probes[] = {{"/", 200}, {"/favicon.png", 200}, {"/api/download/missing.pdf", 404}};
    for (const auto& p : probes) {
        SCOPED_TRACE(p.path);
        // A new client for each probe, so each uses its own connection and none shares the one the
        // job is waiting on.
        auto c = s.client();
        auto r = c.Get(p.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status);
    }
    // A wait of zero only asks whether the job has ended. This must come after the probes: a job
    // still running now was running during all of them.
    EXPECT_EQ(job.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the job ended before the probes were answered; the document is too small to show anything";
    EXPECT_EQ(job.get(), 200);
}

// A file the engine cannot take is named as the user named it, in Korean, never by its stored path.
TEST(Upload, FailuresNameTheUsersFileInKorean) {
    studio s;
    auto c = s.client();
    write_file(s.dir.path() / "plain.pdf", make_pdf(1));
    // Sets a user password, so the file cannot be opened without it; an owner password alone would
    // only restrict its use.
    ASSERT_EQ(zor::testing::run({"qpdf", "--encrypt", "user", "owner", "256", "--", (s.dir.path() / "plain.pdf").string(),
                                 (s.dir.path() / "locked.pdf").string()})
                  .status,
              0);
    struct Case {
        const char* name;
        // Must be at least 100 bytes long, or the size check would answer 400 before the engine
        // sees the file. The 400 bytes of text are enough for that.
        std::string bytes;
        std::string detail;
    } cases[] = {
        {"text renamed.pdf", std::string(400, 'x'), "처리 실패: PDF를 열 수 없습니다: text renamed.pdf (PDF가 아니거나, PDF의 내용이 남아 있지 않은 파일입니다)"},
        {"잠긴 책.pdf", read_file(s.dir.path() / "locked.pdf"),
         "처리 실패: 암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: 잠긴 책.pdf"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.Post("/api/watermark", form_with_file(k.name, k.bytes));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500);
        // The expected names keep their spaces, whereas stored names have underscores, so an
        // answer built from the stored name would fail here.
        EXPECT_EQ(body_json(r)["detail"], k.detail);
    }
}

// A single copy is offered under a name with its order, and a download only under a safe name
// of its own kind.
TEST(Download, OfferedUnderTheNameThePageAsksForWhenItIsSafe) {
    studio s;
    auto c = s.client();
    auto r = c.Post("/api/watermark", form_with_file("R intro.pdf", make_pdf(1), {{"order", "ORD/7 1"}, {"buyer", "Kim"}}));
    ASSERT_TRUE(r && r->status == 200);
    const json j = body_json(r);
    EXPECT_EQ(j["filename"], "R_intro_ZOR_watermarked.pdf");
    // The slash and the space in "ORD/7 1" each become an underscore. Only save_as carries the
    // order; filename stays as it would be without one.
    EXPECT_EQ(j["save_as"], "R_intro_ORD_7_1_ZOR_watermarked.pdf");
    auto plain = c.Post("/api/watermark", form_with_file("R intro.pdf", make_pdf(1), {{"no_print", "on"}, {"no_copy", "true"}}));
    EXPECT_EQ(body_json(plain)["save_as"], "R_intro_ZOR_watermarked.pdf");
    // "인쇄 금지" and "복사 금지" on the page: the copy says what it forbids, and forbids it.
    EXPECT_EQ(body_json(plain)["restrictions"], json::array({"print", "copy"}));
    // Saved to disk because qpdf reads the permissions from a file. They are checked in the PDF
    // itself and not only in the answer.
    write_file(s.dir.path() / "restricted.pdf", c.Get(body_json(plain)["download"].get<std::string>())->body);
    const std::string shown = zor::testing::run({"qpdf", "--show-encryption", (s.dir.path() / "restricted.pdf").string()}).out;
    EXPECT_NE(shown.find("print low resolution: not allowed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
    const std::string download = j["download"];
    struct Case {
        std::string as;
        std::string disposition;
    } cases[] = {
        {"R_intro_ORD_7_1_ZOR_watermarked.pdf", "attachment; filename=\"R_intro_ORD_7_1_ZOR_watermarked.pdf\""},
        {"강의_1.PDF", "attachment; filename*=UTF-8''%EA%B0%95%EC%9D%98_1.PDF"},
        {"", "attachment; filename=\"R_intro_ZOR_watermarked.pdf\""},
        {"../x.pdf", "attachment; filename=\"R_intro_ZOR_watermarked.pdf\""},
        {"x.exe", "attachment; filename=\"R_intro_ZOR_watermarked.pdf\""},
        {"x\u202Efdp.pdf", "attachment; filename=\"R_intro_ZOR_watermarked.pdf\""},
        {".pdf", "attachment; filename=\"R_intro_ZOR_watermarked.pdf\""},
    };
    // A name that is not accepted is no error: the file is still sent with 200, under the stored
    // name without its job id. The refused names are an empty one, one with a folder part, one
    // with another extension, one with a character that reverses the text direction, and a bare
    // extension. An upper-case .PDF is accepted and kept.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.as);
        auto got = c.Get(download + "?as=" + httplib::detail::encode_query_param(k.as));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200);
        // The client library decodes header values.
        EXPECT_EQ(got->get_header_value("Content-Disposition"), httplib::detail::decode_url(k.disposition, false));
    }
}

}  // namespace
}  // namespace zor::web
