/*
 * Calls make_server_config with invented paths and environment values, once with values it accepts
 * and once with ports it refuses. The results are derived from the text of the paths, so the
 * folders need not exist.
 */
#include "server_config.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace zor::mcp {
namespace {

// In both variables nullopt means not set, while an empty string means set but empty.
struct config_case {
    const char* name;
    std::optional<std::string> data_env;
    std::optional<std::string> port_env;
    std::string data_dir;
    int port;
    std::string url;
};

TEST(ServerConfigTest, FixesLocationsAndPortFromTheEnvironment) {
    const config_case cases[] = {
        {"nothing set: data beside the executable, default port", std::nullopt, std::nullopt, "/opt/zor", 8765,
         "http://127.0.0.1:8765"},
        {"empty data variable counts as unset", "", "9000", "/opt/zor", 9000, "http://127.0.0.1:9000"},
        {"data variable used unchanged, not resolved", "rel/../Data", "8765", "rel/../Data", 8765,
         "http://127.0.0.1:8765"},
        {"launcher's data folder", "/opt/zor/ZOR-Watermark-Data", "40001", "/opt/zor/ZOR-Watermark-Data", 40001,
         "http://127.0.0.1:40001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last part of the path is cut off to give "/opt/zor", which also serves as the data
        // folder when none is named.
        auto config = make_server_config("/opt/zor/zor-watermark-studio", c.data_env, c.port_env);
        EXPECT_EQ(config.bundle_dir, "/opt/zor");
        EXPECT_EQ(config.data_dir, c.data_dir);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.url, c.url);
        EXPECT_EQ(config.pid_file(), std::filesystem::path(c.data_dir) / ".studio.pid");
    }
}

TEST(ServerConfigTest, RefusesAPortThatIsNotAWholeNumber) {
    // An empty port is refused, unlike an empty data variable. "80a" and "8765.0" begin with
    // digits, so reading only the leading number would let them through.
    for (const char* text : {"", "abc", "80a", "8765.0"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(make_server_config("/opt/zor/x", std::nullopt, std::string(text)), std::invalid_argument);
    }
}

}  // namespace
}  // namespace zor::mcp
