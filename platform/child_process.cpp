// The moves of child_process are the same on every OS; only its destructor and poll differ.
#include <utility>

#include "platform.h"

namespace zor::platform {

child_process::child_process(child_process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), handle_(std::exchange(o.handle_, nullptr)), status_(o.status_) {}

child_process& child_process::operator=(child_process&& o) noexcept {
    if (this != &o) {
        child_process previous(std::move(*this));  // its destructor lets the old child go
        pid_ = std::exchange(o.pid_, -1);
        handle_ = std::exchange(o.handle_, nullptr);
        status_ = o.status_;
    }
    return *this;
}

}  // namespace zor::platform
