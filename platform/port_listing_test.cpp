// Reading the port listings of lsof and netstat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_listing.h"

using namespace zor::platform;

TEST(PortListing, LsofPids) {
    struct {
        const char* name;
        const char* output;
        std::vector<int> expected;
    } cases[] = {
        {"one per line", "1234\n5678\n", {1234, 5678}},
        {"each once", "1234\n1234\n77\n", {1234, 77}},
        {"nothing", "", {}},
        {"only digit fields count", "p123\n12a\n-5\n 42 \n", {42}},
        {"white space of any kind", "\t8\r\n9  10", {8, 9, 10}},
        {"too large for a PID", "99999999999999999999\n3\n", {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_lsof_pids(c.output), c.expected);
    }
}

TEST(PortListing, NetstatListeningPids) {
    // Trimmed from `netstat -ano` on Windows 10.
    const char* sample =
        "\r\nActive Connections\r\n\r\n"
        "  Proto  Local Address          Foreign Address        State           PID\r\n"
        "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1020\r\n"
        "  TCP    127.0.0.1:8765         0.0.0.0:0              LISTENING       4242\r\n"
        "  TCP    127.0.0.1:18765        0.0.0.0:0              LISTENING       5151\r\n"
        "  TCP    127.0.0.1:8765         127.0.0.1:50123        ESTABLISHED     4242\r\n"
        "  TCP    127.0.0.1:50123        127.0.0.1:8765         ESTABLISHED     6060\r\n"
        "  TCP    127.0.0.1:8765         127.0.0.1:50200        TIME_WAIT       0\r\n"
        "  TCP    [::]:8765              [::]:0                 LISTENING       4242\r\n"
        "  TCP    [::1]:8765             [::]:0                 LISTENING       7070\r\n"
        "  TCP    0.0.0.0:8765           0.0.0.0:0              LISTENING       n/a\r\n"
        "  UDP    0.0.0.0:8765           *:*                                    3030\r\n";
    struct {
        const char* name;
        int port;
        std::vector<int> expected;
    } cases[] = {
        {"listeners of the port, each once, no clients", 8765, {4242, 7070}},
        {"a longer port with the same digits", 18765, {5151}},
        {"a port only clients use", 50123, {}},
        {"nothing on the port", 9999, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_netstat_listening_pids(sample, c.port), c.expected);
    }
}
