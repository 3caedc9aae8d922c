#include "raw_request.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zor::web {

namespace {

// A connection held in memory: reads take the request's bytes in turn, writes are collected.
class memory_stream final : public httplib::Stream {
public:
    explicit memory_stream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, request_.size() - offset_);
        std::memcpy(ptr, request_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string& answer() { return answer_; }

private:
    std::string_view request_;
    size_t offset_ = 0;
    std::string answer_;
};

}  // namespace

// Answers one request read from `connection`. The framework stops writing a body from a
// content provider as soon as it has no listening socket (it takes that for shutting down),
// so for the length of the call the server is marked as listening on a descriptor no file
// can have.
void request_server::answer_one(httplib::Stream& connection) {
    socket_t listening = svr_sock_.exchange(std::numeric_limits<socket_t>::max());
    bool closed = false;
    process_request(connection, true, closed, nullptr);
    svr_sock_ = listening;
}

std::string request_server::answer_from_memory(std::string_view bytes) {
    memory_stream connection(bytes);
    answer_one(connection);
    return std::move(connection.answer());
}

}  // namespace zor::web
