// Windows: CreateProcessW, TerminateProcess, MessageBoxW, ShellExecuteW, netstat. Text crosses
// into the OS as UTF-16 and comes back as UTF-8, here and nowhere else.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "platform.h"
#include "port_listing.h"

namespace zor::platform {
namespace {

// Implements the platform functions with the Win32 API, converting UTF-8 arguments with widen and
// results with narrow. Commands given as argv pass through with_resolved_program, which finds the
// file, and windows_command_line, which joins them into the single string that CreateProcessW
// takes. unique_handle closes handles on each early return; handles that outlive a function are
// released to child_process or to a C stream. Termination requests arrive through a console
// callback that shares one stored handler with on_termination_request.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The first call measures and the second fills, as in widen. Empty text is answered early because
// the conversion treats a length of 0 as an error.
std::string narrow(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The OS's own text for an error code, without the trailing line break FormatMessage adds.
std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // pointer to a pointer behind the cast and the LocalFree below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // A code that the system has no text for comes out as, for example, "error 12345".
    std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

[[noreturn]] void throw_last_error(const std::string& what) {
    throw platform_error(what + ": " + error_text(GetLastError()));
}

// Win32 calls signal failure with null or, like CreateFileW, with INVALID_HANDLE_VALUE; neither
// may be closed. A unique_handle holding the latter still tests as true, so callers of CreateFileW
// have to compare explicitly.
struct handle_closer {
    void operator()(void* h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

unique_handle open_null(DWORD access) {
    // TRUE makes the handle inheritable, without which a child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return unique_handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

// Builds the layout that CreateProcessW expects: each entry ends with a null character and one
// more ends the block, so A=1 and B=2 become "A=1\0B=2\0\0".
std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::wstring block;
    for (const auto& [k, v] : env) {
        block += widen(k + "=" + v);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Owns the process handle. While it is open, Windows keeps the exit code available and does not
// reuse the process ID.
struct started {
    unique_handle process;
    DWORD pid = 0;
};

// CreateProcessW with the given standard handles (inheritable), or nullopt with GetLastError set.
std::optional<started> create_process(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err,
                                      const std::filesystem::path& cwd,
                                      const std::optional<std::map<std::string, std::string>>& env, DWORD flags) {
    // A local, writable copy is needed, because CreateProcessW may modify the command line buffer
    // in place.
    std::wstring cmd = widen(windows_command_line(argv));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring block;
    if (env) block = environment_block(*env);
    std::wstring dir = cwd.wstring();
    // The TRUE lets the child inherit our inheritable handles, which the standard streams depend
    // on. The Unicode flag tells Windows that the block holds UTF-16; a null block means our own
    // environment, and a null folder our current directory.
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                             env ? block.data() : nullptr, cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (!ok) return std::nullopt;
    // Nothing here uses the main thread's handle. Closing it does not affect the running thread.
    CloseHandle(pi.hThread);
    return started{unique_handle(pi.hProcess), pi.dwProcessId};
}

// Exit codes are unsigned 32-bit values, so large ones turn negative: 0xC0000005 is returned as
// -1073741819.
int wait_exit_code(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// The program's full path, since CreateProcessW searches neither PATHEXT nor PATH as we do.
std::vector<std::string> with_resolved_program(std::vector<std::string> argv) {
    if (!argv.empty())
        if (auto found = find_on_path(argv[0])) argv[0] = narrow(found->wstring());
    return argv;
}

// Runs a ready command line with its standard output read through a pipe until it ends.
std::optional<run_result> capture(std::wstring command_line, bool merge_stderr) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return std::nullopt;
    unique_handle read_end(r), write_end(w);
    // CreatePipe made both ends inheritable through sa. The child needs the write end alone, so
    // the read end is taken back.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    unique_handle in = open_null(GENERIC_READ);
    unique_handle null_out = open_null(GENERIC_WRITE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = write_end.get();
    // Without merging, error output goes to NUL and does not mix with the captured text.
    si.hStdError = merge_stderr ? write_end.get() : null_out.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi))
        return std::nullopt;
    CloseHandle(pi.hThread);
    unique_handle process(pi.hProcess);
    // The child has its own copy by now. If ours stayed open, ReadFile would wait forever after
    // the child has ended.
    write_end.reset();
    run_result result;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
    // The exit code is fetched after the output is drained; a child blocked on a full pipe would
    // otherwise never end.
    result.status = wait_exit_code(process.get());
    return result;
}

}  // namespace

os_family current_os() { return os_family::windows; }

// Windows raises no SIGPIPE: a write to a closed pipe simply returns an error.
void ignore_broken_pipe() {}

namespace {

// A function-local static, because the console callback receives nothing but the event and has to
// find the handler by itself.
std::function<void()>& termination_handler() {
    static std::function<void()> handler;
    return handler;
}

// Windows calls this on a thread that it creates for the event. FALSE passes the event on to the
// next handler, and the default one ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    static bool handled = false;
    if (handled || !termination_handler()) return FALSE;  // the second request: default handling
    // Set before the handler runs, so that a second Ctrl+C during a slow shutdown finds it true
    // and ends the process at once.
    handled = true;
    try {
        termination_handler()();
    } catch (...) {
    }
    // TRUE marks the event as dealt with, so after Ctrl+C the process keeps running until it ends
    // by itself. After a close event Windows ends it regardless.
    return TRUE;
}

}  // namespace

void on_termination_request(std::function<void()> handler) {
    // Stored before the callback is registered, as an event that found no handler would get the
    // default treatment.
    termination_handler() = std::move(handler);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The CRT heap gives its free blocks back to the system.
void release_free_memory() { _heapmin(); }

void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw_last_error("cannot find the running executable");
        // When the path does not fit, the call fills the buffer and returns its full size. A
        // smaller n therefore proves that the path is complete; otherwise the buffer grows from
        // 260 to 520, 1040 and so on.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::error_code ec;
    auto resolved = std::filesystem::canonical(std::filesystem::path(buf), ec);
    // If the path cannot be resolved, the one that Windows reported is still usable and is
    // returned as it is.
    return ec ? std::filesystem::path(buf) : resolved;
}

int current_pid() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::string> get_env(const std::string& name) {
    // Reads the C runtime's copy of the environment, the one that set_env keeps up to date.
    const wchar_t* v = _wgetenv(widen(name).c_str());
    if (!v) return std::nullopt;
    return narrow(v);
}

// An empty value removes the variable, as _wputenv_s defines it; the POSIX version stores an empty
// string instead.
void set_env(const std::string& name, const std::string& value) {
    // _wputenv_s updates the C runtime's copy and the process environment that children inherit.
    if (_wputenv_s(widen(name).c_str(), widen(value).c_str()) != 0) throw platform_error("cannot set " + name);
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        auto eq = entry.find(L'=', 1);  // entries such as "=C:=C:\" are drive bookkeeping
        if (eq == std::wstring::npos || entry[0] == L'=') continue;
        env.emplace(narrow(entry.substr(0, eq)), narrow(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
    return env;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty())
        return std::filesystem::path(widen(*profile));
    // The older pair of variables holds the path in two parts, such as "C:" and "\Users\name",
    // which are joined without a separator.
    auto drive = get_env("HOMEDRIVE"), path = get_env("HOMEPATH");
    if (drive && path && !path->empty()) return std::filesystem::path(widen(*drive + *path));
    return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty()) return std::nullopt;
    // The empty extension comes first, so that a name that already ends in .exe is tried as given
    // before others are appended.
    std::vector<std::string> exts{""};
    std::string pathext = get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    // With ".COM;.EXE", pos goes 0, 5, 10; 10 is past the length of 9 and ends the loop. Empty
    // pieces are skipped.
    for (size_t pos = 0; pos <= pathext.size();) {
        size_t end = pathext.find(';', pos);
        if (end == std::string::npos) end = pathext.size();
        if (end > pos) exts.push_back(pathext.substr(pos, end - pos));
        pos = end + 1;
    }
    // Tries one base path with each extension in turn. Within a PATH folder the order of PATHEXT
    // decides, and an earlier folder wins over a later one whatever the extension.
    auto try_base = [&](const fs::path& base) -> std::optional<fs::path> {
        for (const auto& ext : exts) {
            fs::path candidate = base;
            // += appends plain text, while /= would insert a separator and make the extension a
            // file name of its own.
            candidate += widen(ext);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
        return std::nullopt;
    };
    fs::path given(widen(name));
    // A name with a folder in it is checked there and not looked up on PATH.
    if (given.has_parent_path()) return try_base(given);
    std::string path = get_env("PATH").value_or("");
    for (size_t pos = 0; pos <= path.size();) {
        size_t end = path.find(';', pos);
        if (end == std::string::npos) end = path.size();
        // Empty entries are skipped, unlike in the POSIX version, where they stand for the current
        // directory.
        if (end > pos)
            if (auto found = try_base(fs::path(widen(path.substr(pos, end - pos))) / given)) return found;
        pos = end + 1;
    }
    return std::nullopt;
}

// Resolving comes before joining, so the full path, which may contain spaces, is part of what
// windows_command_line turns into a command line.
std::optional<run_result> run_capture(const std::vector<std::string>& argv, bool merge_stderr) {
    return capture(widen(windows_command_line(with_resolved_program(argv))), merge_stderr);
}

std::optional<run_result> run_shell_capture(const std::string& command_line) {
    // ComSpec names the command interpreter. The /d below keeps AutoRun commands from the registry
    // from running ahead of ours.
    std::string comspec = get_env("ComSpec").value_or("cmd.exe");
    // cmd.exe parses its own command line: /s /c "..." hands over everything between the outer quotes.
    return capture(L"\"" + widen(comspec) + L"\" /d /s /c \"" + widen(command_line) + L"\"", false);
}

bool start_detached(const std::vector<std::string>& argv) {
    unique_handle in = open_null(GENERIC_READ);
    unique_handle out = open_null(GENERIC_WRITE);
    auto child = create_process(with_resolved_program(argv), in.get(), out.get(), out.get(), {}, std::nullopt,
                                CREATE_NO_WINDOW);
    // The process handle is closed on return while the program runs on. Windows leaves no zombies,
    // so nobody has to wait for it.
    return child.has_value();
}

child_process::~child_process() {
    // Closing the handle gives up our access to the process but does not end it.
    if (handle_) CloseHandle(handle_);
}

std::optional<int> child_process::poll() {
    if (status_ || !handle_) return status_;
    // A timeout of 0 only asks. Waiting on the handle is reliable where the exit code alone is
    // not: STILL_ACTIVE is 259, which a program may also return as its own code.
    if (WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(handle_, &code);
        status_ = static_cast<int>(code);
    }
    return status_;
}

child_process spawn(const spawn_options& options) {
    if (options.argv.empty()) throw platform_error("cannot start a program: no program given");
    unique_handle in = open_null(GENERIC_READ);
    unique_handle out;
    if (!options.append_output_to.empty()) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the current end.
        out.reset(CreateFileW(options.append_output_to.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
        // The failure value is not null, so a plain test of out would take it for an open file.
        if (out.get() == INVALID_HANDLE_VALUE) {
            out.release();
            throw_last_error("cannot open " + narrow(options.append_output_to.wstring()));
        }
    }
    // Without a log file the child writes to our own standard output and error.
    HANDLE o = out ? out.get() : GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE e = out ? out.get() : GetStdHandle(STD_ERROR_HANDLE);
    // A Windows child is an ordinary child: no new process group or console, whatever new_session says.
    auto child = create_process(with_resolved_program(options.argv), in.get(), o, e, options.working_dir, options.env, 0);
    if (!child) throw_last_error("cannot start " + options.argv[0]);
    // release hands the process handle to child_process, whose destructor closes it.
    return child_process(static_cast<int>(child->pid), child->process.release());
}

signal_result terminate_process(int pid, bool) {
    // Windows has no polite request to end a console-less process: both forms end it at once.
    if (pid <= 0) return {signal_outcome::failed, "not a process ID: " + std::to_string(pid)};
    unique_handle h(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (!h) {
        DWORD code = GetLastError();
        // This is how OpenProcess reports an ID that no process has; other codes, such as access
        // denied, say nothing about the process being gone.
        if (code == ERROR_INVALID_PARAMETER) return {signal_outcome::no_such_process, error_text(code)};
        return {signal_outcome::failed, error_text(code)};
    }
    // The process ends with exit code 1 and gets no chance to clean up. The call returns without
    // waiting until it is gone.
    if (!TerminateProcess(h.get(), 1)) return {signal_outcome::failed, error_text(GetLastError())};
    return {signal_outcome::delivered, ""};
}

std::optional<std::filesystem::path> process_executable(int pid) {
    if (pid <= 0) return std::nullopt;
    unique_handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h) return std::nullopt;
    // Room for the longest path that Windows allows. size goes in as the capacity and comes back
    // as the length without the terminator.
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) return std::nullopt;
    buf.resize(size);
    return std::filesystem::path(buf);
}

bool process_exists(int pid) {
    if (pid <= 0) return false;
    unique_handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    // Access denied: the process is there but belongs to someone else.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while somebody holds a handle to it, so success in
    // opening is not enough and the exit code is checked too.
    return GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

// The text identifies one run of a process: an ID that was reused comes with a different creation
// time. An ended process gives nullopt even if it can still be opened.
std::optional<std::string> process_start(int pid) {
    if (pid <= 0) return std::nullopt;
    unique_handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetExitCodeProcess(h.get(), &code) || code != STILL_ACTIVE ||
        !GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
        return std::nullopt;
    // Joins the two 32-bit halves into one count of 100-nanosecond steps: high 1 and low 5 give
    // 4294967301. The cast comes first because a 32-bit value cannot be shifted by 32.
    return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

std::string machine_id() {
    wchar_t guid[64] = {};
    // Counted in bytes and not in characters: 64 wide characters are 128 bytes.
    DWORD size = sizeof guid;
    // The flag selects the 64-bit registry view, so that 32-bit and 64-bit builds read the same
    // value.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS)
        return narrow(guid);
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &length);
    // On success length no longer holds the capacity but the number of characters without the
    // terminator.
    return narrow(std::wstring(name, length));
}

// Ends the process at once, whereas the POSIX version suspends it and can be resumed.
void stop_this_process() { TerminateProcess(GetCurrentProcess(), 137); }

opened_file open_for_reading(const std::filesystem::path& path) {
    const std::string name = narrow(path.wstring());
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, so that it is told apart by what was
    // opened; FILE_SHARE_DELETE lets a job write its output over its own source.
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) throw_last_error("cannot open " + name);
    // Guards the handle until a descriptor takes it over, so the throws and early returns below do
    // not leak it.
    std::unique_ptr<void, handle_closer> handle(raw);
    opened_file opened;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(raw, &info)) throw_last_error("cannot examine " + name);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        opened.kind = file_kind::directory;
        return opened;
    }
    // Pipes, consoles and devices are not disk files.
    if (GetFileType(raw) != FILE_TYPE_DISK) return opened;
    // Binary mode keeps the bytes as they are; text mode would turn CR LF into LF and stop at a
    // Ctrl+Z.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_RDONLY | _O_BINARY);
    if (fd < 0) throw platform_error("cannot read " + name);
    handle.release();  // the descriptor owns the handle now
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        // _close also closes the handle underneath, so CloseHandle must not be called in addition.
        _close(fd);
        throw platform_error("cannot read " + name);
    }
    opened.kind = file_kind::regular;
    opened.stream.reset(stream);
    return opened;
}

unique_file reopen_for_reading_at(std::FILE* file) {
    // A handle of its own: a read at an offset moves the pointer of the handle it uses, and the
    // first stream reads on from its handle's pointer.
    HANDLE first = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    HANDLE raw = ReOpenFile(first, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (raw == INVALID_HANDLE_VALUE) throw_last_error("cannot reopen the file");
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        // No descriptor owns the handle yet, so it is closed directly; after _open_osfhandle
        // succeeds, _close does that.
        CloseHandle(raw);
        throw platform_error("cannot reopen the file");
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        _close(fd);
        throw platform_error("cannot reopen the file");
    }
    return unique_file(stream);
}

size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, size_t size) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    size_t done = 0;
    while (done < size) {
        // On a handle opened for ordinary synchronous use, OVERLAPPED merely supplies the start
        // position, and ReadFile still waits for the data.
        OVERLAPPED at{};
        const std::uint64_t where = offset + done;
        // The 64-bit position is split into halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const size_t left = size - done;
        // ReadFile takes a 32-bit count, so a turn asks for at most 1 GiB; a read of 3 GiB needs
        // at least three turns.
        const DWORD want = static_cast<DWORD>(left < (size_t(1) << 30) ? left : (size_t(1) << 30));
        DWORD got = 0;
        if (!ReadFile(handle, static_cast<char*>(buffer) + done, want, &got, &at)) {
            // Given an explicit position, a read at or past the end fails with this code. It is
            // the normal end and not an error, so the count so far is returned.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            throw_last_error("cannot read the file");
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Must be called before bind. It stops another socket from binding the same address and port,
// which SO_REUSEADDR would permit on Windows.
void prepare_listening_socket(std::uintptr_t socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

std::optional<std::vector<int>> listening_pids(int port) {
    if (port < 1 || port > 65535) return std::nullopt;  // no listing could name such a port
    // netstat lists the connections of all ports with their process IDs; picking out the port is
    // left to the parser.
    auto listing = run_capture({"netstat", "-ano"});
    if (!listing || listing->status != 0) return std::nullopt;
    auto pids = parse_netstat_listening_pids(listing->output, port);
    if (pids.empty()) return std::nullopt;
    return pids;
}

bool tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (port < 0 || port > 65535) return false;
    WSADATA wsa;
    // Winsock counts these calls, so the WSACleanup at the end undoes this one and leaves other
    // users in the process unaffected.
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool connected = false;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        for (addrinfo* a = found; a && !connected; a = a->ai_next) {
            SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            // A blocking connect would wait for the system's own limit and ignore timeout.
            u_long nonblocking = 1;
            ioctlsocket(s, FIONBIO, &nonblocking);
            if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
                connected = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
                // Windows reports a failed connection attempt in the exception set and a
                // successful one as writable. Without the failed set, a refused connection would
                // use up the whole timeout.
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
                // The full timeout applies to each address anew.
                timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
                connected = select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable);
            }
            // Successful sockets are closed too, since the caller just learns whether a connection
            // was possible.
            closesocket(s);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return connected;
}

// Blocks the calling thread until the user closes the box.
void show_error_dialog(const std::string& title, const std::string& message) {
    // MB_ICONERROR | MB_OK: style 16.
    MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(), 16);
}

void open_url(const std::string& url) {
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed up as a handle: above 32 means success, and lower
    // values are error codes.
    if (result <= 32) throw platform_error("the shell could not open " + url + " (code " + std::to_string(result) + ")");
}

// Success means that rundll32 started; whether a browser then opened the URL is not known here.
void open_url_fallback(const std::string& url) {
    if (!start_detached({"rundll32", "url.dll,FileProtocolHandler", url}))
        throw_last_error("cannot start rundll32 for " + url);
}

std::optional<std::string> read_console_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Drops a carriage return left over from a CR LF line ending, so that callers can compare the
    // plain text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace zor::platform
