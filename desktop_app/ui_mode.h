// UI mode's own operations: freeing the port, probing it, waiting for the studio to answer and
// opening the user's browser on it. run_ui itself is declared in modes.h.
#pragma once

#include <chrono>
#include <string>

namespace zor::launcher {

using std::chrono::milliseconds;

inline constexpr milliseconds PAUSE_AFTER_FREEING_PORT{300};
inline constexpr milliseconds TCP_PROBE_TIMEOUT{350};
inline constexpr milliseconds PAUSE_BEFORE_KILL{400};
inline constexpr milliseconds BUSY_PORT_READINESS_WAIT{2000};
inline constexpr milliseconds PAUSE_AFTER_ALREADY_RUNNING{2000};
inline constexpr milliseconds READINESS_WAIT_AFTER_START{25000};
inline constexpr milliseconds DEFAULT_READINESS_WAIT{20000};
inline constexpr milliseconds READINESS_REQUEST_TIMEOUT{800};
inline constexpr milliseconds PAUSE_AFTER_FAILED_REQUEST{200};

// Ends the processes that listen on the port (SIGTERM, then SIGKILL 0.4 s later to those still
// listening), never this process and never mere clients of the port, such as a browser that has
// the studio open. Best effort: never fails, logs nothing.
void kill_port(int port);

// True when a TCP connection to HOST:port succeeds within 0.35 s.
bool port_open(int port);

// True as soon as a GET of url (redirects followed, 0.8 s per try, 0.2 s between tries) answers
// with a 2xx status before the time-out has passed; false after it. A time-out of zero sends nothing.
bool wait_http(const std::string& url, milliseconds timeout = DEFAULT_READINESS_WAIT);

// Logs "Opening browser: {url}" and hands the URL to the desktop's opener; when that cannot be
// started, logs "browser open failed: {e}" and tries the default-browser fallback. Never fails.
void open_browser(const std::string& url);

}  // namespace zor::launcher
