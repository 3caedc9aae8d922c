// The web service driven over real HTTP on a free loopback port, with the real engine behind it.
#include "app.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "job.h"
#include "names.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::make_pdf;
using zor::testing::read_file;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string INDEX_HTML = "<!doctype html><meta charset=\"utf-8\"><title>스튜디오</title>";
const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image";

// A studio serving a throwaway resource folder and data folder.
class studio {
public:
    studio() {
        fs::create_directories(dir.path() / "res" / "static" / "assets");
        fs::create_directories(dir.path() / "data");
        write_file(dir.path() / "res" / "static" / "index.html", INDEX_HTML);
        write_file(dir.path() / "res" / "static" / "assets" / "favicon.png", PNG_BYTES);
        write_file(dir.path() / "res" / "secret.txt", "outside the static folder");
        service = std::make_unique<app>(
            locate((dir.path() / "res").string(), (dir.path() / "data").string(), dir.path() / "bundle"));
        port = zor::testing::free_port();
        server = std::thread([this] {
            try {
                service->serve("127.0.0.1", port);
            } catch (const std::exception& e) {
                serve_error = e.what();
            }
        });
        for (int i = 0; i < 500 && !service->is_running() && serve_error.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(service->is_running()) << serve_error;
    }
    ~studio() {
        service->stop();
        server.join();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(600, 0);
        c.set_write_timeout(60, 0);
        return c;
    }
    fs::path static_dir() const { return dir.path() / "res" / "static"; }
    fs::path uploads() const { return dir.path() / "data" / "uploads"; }
    fs::path outputs() const { return dir.path() / "data" / "outputs"; }

    temp_dir dir;
    std::unique_ptr<app> service;
    int port = 0;
    std::thread server;
    std::string serve_error;
};

httplib::MultipartFormDataItems form_with_file(const std::string& filename, const std::string& bytes,
                                               std::vector<std::pair<std::string, std::string>> fields = {}) {
    httplib::MultipartFormDataItems items;
    for (auto& [k, v] : fields) items.push_back({k, v, "", ""});
    items.push_back({"file", bytes, filename, "application/pdf"});
    return items;
}

json body_json(const httplib::Result& r) { return json::parse(r->body); }

// Sends raw bytes on a fresh connection and returns everything read until the server closes it or
// `seconds` pass. Lets a test speak HTTP that a client library would not send.
std::string raw_exchange(int port, const std::string& bytes, int seconds = 20) {
    int fd = zor::testing::connect_loopback(port);
    if (fd < 0) return "";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
        // One complete answer with a JSON body is all these tests wait for.
        auto head_end = answer.find("\r\n\r\n");
        if (head_end != std::string::npos && answer.find('}', head_end) != std::string::npos) break;
    }
    close(fd);
    return answer;
}

int status_of(const std::string& raw) { return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0; }
json json_of(const std::string& raw) {
    auto head_end = raw.find("\r\n\r\n");
    return head_end == std::string::npos ? json() : json::parse(raw.substr(head_end + 4), nullptr, false);
}

TEST(WebPage, IndexFaviconAndStaticFolder) {
    studio s;
    auto c = s.client();
    struct Case {
        const char* path;
        int status;
        const char* content_type;  // prefix
        std::string body;          // exact when not empty
        const char* detail;        // when the answer is a refusal
    } cases[] = {
        {"/", 200, "text/html", INDEX_HTML, nullptr},
        {"/favicon.png", 200, "image/png", PNG_BYTES, nullptr},
        {"/static/index.html", 200, "text/html", INDEX_HTML, nullptr},
        {"/static/assets/favicon.png", 200, "image/png", PNG_BYTES, nullptr},
        {"/static/assets/%66avicon.png", 200, "image/png", PNG_BYTES, nullptr},
        {"/static/../secret.txt", 404, "application/json", "", "Not Found"},
        {"/static/%2e%2e/secret.txt", 404, "application/json", "", "Not Found"},
        {"/static/..%2fsecret.txt", 404, "application/json", "", "Not Found"},
        {"/static/%2E%2E%2Fsecret.txt", 404, "application/json", "", "Not Found"},
        {"/static/assets/..%2F..%2Fsecret.txt", 404, "application/json", "", "Not Found"},
        {"/static/%2Fetc%2Fpasswd", 404, "application/json", "", "Not Found"},
        {"/static/outside-link", 404, "application/json", "", "Not Found"},
        {"/static/assets", 404, "application/json", "", "Not Found"},
        {"/static/", 404, "application/json", "", "Not Found"},
        {"/static/missing.css", 404, "application/json", "", "Not Found"},
        {"/nothing-here", 404, "application/json", "", "Not Found"},
        {"/api/download/", 404, "application/json", "", "Not Found"},
    };
    fs::create_symlink(s.dir.path() / "res" / "secret.txt", s.static_dir() / "outside-link");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.Get(k.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(k.content_type, 0), 0u) << r->get_header_value("Content-Type");
        if (!k.body.empty()) {
            EXPECT_EQ(r->body, k.body);
        }
        if (k.detail) {
            EXPECT_EQ(body_json(r), json({{"detail", k.detail}}));
        }
        EXPECT_EQ(r->body.find("outside the static folder"), std::string::npos);
    }
}

