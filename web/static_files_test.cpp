// The browser page and its files, served from the static folder.
#include "static_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::write_file;

// Runs path rules through a real server, so routing and percent-decoding are covered along with
// static_file. "%66" decodes to "f" and must find the icon, while encoded dots and slashes must
// not climb to secret.txt, which does exist one level above the static folder. "/static/assets" is
// a folder and no regular file, and "/api/download/" misses its route because the pattern needs at
// least one character after the slash.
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
    // Made after the studio has created its folders and before the first request. The target is a
    // real file, so the 404 must come from the check on where the link leads, not from a dangling
    // link.
    fs::create_symlink(s.dir.path() / "res" / "secret.txt", s.static_dir() / "outside-link");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.Get(k.path);
        // Fatal, because the lines below dereference the response.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        // rfind from position 0 tests for a prefix, so "text/html" also matches a type with a
        // charset after it.
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(k.content_type, 0), 0u) << r->get_header_value("Content-Type");
        if (!k.body.empty()) {
            EXPECT_EQ(r->body, k.body);
        }
        if (k.detail) {
            EXPECT_EQ(body_json(r), json({{"detail", k.detail}}));
        }
        // Checked for every row, whatever its status: the text is the whole content of secret.txt,
        // so a leak shows even in the body of a refusal.
        EXPECT_EQ(r->body.find("outside the static folder"), std::string::npos);
    }
}

// The server is already running when the files change, so a copy cached at the start or after the
// first request would fail here.
TEST(WebPage, ReadFromDiskOnEveryRequest) {
    studio s;
    auto c = s.client();
    write_file(s.static_dir() / "index.html", "<p>new page</p>");
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "<p>new page</p>");

    // The page was served a moment ago and must now be gone without a restart. The two losses are
    // answered differently: 500 with fixed HTML for the page, 404 with JSON for the icon.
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

}  // namespace
}  // namespace zor::web
