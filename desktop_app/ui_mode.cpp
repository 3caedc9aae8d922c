#include <stdexcept>

#include "launcher.h"
#include "modes.h"

namespace zor::launcher {

void run_ui() {
    configure_paths();
    throw std::runtime_error("UI mode is not available in this build");
}

}  // namespace zor::launcher