TEST(WebPage, ReadFromDiskOnEveryRequest) {
    studio s;
    auto c = s.client();
    write_file(s.static_dir() / "index.html", "<p>new page</p>");
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "<p>new page</p>");

    fs::remove(s.static_dir() / "index.html");
    fs::remove(s.static_dir() / "assets" / "favicon.png");
    r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "<h1>ZOR Watermark Studio</h1><p>static/index.html missing</p>");
    r = c.Get("/favicon.png");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r), json({{"detail", "Not Found"}}));
}

TEST(WebService, WrongMethodsAnswer405WithDetail) {
    studio s;
    auto c = s.client();
    struct Case {
        const char* method;
        const char* path;
    } cases[] = {{"POST", "/"}, {"GET", "/api/watermark"}, {"DELETE", "/api/download/x.pdf"},
                 {"PUT", "/favicon.png"}, {"POST", "/static/index.html"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        if (std::string(k.method) != "GET") req.body = "x";
        auto r = c.send(req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 405);
        EXPECT_EQ(body_json(r), json({{"detail", "Method Not Allowed"}}));
    }
}

TEST(WebService, OnlyThisMachinesOwnPagesAreServed) {
    studio s;
    const std::string p = std::to_string(s.port);
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"own host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n", 200},
        {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\nConnection: close\r\n\r\n", 200},
        {"rebound name", "GET / HTTP/1.1\r\nHost: evil.example:" + p + "\r\nConnection: close\r\n\r\n", 403},
        {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n", 403},
        {"no port", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 403},
        {"no host", "GET / HTTP/1.0\r\n\r\n", 403},
        {"download by rebound name",
         "GET /api/download/x.pdf HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 403},
        {"cross-site post",
         "POST /api/watermark HTTP/1.1\r\nHost: 127.0.0.1:" + p +
             "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
         403},
        {"post from the page's own origin reaches the form checks",
         "POST /api/watermark HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
             "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
         422},
        {"post without origin reaches the form checks",
         "POST /api/watermark HTTP/1.1\r\nHost: localhost:" + p +
             "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
         422},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string answer = raw_exchange(s.port, k.request);
        EXPECT_EQ(status_of(answer), k.status) << answer;
        if (k.status == 403) {
            json j = json_of(answer);
            ASSERT_TRUE(j.is_object()) << answer;
            EXPECT_EQ(j.size(), 1u);
            EXPECT_TRUE(j["detail"].is_string());
        }
    }
}

TEST(Upload, OversizedBodyRefusedEarly) {
    studio s;
    const std::string boundary = "zorboundary";
    auto head = [&](const std::string& length_header) {
        return "POST /api/watermark HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
               "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n" + length_header + "\r\n\r\n";
    };
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    std::string chunked = head("Transfer-Encoding: chunked") +
                          chunk("--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
                                "Content-Type: application/pdf\r\n\r\n");
    const std::string mib(1 << 20, 'x');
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
        EXPECT_EQ(json_of(answer), json({{"detail", "파일 크기 제한: 80MB"}}));
        EXPECT_TRUE(fs::is_empty(s.uploads()));
    }
}

TEST(Upload, RefusalsInOrder) {
    studio s;
    auto c = s.client();
    const std::string pdf = make_pdf(1);
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems form;
        int status;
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
        ASSERT_EQ(j.size(), 1u) << r->body;
        if (k.detail) EXPECT_EQ(j["detail"], k.detail);
        else EXPECT_EQ(j["detail"].get<std::string>().rfind("처리 실패: ", 0), 0u) << r->body;
    }
    // Only the upload that reached the engine is stored; refused ones leave nothing behind.
    std::vector<std::string> stored;
    for (const auto& e : fs::directory_iterator(s.uploads())) stored.push_back(e.path().filename().string());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].size(), 12u + 1 + 5);
    EXPECT_EQ(stored[0].substr(12), "_a.pdf");
    EXPECT_TRUE(fs::is_empty(s.outputs()));
}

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
        EXPECT_EQ(body_json(r)["detail"].get<std::string>().rfind(k.detail_prefix, 0), 0u) << r->body;
    }
}

