#include "server_config.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace zor::mcp {
namespace {

// The launcher has exported the port it parsed, in plain decimal; anything else here means the
// server was entered without it.
int parse_port(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument(fmt::format("ZOR_WM_PORT is not a whole number: \"{}\"", text));
    return value;
}

}  // namespace

server_config make_server_config(const std::filesystem::path& executable, const std::optional<std::string>& data_env,
                                 const std::optional<std::string>& port_env) {
    server_config config;
    config.executable = executable;
    config.bundle_dir = executable.parent_path();
    config.data_dir = data_env && !data_env->empty() ? std::filesystem::path(*data_env) : config.bundle_dir;
    config.port = port_env ? parse_port(*port_env) : DEFAULT_PORT;
    config.url = fmt::format("http://{}:{}", config.host, config.port);
    return config;
}

}  // namespace zor::mcp
