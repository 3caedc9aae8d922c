// The values the MCP server fixes once, before it serves; later changes of the environment have
// no effect on a running server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "studio.h"

namespace zor::mcp {

struct server_config {
    std::filesystem::path executable;  // the running executable, started again as the studio
    std::filesystem::path bundle_dir;  // the working directory while serving; relative paths start here
    std::filesystem::path data_dir;    // where "studio.log" and ".studio.pid" live
    int port = studio::DEFAULT_PORT;
    std::string host{studio::HOST};
    std::string url;  // "http://{host}:{port}", no trailing slash
    // ZOR_WM_LEDGER and ZOR_WM_LEDGER_BACKUP as found: the ledger and the second folder of its
    // snapshots (issuing/studio_ledger.h).
    std::optional<std::string> ledger_env, backup_env;

    std::filesystem::path pid_file() const { return data_dir / ".studio.pid"; }
    std::filesystem::path log_file() const { return data_dir / studio::LOG_FILE_NAME; }
};

// The values for an executable at the given path, the data folder the launcher exported
// (studio::exported_data_folder) and ZOR_WM_PORT as found (nullopt: not set). The bundle directory
// is the executable's folder; the data directory is the exported folder unchanged when there is
// one and it is not empty, else the bundle directory; the port is ZOR_WM_PORT read by
// studio::parse_port, studio::DEFAULT_PORT when it is not set. Throws std::invalid_argument when
// ZOR_WM_PORT is not a whole number.
server_config make_server_config(const std::filesystem::path& executable,
                                 const std::optional<std::filesystem::path>& exported_data,
                                 const std::optional<std::string>& port_env);

}  // namespace zor::mcp