TEST(Upload, LongTextFieldsArriveWhole) {
    studio s;
    auto c = s.client();
    std::string mark;
    for (int i = 0; i < 40000; ++i) mark += "가";  // 120 KB, read in many chunks
    auto r = c.Post("/api/watermark", form_with_file("a.pdf", make_pdf(1), {{"text", mark}, {"no_legal", "1"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_EQ(body_json(r)["mark"], mark);
}

TEST(Download, NamesAndRefusals) {
    studio s;
    auto c = s.client();
    write_file(s.outputs() / "0123456789ab_My_Book_ZOR_watermarked.pdf", "%PDF-one");
    write_file(s.outputs() / "nounderscore.pdf", "%PDF-two");
    write_file(s.outputs() / "0123456789ab_계약서_ZOR_watermarked.pdf", "%PDF-three");
    fs::create_directories(s.outputs() / "0123456789ab_folder.pdf");
    write_file(s.dir.path() / "data" / "outside.pdf", "%PDF-outside");
    struct Case {
        const char* path;
        int status;
        const char* body;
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
            EXPECT_NE(raw.find("\r\nContent-Disposition: " + std::string(k.disposition) + "\r\n"), std::string::npos)
                << raw.substr(0, raw.find("\r\n\r\n"));
        } else {
            EXPECT_EQ(body_json(r), json({{"detail", k.body ? k.body : "파일을 찾을 수 없습니다."}}));
        }
    }
}

// Reads width and height from a PNG's IHDR chunk.
std::pair<int, int> png_size(const std::string& png) {
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST(Upload, WatermarksAndOffersTheResult) {
    studio s;
    auto c = s.client();
    struct Case {
        const char* name;
        std::string client_filename;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string filename;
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
        EXPECT_LT(r->body.find("\"pages\""), r->body.find("\"legal_pages\""));
        EXPECT_LT(r->body.find("\"legal_pages\""), r->body.find("\"download\""));
        EXPECT_LT(r->body.find("\"download\""), r->body.find("\"filename\""));
        EXPECT_LT(r->body.find("\"filename\""), r->body.find("\"mark\""));
        EXPECT_LT(r->body.find("\"mark\""), r->body.find("\"copy_id\""));
        EXPECT_EQ(j.size(), 7u);
        EXPECT_EQ(j["copy_id"].get<std::string>().size(), 16u);
        EXPECT_EQ(j["ok"], true);
        EXPECT_EQ(j["pages"], k.legal_pages.empty() ? 3 : 5);
        EXPECT_EQ(j["legal_pages"], json(k.legal_pages));
        EXPECT_EQ(j["filename"], k.filename);
        EXPECT_EQ(j["mark"], k.mark);
        const std::string download = j["download"];
        ASSERT_EQ(download.rfind("/api/download/", 0), 0u);
        const std::string stored = download.substr(14);
        const std::string job = stored.substr(0, 12);
        EXPECT_EQ(stored, job + "_" + k.filename);
        EXPECT_TRUE(fs::is_regular_file(s.outputs() / stored));
        EXPECT_TRUE(fs::is_regular_file(s.uploads() / (job + "_" + safe_name(k.client_filename))));

        auto d = c.Get(download);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, 200);
        EXPECT_EQ(d->body.rfind("%PDF-", 0), 0u);
        EXPECT_EQ(d->body, read_file(s.outputs() / stored));
        if (k.on_legal_page.empty() && k.off_legal_page.empty()) continue;
        auto text = zor::testing::run({"pdftotext", "-layout", "-f", "2", "-l", "2", (s.outputs() / stored).string(), "-"});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const auto& words : k.on_legal_page) EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;
        for (const auto& words : k.off_legal_page) EXPECT_EQ(text.out.find(words), std::string::npos) << words << "\n" << text.out;
    }
}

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
            ASSERT_EQ(p->body.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
            // An A4 page drawn with its longer side at the preview limit.
            auto [w, h] = png_size(p->body);
            EXPECT_EQ(h, 1200);
            EXPECT_NEAR(w, 1200.0 * 595 / 842, 2);
        } else {
            EXPECT_EQ(body_json(p), json({{"detail", k.detail}}));
        }
    }
}

