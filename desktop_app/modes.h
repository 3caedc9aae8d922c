// The executable's three modes, each run by main inside the fatal path (launcher.h). A mode
// returns to end the process with status 0, raises exit_request for another status, and lets
// every other failure escape to the fatal path.
#pragma once

namespace zor::launcher {

void run_ui();       // ui_mode.cpp: the local web service and the browser
void run_mcp();      // mcp_mode.cpp: the MCP server on standard input/output
void run_install();  // install_mode.cpp: registration with the AI clients

}  // namespace zor::launcher
