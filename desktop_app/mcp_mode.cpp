#include <stdexcept>

#include "launcher.h"
#include "modes.h"

namespace zor::launcher {

void run_mcp() {
    configure_paths();
    throw std::runtime_error("MCP mode is not available in this build");
}

}  // namespace zor::launcher
