// MCP mode: the Model Context Protocol server on standard input/output.
#pragma once

namespace zor::mcp {

// Fixes the server's values from the environment the launcher exported (data directory from
// ZOR_WM_DATA, port from ZOR_WM_PORT, bundle directory = the running executable's folder), makes
// the bundle directory the working directory and serves the protocol on standard input/output
// until the client closes standard input; then returns. While it serves, standard output carries
// protocol lines only: anything else that writes to file descriptor 1 lands on standard error.
// Throws when the server cannot be set up (the launcher's fatal path reports it).
void serve_stdio();

}  // namespace zor::mcp
