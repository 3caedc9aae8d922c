// The studio's only door to the operating system. No system header and no #ifdef here: each OS
// has whole files (*_posix.cpp, *_macos.cpp, *_linux.cpp, *_windows.cpp) chosen by CMake.
// Everything that can be decided without the OS (escaping, parsing, path rules) lives in plain
// functions elsewhere and is tested on every OS.
//
// Failures that the caller must handle throw platform_error, whose message is the OS's own
// text (strerror / FormatMessage). Functions documented as best effort never throw.
// Strings are UTF-8 everywhere; Windows code converts to UTF-16 at the edge.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zor::platform {

class platform_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- this process ----
// Which branch of the per-OS rules applies (dialogs, install mode's prompt, the port listing).
enum class os_family { macos, windows, other };
os_family current_os();
// POSIX: a write to a closed pipe fails with EPIPE instead of ending the process (children get
// the default action back). Windows: nothing to do.
void ignore_broken_pipe();
// Calls handler once, on a thread of its own, when the process is asked to end (POSIX SIGTERM,
// SIGINT or SIGHUP; Windows Ctrl+C or the console closing), so a server can stop cleanly and the
// process end with its own status. A second request ends the process as usual. Call it before
// starting other threads: on POSIX those signals are blocked in the calling thread and in every
// thread it starts afterwards (children get them back). Best effort: never throws.
void on_termination_request(std::function<void()> handler);
// Windows: the console reads and shows UTF-8, so Korean messages and prompts are legible whatever
// the console's code page. Elsewhere terminals are UTF-8 already: nothing to do.
void use_utf8_console();
// Hands heap memory that has been freed back to the system. A thread keeps what it freed for its
// own next allocations, so a pool of threads taking turns at large jobs would otherwise hold the
// largest job of every thread at once. Best effort: never throws.
void release_free_memory();
std::filesystem::path executable_path();  // links resolved
int current_pid();
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);  // overwrites
std::map<std::string, std::string> environment();                // a copy
std::optional<std::filesystem::path> home_dir();  // HOME, or the password database / USERPROFILE

// A path given by a user or a client: a leading "~" expanded to the home directory, made absolute
// against base, "." and ".." removed and symbolic links resolved (the path need not exist).
// Throws platform_error when "~" is used and no home directory can be determined.
std::filesystem::path resolve_user_path(const std::string& path, const std::filesystem::path& base);

// ---- files ----
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// What open_for_reading found.
enum class file_kind { regular, directory, other };
struct opened_file {
    file_kind kind = file_kind::other;
    unique_file stream;  // for a regular file only: a binary stream reading the very file checked
};
// Opens a file for reading without waiting on it, then looks at what was opened: a named pipe
// without a writer, a terminal or a device would otherwise block the reader for ever. A regular
// file comes back as a stream on that same open file, so the check and the reading cannot see
// two different files. On Windows the file may be renamed over or removed while it is open.
// Throws platform_error with the OS's text when nothing can be opened (missing, no permission).
opened_file open_for_reading(const std::filesystem::path& path);

// A second stream on the same open file, for read_at only: reads from several threads at once
// that leave the first stream's reading undisturbed. Throws platform_error with the OS's text.
unique_file reopen_for_reading_at(std::FILE* file);
// Reads up to `size` bytes at `offset` of a stream from reopen_for_reading_at; fewer only at the
// end of the file. Safe from several threads at once. Throws platform_error with the OS's text.
size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, size_t size);

// ---- programs ----
// Finds a program on PATH (on Windows with PATHEXT's extensions); nullopt when absent.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

struct run_result {
    int status = 0;      // exit status; on POSIX the negative signal number when killed by one
    std::string output;  // everything the program wrote to standard output
};
// Runs a program directly, without a shell, and waits for it. Its standard output is captured,
// its standard error discarded (or captured too when merge_stderr), its standard input is the
// null device. nullopt when the program cannot be started.
std::optional<run_result> run_capture(const std::vector<std::string>& argv, bool merge_stderr = false);

// Runs a command line through the command shell (Windows cmd.exe /c, POSIX /bin/sh -c), for the
// few fixed command lines that need a pipe. nullopt when the shell cannot be started.
std::optional<run_result> run_shell_capture(const std::string& command_line);