// A long job must not hold up the page: the launcher's and the start tool's readiness probes
// would judge a busy studio dead.
TEST(Upload, PageAnsweredWhileALongJobRuns) {
    const fs::path manual = "/usr/share/R/doc/manual/fullrefman.pdf";
    if (!fs::exists(manual)) GTEST_SKIP() << "r-doc-pdf is not installed";
    studio s;
    const std::string source = read_file(manual);
    auto job = std::async(std::launch::async, [&] {
        auto c = s.client();
        auto r = c.Post("/api/watermark", form_with_file("fullrefman.pdf", source));
        return r ? r->status : -1;
    });
    // The stored upload appears once the body is in and the engine starts.
    bool started = false;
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
        auto c = s.client();
        auto r = c.Get(p.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status);
    }
    EXPECT_EQ(job.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the job ended before the probes were answered; the document is too small to show anything";
    EXPECT_EQ(job.get(), 200);
}

// Requests given as bytes are answered as over a connection, the Host check expecting the port
// named, and a stored file's body is sent whole (the framework writes provider bodies only while
// it believes itself listening).
TEST(RawRequests, AnsweredFromBytesWithoutASocket) {
    temp_dir dir;
    fs::create_directories(dir.path() / "res" / "static");
    write_file(dir.path() / "res" / "static" / "index.html", INDEX_HTML);
    app service(locate((dir.path() / "res").string(), (dir.path() / "data").string(), dir.path() / "bundle"));
    write_file(service.paths().outputs / "0123456789ab_a_ZOR_watermarked.pdf", "%PDF-1.4 stored output");
    struct Case {
        std::string request;
        std::string status_line;
        std::string body_end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n", "HTTP/1.1 200 OK", INDEX_HTML},
        {"GET / HTTP/1.1\r\nHost: localhost:4322\r\n\r\n", "HTTP/1.1 403 Forbidden", "}"},
        {"GET /api/download/0123456789ab_a_ZOR_watermarked.pdf HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n",
         "HTTP/1.1 200 OK", "\r\n\r\n%PDF-1.4 stored output"},
        {"GET /api/download/0123456789ab_a_ZOR_watermarked.pdf HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
         "Range: bytes=9-14\r\n\r\n",
         "HTTP/1.1 206 Partial Content", "\r\n\r\nstored"},
        {"POST /api/watermark HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 422 Unprocessable Entity", "}"},
        {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request", "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string answer = service.answer_raw_request(c.request, 4321);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line);
        EXPECT_TRUE(answer.ends_with(c.body_end)) << answer;
    }
}

