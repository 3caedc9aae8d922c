// The server's identity and its seven tools, in the order in which they are listed (MCP.md).
#pragma once

#include <memory>
#include <vector>

#include "protocol.h"
#include "server_config.h"

namespace zor::mcp {

server_identity studio_identity();

// start_studio, studio_status, stop_studio, watermark_pdf, watermark_pdf_batch, identify_copy,
// list_issued_copies. The tools keep their own copy of the configuration; the tools that take
// paths resolve relative ones against config.bundle_dir, and those of the ledger use the data
// folder's.
std::vector<tool> listed_tools(const server_config& config);

}  // namespace zor::mcp
