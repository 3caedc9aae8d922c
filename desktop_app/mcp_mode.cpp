/*
 * Runs MCP mode, exporting folders and port before the server starts.
 */
#include "launcher.h"
#include "mcp_main.h"
#include "modes.h"

namespace zor::launcher {

void run_mcp() {
    configure_paths();
    zor::mcp::serve_stdio();
}

}  // namespace zor::launcher
