#include "tool_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace zor::mcp {
namespace {

// A client's author reads the tools in MCP.md: every tool the server lists has its section there
// ("### `name`"), in the order listed, and the file describes no tool the server does not list.
TEST(ToolList, McpMdDescribesEveryToolInTheOrderListed) {
    zor::testing::temp_dir dir;
    const server_config config = make_server_config(platform::executable_path(), dir.path().string(), std::nullopt);
    std::vector<std::string> listed;
    for (const tool& t : listed_tools(config)) listed.push_back(t.name);

    const std::regex heading("^### `([a-z_]+)`");
    std::vector<std::string> documented;
    for (const std::string& line :
         zor::testing::lines_of(zor::testing::read_file(std::filesystem::path(ZOR_SOURCE_DIR) / "mcp_server" / "MCP.md"))) {
        std::smatch m;
        if (std::regex_search(line, m, heading)) documented.push_back(m[1]);
    }
    EXPECT_EQ(documented, listed);
}

}  // namespace
}  // namespace zor::mcp
