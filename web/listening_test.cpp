// How the service holds its port: bound again at once after a studio that still had a client
// connected has ended, and never shared with another listener.
#include "app.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One service on the given port, serving on a thread of its own until it is destroyed.
class serving {
public:
    serving(const fs::path& dir, int port) {
        fs::create_directories(dir / "res" / "static");
        zor::testing::write_file(dir / "res" / "static" / "index.html", "<!doctype html><title>studio</title>");
        fs::create_directories(dir / "data");
        service_ = std::make_unique<app>(locate((dir / "res").string(), (dir / "data").string(), dir / "bundle"));
        thread_ = std::thread([this, port] {
            try {
                service_->serve("127.0.0.1", port);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            done_ = true;
        });
        for (int i = 0; i < 500 && !service_->is_running() && !done_; ++i) std::this_thread::sleep_for(10ms);
    }
    ~serving() {
        service_->stop();
        thread_.join();
    }
    bool running() const { return service_->is_running(); }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<app> service_;
    std::thread thread_;
    std::atomic<bool> done_ = false;
    std::string error_;
};

// Sends one request on a connection of its own and reads the answer, leaving the connection open
// as a browser does.
int connected_client(int port) {
    int fd = zor::testing::connect_loopback(port);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    return fd;
}

TEST(Listening, ThePortIsBoundAgainRightAfterAStudioWithAClientEnded) {
    zor::testing::temp_dir dir;
    const int port = zor::testing::free_port();
    int client = -1;
    {
        serving first(dir / "first", port);
        ASSERT_TRUE(first.running()) << first.error();
        client = connected_client(port);
    }
    serving second(dir / "second", port);
    EXPECT_TRUE(second.running()) << second.error();
    EXPECT_EQ(second.error(), "");
    ::close(client);
}

TEST(Listening, NoOtherListenerSharesThePort) {
    zor::testing::temp_dir dir;
    const int port = zor::testing::free_port();
    serving studio(dir.path(), port);
    ASSERT_TRUE(studio.running()) << studio.error();
    // Another program that asks to share the port, as SO_REUSEPORT does, is refused.
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int err = errno;
    EXPECT_FALSE(bound) << "a second listener could bind the studio's port";
    if (!bound) {
        EXPECT_EQ(err, EADDRINUSE);
    }
    ::close(other);
}

}  // namespace
}  // namespace zor::web
