// Standard output reserved for a protocol spoken over it (MCP mode).
#pragma once

#include "platform.h"

namespace zor::platform {

// Moves standard output out of everyone else's reach: returns a stream on a private copy of it
// (not inherited by child processes) and points file descriptor 1 at standard error, so that
// whatever else writes to descriptor 1 (libraries, children that inherit it) lands on standard
// error instead of in the protocol. Throws platform_error when the descriptors cannot be set up.
unique_file take_stdout_for_protocol();

}  // namespace zor::platform
