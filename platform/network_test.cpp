// TCP connections and the processes listening on a port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform.h"

using namespace zor::platform;

namespace {

// A listening socket of this process on a kernel-chosen loopback port.
struct listener {
    int fd = -1;
    int port = 0;
    listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

TEST(Network, TcpConnectAndListeningPids) {
    listener l;
    ASSERT_GT(l.port, 0);
    EXPECT_TRUE(tcp_connect("127.0.0.1", l.port, std::chrono::milliseconds(350)));
    auto pids = listening_pids(l.port);
    ASSERT_TRUE(pids);
    EXPECT_EQ(*pids, std::vector<int>{current_pid()});
    // A port number that wraps around to the listening one names no process.
    for (int outside : {0, -1, 65536 + l.port}) EXPECT_FALSE(listening_pids(outside)) << outside;

    int port = l.port;
    l.close();
    EXPECT_FALSE(tcp_connect("127.0.0.1", port, std::chrono::milliseconds(350)));
    EXPECT_FALSE(listening_pids(port));
    EXPECT_FALSE(tcp_connect("127.0.0.1", 70000, std::chrono::milliseconds(350)));
}
