// Shared by the POSIX files only: starting a detached program with the OS's reason on failure.
#pragma once

#include <string>
#include <vector>

namespace zor::platform {

// start_detached, giving 0 when started or the errno of the failure (ENOENT: not on PATH).
int start_detached_errno(const std::vector<std::string>& argv);

// "cannot start {program}: {the OS's text for err}"
std::string start_failure_text(const std::string& program, int err);

}  // namespace zor::platform
