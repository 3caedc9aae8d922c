// The launcher's shared operations: start-up values, the running system's locations, the log,
// the error dialog and the fatal path that every mode runs inside.
//
// Locations are computed afresh at every call (a data folder removed while the program runs is
// created again by the next call). Environment variables are written only by configure_paths,
// which the modes call on the main thread before any other thread exists. log and alert may be
// called from any thread and never fail.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zor::launcher {

// ZOR_WM_PORT that is set but not a whole number; main reports it on standard error and ends
// with START_UP_FAILURE before anything is logged.
class port_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port: ZOR_WM_PORT read on the first call (main makes it at start-up) and fixed from then
// on (by studio::parse_port); studio::DEFAULT_PORT when the variable is not set. No range check is made here: UI mode calls
// check_listen_port right before serving and reports a port outside 1..65535 as a serving failure.
// Throws port_error on the first call when the value is not a whole number.
int PORT();

// Throws std::runtime_error("port {port} is outside 1..65535") for a port no server can listen on.
void check_listen_port(int port);

enum class mode { ui, mcp, install };

// The arguments after the program's name: a whole argument "--mcp" or "mcp" in any letter case
// chooses MCP mode, else "--install" or "install" install mode, else UI mode. Others are ignored.
mode choose_mode(const std::vector<std::string>& args);

// ---- locations ----
// The first of the candidates below which "web/static/index.html" or "static/index.html" exists
// (both tested on a candidate before the next): bundle, bundle/web, the "Resources" and
// "Frameworks" folders beside exe_dir, exe_dir itself; the bundle directory when none has either.
std::filesystem::path find_resource_dir(const std::filesystem::path& bundle, const std::filesystem::path& exe_dir);

// The running executable, links resolved. Throws zor::platform::platform_error.
std::filesystem::path running_executable();
// The directory of the package's read-only files: the plain folder package keeps them beside the
// executable, so this is the running executable's folder.
std::filesystem::path bundle_dir();
// find_resource_dir for the running system; creates nothing.
std::filesystem::path resource_dir();
// The data folder, studio::data_folder_beside the running executable (created with "uploads" and
// "outputs" when missing). Throws std::runtime_error
// naming the folder when it cannot be created.
std::filesystem::path data_dir();
// "studio.log" in the data folder; creates the data folder as data_dir does.
std::filesystem::path log_path();

// ---- log and dialogs ----
// The message without its trailing white space, plus exactly one line break.
std::string log_line(std::string_view message);

// Appends log_line(message) to the log file and echoes it to standard output (flushed). Writing
// the file and echoing fail independently and silently.
void log(std::string_view message);

// Logs "ALERT {title}: {message}", then shows an error dialog (macOS, Windows) and returns when
// it is dismissed. Never fails.
void alert(const std::string& title, const std::string& message);

// Exports ZOR_WM_RESOURCE, ZOR_WM_DATA and ZOR_WM_PORT (decimal). Throws when the data folder
// cannot be created.
void configure_paths();

// ---- ending the process ----
// Raised inside a mode to end the process with a status, after the mode has reported on its own;
// the fatal path lets it through untouched. Deliberately not a std::exception, so that no
// catch-all for failures swallows it.
class exit_request {
public:
    explicit exit_request(int status) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

inline constexpr int FATAL_STATUS = 1;
// ZOR_WM_PORT not a whole number at start-up.
inline constexpr int START_UP_FAILURE = 2;
// The fatal path's own export failed (the data folder cannot be created).
inline constexpr int FATAL_EXPORT_FAILURE = 3;

inline constexpr std::string_view FATAL_TITLE = "ZOR Watermark Studio";
// "오류: {e}\n\n로그: {log_path}"
std::string fatal_dialog_message(std::string_view error, const std::filesystem::path& log_file);

// The full report of the failure being handled (call inside a catch block): where it arose, its
// kind and message, and the failures nested inside it, one per line.
std::string current_failure_report(std::string_view where);
// The message of the failure being handled (call inside a catch block).
std::string current_failure_message();

// Runs a mode inside the fatal path and gives the process's exit status: 0 when it returns, the
// status of an exit_request, FATAL_STATUS after logging the report and showing the dialog for
// any other failure, FATAL_EXPORT_FAILURE (report on standard error only) when the fatal path
// cannot export the locations itself. where names the mode in the report ("UI mode").
int run_guarded(std::string_view where, const std::function<void()>& run_mode);

}  // namespace zor::launcher
