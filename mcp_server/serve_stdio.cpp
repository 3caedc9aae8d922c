#include "serve_stdio.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "platform.h"
#include "protocol.h"
#include "protocol_stdout.h"
#include "server_config.h"
#include "studio.h"
#include "tool_list.h"

namespace zor::mcp {

void serve_stdio() {
    const server_config config = make_server_config(platform::executable_path(), studio::exported_data_folder(),
                                                    platform::get_env("ZOR_WM_PORT"));
    std::filesystem::current_path(config.bundle_dir);
    // A client that stops reading must not end the server by a signal; writes then just fail.
    platform::ignore_broken_pipe();
    platform::unique_file protocol = platform::take_stdout_for_protocol();

    server mcp_server(studio_identity(), listed_tools(config));
    mcp_server.serve(std::cin, [&protocol](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), protocol.get());
        std::fputc('\n', protocol.get());
        std::fflush(protocol.get());
    });
}

}  // namespace zor::mcp
