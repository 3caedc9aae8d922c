#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "install.h"
#include "launcher.h"
#include "modes.h"
#include "platform.h"

namespace zor::launcher {
namespace {

// Started by a double-click, the console window would close before its output could be read.
void wait_before_closing() {
    const auto os = platform::current_os();
    if (os == platform::os_family::other) return;
    std::fputs("\n엔터를 누르면 종료합니다…", stdout);
    std::fflush(stdout);
    if (platform::read_console_line()) return;
    if (os == platform::os_family::windows)
        throw std::runtime_error("no answer at the prompt: standard input ended or cannot be read");
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace

void run_install() {
    configure_paths();
    install::install_for_executable(running_executable());
    wait_before_closing();
}

}  // namespace zor::launcher