// The progress of a batch, asked for until it has ended (or a minute has passed).
json finished_batch(httplib::Client& c, const std::string& id) {
    json progress;
    for (int i = 0; i < 600; ++i) {
        auto r = c.Get("/api/batch/" + id);
        if (!r || r->status != 200) return json();
        progress = json::parse(r->body);
        if (progress["finished"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return progress;
}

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

// The ledger's views: a copy the page issued is listed, exported and named back from a leaked
// file; the suspect is not kept.
TEST(LedgerViews, CopiesThePageIssuesAreListedExportedAndIdentified) {
    studio s;
    auto c = s.client();
    auto empty = c.Get("/api/ledger");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, R"({"copies":[]})");
    auto empty_csv = c.Get("/api/ledger.csv");
    ASSERT_TRUE(empty_csv);
    EXPECT_TRUE(empty_csv->body.starts_with("\xEF\xBB\xBF\"copy_id\",")) << empty_csv->body;

    const std::string book = zor::testing::make_text_book(12);
    auto issued = c.Post("/api/watermark", form_with_file("강의.pdf", book, {{"buyer", "김민지 (minji@example.com)"}, {"order", "=ORD-1"}}));
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->status, 200) << issued->body;
    const std::string id = body_json(issued)["copy_id"];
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
    EXPECT_NE(csv->body.find("\"'=ORD-1\""), std::string::npos) << csv->body;

    // The copy without its legal pages, as a leaker would cut it.
    const fs::path copy = s.outputs() / download.substr(14), leaked = s.dir.path() / "leaked.pdf";
    ASSERT_EQ(zor::testing::run({"qpdf", copy.string(), "--pages", copy.string(), "1,3-13", "--", leaked.string()}).status, 0);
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
    EXPECT_EQ(body_json(master)["identified"], false);
    EXPECT_EQ(body_json(master)["evidence"]["pages_matched"], 12);

    // The copy's pages replaced by the master's, its document ID, Info and XMP kept: not named,
    // the copy they name shown as unproven.
    write_file(s.dir.path() / "master.pdf", book);
    const fs::path unmarked = s.dir.path() / "unmarked.pdf";
    ASSERT_EQ(zor::testing::run({"qpdf", copy.string(), "--pages", (s.dir.path() / "master.pdf").string(), "1-z", "--",
                                 unmarked.string()})
                  .status,
              0);
    auto unproven = c.Post("/api/identify", form_with_file("unmarked.pdf", read_file(unmarked)));
    ASSERT_TRUE(unproven);
    j = body_json(unproven);
    EXPECT_EQ(j["identified"], false);
    ASSERT_EQ(j["evidence"]["unproven_copies"].size(), 1u) << unproven->body;
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["copy_id"], id);
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["buyer"], "김민지 (minji@example.com)");
    EXPECT_EQ(j["evidence"]["unproven_copies"][0]["layers"]["document_id"], true);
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
    const std::string date = body_json(c.Get("/api/ledger"))["copies"][0]["issued"];
    const std::string refusal = "이 파일은 " + date + "에 Alice First에게 발급된 사본입니다: 원본을 선택하세요";
    const auto files = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    const auto uploads = files(s.uploads()), outputs = files(s.outputs());

    auto again = c.Post("/api/watermark", form_with_file("mine.pdf", copy, {{"buyer", "Bob Second"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 422);
    EXPECT_EQ(body_json(again)["detail"], refusal);
    auto batch = c.Post("/api/batch", form_with_file("mine.pdf", copy, {{"buyers", "buyer,order\nBob Second,B-1\n"}}));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->status, 422);
    EXPECT_EQ(body_json(batch)["detail"], refusal);
    EXPECT_EQ(body_json(c.Get("/api/ledger"))["copies"].size(), 1u);
    EXPECT_EQ(files(s.uploads()), uploads);
    EXPECT_EQ(files(s.outputs()), outputs);

    write_file(s.dir.path() / "book.pdf", book);
    engine::job_request plain;
    plain.source = (s.dir.path() / "book.pdf").string();
    plain.output = (s.dir.path() / "plain.pdf").string();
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
    EXPECT_EQ(finished_batch(c, body_json(warned_batch)["batch"])["done"], 1);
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

    ASSERT_EQ(c.Post("/api/watermark", form_with_file("a.pdf", book))->status, 200);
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
        const std::string foreign = raw_exchange(s.port, std::string("GET ") + path + " HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n");
        EXPECT_EQ(status_of(foreign), 403) << foreign;
    }
    const std::string cross = raw_exchange(
        s.port, "POST /api/identify HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                    "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(status_of(cross), 403) << cross;
}

}  // namespace
}  // namespace zor::web
