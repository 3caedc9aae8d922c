// The values the MCP server fixes once, before it serves; later changes of the environment have
// no effect on a running server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zor::mcp {

inline constexpr int DEFAULT_PORT = 8765;

struct server_config {
    std::filesystem::path executable;  // the running executable, started again as the studio
    std::filesystem::path bundle_dir;  // the working directory while serving; relative paths start here
    std::filesystem::path data_dir;    // where "studio.log" and ".studio.pid" live
    int port = DEFAULT_PORT;
    std::string host = "127.0.0.1";
    std::string url;  // "http://{host}:{port}", no trailing slash

    std::filesystem::path pid_file() const { return data_dir / ".studio.pid"; }
    std::filesystem::path log_file() const { return data_dir / "studio.log"; }
};

// The values for an executable at the given path and the two variables as found (nullopt: not
// set). The bundle directory is the executable's folder; the data directory is ZOR_WM_DATA
// unchanged when it is set and not empty, else the bundle directory; the port is ZOR_WM_PORT,
// 8765 when it is not set. Throws std::invalid_argument when ZOR_WM_PORT is not a whole number.
server_config make_server_config(const std::filesystem::path& executable, const std::optional<std::string>& data_env,
                                 const std::optional<std::string>& port_env);

}  // namespace zor::mcp
