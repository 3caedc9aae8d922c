// Parsing the OS's port listings, kept apart from running them so that every OS's text is tested
// on every OS.
#pragma once

#include <string_view>
#include <vector>

namespace zor::platform {

// PIDs in the output of `lsof -t`: every white-space separated field made of digits only, each once.
std::vector<int> parse_lsof_pids(std::string_view output);

// PIDs of `netstat -ano` lines in state LISTENING whose local address ends in exactly ":{port}",
// each once; lines whose last field is not all digits give nothing.
std::vector<int> parse_netstat_listening_pids(std::string_view output, int port);

}  // namespace zor::platform
