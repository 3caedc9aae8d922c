/*
 * Exports the paths, then serves MCP over standard input/output.
 */
#include "launcher.h"
#include "modes.h"
#include "serve_stdio.h"

namespace zor::launcher {

void run_mcp() {
    // Writes environment variables, so it must precede any other thread.
    configure_paths();
    zor::mcp::serve_stdio();
}

}  // namespace zor::launcher
