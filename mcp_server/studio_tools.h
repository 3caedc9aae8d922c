// The studio tools: start, query and stop the browser UI as a separate, detached process that
// outlives the server. The studio is found again through its port and the PID file; nothing else
// is remembered between calls. Every call blocks until it returns (start_studio for ten seconds
// or more when the studio neither answers nor ends).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server_config.h"

namespace zor::mcp {

// The PID that a PID file's content names: the content trimmed of white space at both ends, when
// it is a positive whole number in decimal; nothing otherwise (empty, not a number, zero,
// negative, too large).
std::optional<int> parse_pid_text(std::string_view content);

class studio_control {
public:
    explicit studio_control(server_config config) : config_(std::move(config)) {}

    // Answer texts as the tools give them. start_studio throws (a tool error) when the data
    // directory cannot be created, the log cannot be opened, the child cannot be started or the
    // PID file cannot be written; the other two never throw.
    std::string start_studio(bool open_browser);
    std::string studio_status();
    std::string stop_studio();

    std::optional<int> _read_pid() const;
    void _write_pid(int pid) const;
    void _clear_pid() const;
    bool _port_open() const;
    bool _http_ok() const;
    void _open_browser(const std::string& url) const;

private:
    // False when pid is this very process, or a process known to run another program: a PID file
    // left from before a reboot can name any unrelated process. A process whose image cannot be
    // read (another user's) stays a candidate, so that a refused signal is reported.
    bool may_be_our_studio(int pid) const;

    server_config config_;
};

}  // namespace zor::mcp
