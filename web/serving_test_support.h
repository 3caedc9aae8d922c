// For the web service's tests: a studio served over real HTTP on a free loopback port, with the
// real engine behind it, and requests spoken as raw bytes where a client library would not.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "test_support.h"

namespace zor::web {

inline const std::string INDEX_HTML = "<!doctype html><meta charset=\"utf-8\"><title>스튜디오</title>";
inline const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image";

// A studio serving a throwaway resource folder and data folder.
class studio {
public:
    studio() {
        std::filesystem::create_directories(dir.path() / "res" / "static" / "assets");
        std::filesystem::create_directories(dir.path() / "data");
        zor::testing::write_file(dir.path() / "res" / "static" / "index.html", INDEX_HTML);
        zor::testing::write_file(dir.path() / "res" / "static" / "assets" / "favicon.png", PNG_BYTES);
        zor::testing::write_file(dir.path() / "res" / "secret.txt", "outside the static folder");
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
    std::filesystem::path static_dir() const { return dir.path() / "res" / "static"; }
    std::filesystem::path uploads() const { return dir.path() / "data" / "uploads"; }
    std::filesystem::path outputs() const { return dir.path() / "data" / "outputs"; }

    zor::testing::temp_dir dir;
    std::unique_ptr<app> service;
    int port = 0;
    std::thread server;
    std::string serve_error;
};

inline httplib::MultipartFormDataItems form_with_file(const std::string& filename, const std::string& bytes,
                                               std::vector<std::pair<std::string, std::string>> fields = {}) {
    httplib::MultipartFormDataItems items;
    for (auto& [k, v] : fields) items.push_back({k, v, "", ""});
    items.push_back({"file", bytes, filename, "application/pdf"});
    return items;
}

inline nlohmann::json body_json(const httplib::Result& r) { return nlohmann::json::parse(r->body); }

// Sends raw bytes on a fresh connection and returns everything read until the server closes it or
// `seconds` pass. Lets a test speak HTTP that a client library would not send.
inline std::string raw_exchange(int port, const std::string& bytes, int seconds = 20) {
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

inline int status_of(const std::string& raw) { return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0; }
inline nlohmann::json json_of(const std::string& raw) {
    auto head_end = raw.find("\r\n\r\n");
    return head_end == std::string::npos ? nlohmann::json()
                                         : nlohmann::json::parse(raw.substr(head_end + 4), nullptr, false);
}

// The progress of a batch, asked for until it has ended (or a minute has passed).
inline nlohmann::json finished_batch(httplib::Client& c, const std::string& id) {
    nlohmann::json progress;
    for (int i = 0; i < 600; ++i) {
        auto r = c.Get("/api/batch/" + id);
        if (!r || r->status != 200) return nlohmann::json();
        progress = nlohmann::json::parse(r->body);
        if (progress["finished"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return progress;
}

}  // namespace zor::web
