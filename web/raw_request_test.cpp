// Requests answered from bytes in memory, by the path a connection takes.
#include "raw_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;
using zor::testing::write_file;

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

}  // namespace
}  // namespace zor::web