// Starts a program without waiting and without connecting its output to ours (it goes to the
// null device), in a session of its own on POSIX. False when nothing could be started.
bool start_detached(const std::vector<std::string>& argv);

struct spawn_options {
    std::vector<std::string> argv;                        // argv[0] is the program's path
    std::filesystem::path working_dir;                    // empty: inherit
    std::optional<std::map<std::string, std::string>> env;  // nullopt: inherit
    std::filesystem::path append_output_to;  // stdout and stderr appended to this file through one handle; empty: inherit
    bool new_session = false;                // POSIX setsid: outlives our process group
};

// A child process that we started and may poll. Move-only; dropping the owner neither waits for
// nor kills the child.
class child_process {
public:
    child_process() = default;
    explicit child_process(int pid, void* handle = nullptr) : pid_(pid), handle_(handle) {}
    child_process(child_process&& o) noexcept;
    child_process& operator=(child_process&& o) noexcept;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    int pid() const { return pid_; }
    // The exit status once the child has ended (negative signal number on POSIX), else nullopt.
    std::optional<int> poll();

private:
    int pid_ = -1;
    void* handle_ = nullptr;  // the Windows process handle
    std::optional<int> status_;
};

// The child's standard input is the null device (ours may carry a protocol). argv[0] without a
// separator is looked up on PATH. Throws platform_error when the program cannot be started or the
// output file not opened.
child_process spawn(const spawn_options& options);

// ---- other processes ----
enum class signal_outcome { delivered, no_such_process, failed };
struct signal_result {
    signal_outcome outcome;
    std::string message;  // the OS's text when failed
};
// terminate: SIGTERM on POSIX; force: SIGKILL on POSIX, TerminateProcess on Windows.
signal_result terminate_process(int pid, bool force = false);
// The executable image of a running process, or nullopt when it no longer runs or cannot be read.
std::optional<std::filesystem::path> process_executable(int pid);
// True while a process of that ID exists, also one of another user that we may not inspect.
bool process_exists(int pid);
// What tells a running process apart from a later one given the same ID: its start time as the OS
// keeps it, as text. nullopt when no process has that ID or it has ended (a zombie included).
std::optional<std::string> process_start(int pid);

// ---- this machine ----
// A name of this machine that no other machine shares and that a restart keeps: Linux's
// /etc/machine-id, macOS's hardware UUID, Windows's MachineGuid; the host name where none can be
// read. Never throws.
std::string machine_id();

// ---- tests ----
// Stops this process where it stands (POSIX SIGSTOP), so that a test can kill it at that point;
// Windows has no such stop and ends the process at once, as the kill would.
void stop_this_process();

// The processes that listen for TCP connections on a local port (POSIX: lsof -t -sTCP:LISTEN
// -i tcp:PORT; Windows: the LISTENING lines of netstat -ano whose local address ends in ":PORT").
// Clients of the port are never listed. nullopt when the listing cannot be run or finds nothing.
// The parsing of both listings is in port_listing.h.
std::optional<std::vector<int>> listening_pids(int port);

// ---- network ----
// The socket options a listening socket gets before it is bound. POSIX: SO_REUSEADDR only, so the
// port can be bound again at once while connections of an ended listener linger, and no other
// process can listen on it at the same time (SO_REUSEPORT would let one in). Windows:
// SO_EXCLUSIVEADDRUSE, so no other process can take the port. `socket` is the native handle.
// Best effort: a refused option leaves the socket as it was.
void prepare_listening_socket(std::uintptr_t socket);

// A TCP connection to host:port within the time-out, closed at once. Never throws.
bool tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout);

// ---- user interface ----
// An error dialog (macOS osascript, Windows MessageBoxW with style 16, elsewhere nothing) that
// returns when dismissed. Best effort: never throws.
void show_error_dialog(const std::string& title, const std::string& message);
// The desktop's own URL opener (macOS open, Windows ShellExecute "open", elsewhere xdg-open).
// Throws platform_error when nothing could be started; does not wait for the browser.
void open_url(const std::string& url);
// The default-browser fallback when open_url fails; throws platform_error on failure.
void open_url_fallback(const std::string& url);
// One line from standard input, without its line break; nullopt at end of input or on failure.
std::optional<std::string> read_console_line();

}  // namespace zor::platform
