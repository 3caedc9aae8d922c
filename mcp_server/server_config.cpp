#include "server_config.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace zor::mcp {
namespace {

// The launcher has exported the port it parsed, in plain decimal; anything else here means the
// server was entered without it.
int exported_port(std::string_view text) {
    auto port = studio::parse_port(text);
    if (!port) throw std::invalid_argument(fmt::format("ZOR_WM_PORT is not a whole number: \"{}\"", text));
    return *port;
}

}  // namespace

server_config make_server_config(const std::filesystem::path& executable,
                                 const std::optional<std::filesystem::path>& exported_data,
                                 const std::optional<std::string>& port_env) {
    server_config config;
    config.executable = executable;
    config.bundle_dir = executable.parent_path();
    config.data_dir = exported_data && !exported_data->empty() ? *exported_data : config.bundle_dir;
    config.port = port_env ? exported_port(*port_env) : studio::DEFAULT_PORT;
    config.url = fmt::format("http://{}:{}", config.host, config.port);
    return config;
}

}  // namespace zor::mcp
