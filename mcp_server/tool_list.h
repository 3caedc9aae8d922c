// The server's identity and its four tools, in the order in which they are listed.
#pragma once

#include <memory>
#include <vector>

#include "protocol.h"
#include "server_config.h"

namespace zor::mcp {

server_identity studio_identity();

// start_studio, studio_status, stop_studio, watermark_pdf. The tools keep their own copy of the
// configuration; watermark_pdf resolves relative paths against config.bundle_dir.
std::vector<tool> listed_tools(const server_config& config);

}  // namespace zor::mcp
