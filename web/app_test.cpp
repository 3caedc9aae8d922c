// The service answers only requests addressed to it on this machine, by routes and methods it knows.
#include "app.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "serving_test_support.h"

namespace zor::web {
namespace {

using json = nlohmann::json;

// Every path in the table is a known route asked with a method it does not take, so the test pins
// both the 405 and the exact JSON body, with no further members.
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
        // All methods but GET carry a one-byte body, so the refusal is also tested on requests
        // that have content to read.
        if (std::string(k.method) != "GET") req.body = "x";
        auto r = c.send(req);
        // An httplib result is empty when no answer came; stopping here keeps the next lines from
        // dereferencing it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 405);
        EXPECT_EQ(body_json(r), json({{"detail", "Method Not Allowed"}}));
    }
}

// Requests are spelled out as raw bytes because the Host and Origin lines are what is tested,
// wrong and missing ones among them. A 403 means those checks refused the request; a 422 means it
// passed them and failed only on its text/plain body.
TEST(WebService, OnlyThisMachinesOwnPagesAreServed) {
    studio s;
    // The port is part of an accepted Host: the right address with port 1, or localhost with no
    // port, must get 403.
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
            // The size is checked before j["detail"], since that lookup would itself add a missing
            // key to the object.
            json j = json_of(answer);
            ASSERT_TRUE(j.is_object()) << answer;
            EXPECT_EQ(j.size(), 1u);
            EXPECT_TRUE(j["detail"].is_string());
        }
    }
}

}  // namespace
}  // namespace zor::web
