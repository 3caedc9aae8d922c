// zor-watermark-studio: one executable, three modes chosen from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "launcher.h"
#include "modes.h"
#include "platform.h"

int main(int argc, char** argv) {
    namespace launcher = zor::launcher;
    zor::platform::ignore_broken_pipe();
    zor::platform::use_utf8_console();
    try {
        (void)launcher::PORT();
    } catch (const launcher::port_error& e) {
        std::fprintf(stderr, "ZOR Watermark Studio: %s\n", e.what());
        return launcher::START_UP_FAILURE;
    }

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const launcher::mode chosen = launcher::choose_mode(args);
    const char* where = chosen == launcher::mode::mcp       ? "MCP mode"
                        : chosen == launcher::mode::install ? "install mode"
                                                            : "UI mode";
    // Test hook: ZOR_WM_TEST_FAILURE makes the chosen mode fail at once with that message, so the
    // fatal path of every mode can be exercised without a desktop or a client.
    const auto injected = zor::platform::get_env("ZOR_WM_TEST_FAILURE");
    return launcher::run_guarded(where, [&] {
        if (injected) throw std::runtime_error(*injected);
        switch (chosen) {
            case launcher::mode::mcp: return launcher::run_mcp();
            case launcher::mode::install: return launcher::run_install();
            case launcher::mode::ui: return launcher::run_ui();
        }
    });
}
