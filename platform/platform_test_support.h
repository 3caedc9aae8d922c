// For the platform's tests of child processes.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include "platform.h"

namespace zor::platform {

// The child's exit status once it has ended, or nullopt when it has not ended within limit.
inline std::optional<int> wait_exit(child_process& child, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto s = child.poll()) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace zor::platform
