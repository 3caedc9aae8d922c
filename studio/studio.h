// What every part of the studio agrees on: its address, its MCP server's name, where its data
// folder is, and the two ways of asking whether a studio answers on the port and ending one.
// The front ends (the web service, the MCP server, the command-line tool), the launcher and install
// mode take these from here rather than spelling them again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zor::studio {

// The port the studio listens on when ZOR_WM_PORT is not set, and the text install mode writes.
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr const char* DEFAULT_PORT_TEXT = "8765";
// The only address the studio listens on and probes.
inline constexpr std::string_view HOST = "127.0.0.1";
// The name the MCP server announces and every client stores its entry under.
inline constexpr const char* SERVER_NAME = "zor-watermark";
inline constexpr std::string_view DATA_FOLDER_NAME = "ZOR-Watermark-Data";
// The log in the data folder that the launcher, the web service and the MCP server append to.
inline constexpr const char* LOG_FILE_NAME = "studio.log";

// A port given as text (ZOR_WM_PORT): a decimal whole number with white space around it and an
// optional leading sign, as an int; nullopt for anything else (the empty text, letters, a number
// too large for an int). No range check: a server refuses a port outside 1..65535 when it listens.
std::optional<int> parse_port(std::string_view text);

// The data folder for an executable at exe (either separator, as the OS of that path writes it):
// "ZOR-Watermark-Data" beside the executable, or beside the application when the executable sits
// in ".../Contents/MacOS/" of a macOS bundle. Pure text; nothing is touched.
std::string data_folder_beside(std::string_view exe);

// The data folder as the launcher exported it before any mode ran (ZOR_WM_DATA set and not empty),
// unchanged; nullopt when it was not exported. Every front end asks this; what it falls back to
// when the variable is missing (a service or server run without the launcher) is its own.
std::optional<std::filesystem::path> exported_data_folder();

// One GET of url ("http://host:port/path"), redirects followed, each wait (connecting, sending,
// reading) bounded by timeout: true when the final answer has a 2xx status. False for anything
// else: refused, timed out, an error status, a malformed URL or answer. Never throws.
bool http_ok(const std::string& url, std::chrono::milliseconds timeout);

// Asks every process that listens on the TCP port, other than this one, to end (SIGTERM, or
// SIGKILL when force; Windows ends it at once). Clients of the port, such as a browser that has
// the studio open, are left alone. The number of processes the request reached; nullopt when the
// listing could not be run or found no listener. Never throws.
std::optional<int> end_port_listeners(int port, bool force = false);

}  // namespace zor::studio
