// macOS: _NSGetExecutablePath, proc_pidpath, osascript dialogs, open.
#include <libproc.h>
#include <mach-o/dyld.h>
#include <malloc/malloc.h>
#include <sys/param.h>
#include <sys/proc_info.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdint>
#include <system_error>

#include "applescript.h"
#include "platform.h"
#include "posix_start.h"

namespace zor::platform {

// Answers questions about processes and the machine through dyld, libproc and gethostuuid, and
// hands dialogs and URLs to the system's osascript and open programs. Lookups by process ID give
// nullopt when the system has no answer, while executable_path and the two URL openers throw
// platform_error. Programs are started through run_capture and start_detached_errno, which the
// POSIX half implements.
os_family current_os() { return os_family::macos; }

// A null zone asks every malloc zone to give back what it can.
void release_free_memory() { malloc_zone_pressure_relief(nullptr, 0); }

std::filesystem::path executable_path() {
    uint32_t size = 0;
    // With no room given, the call fails but stores the needed size, terminator included, in size.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) throw platform_error("cannot find the running executable");
    // The terminator counted in size would otherwise stay in the string as part of the path.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    std::error_code ec;
    auto resolved = std::filesystem::canonical(buf, ec);
    if (ec) throw platform_error("cannot find the running executable: " + ec.message());
    return resolved;
}

std::optional<std::filesystem::path> process_executable(int pid) {
    if (pid <= 0) return std::nullopt;
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    int n = proc_pidpath(pid, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

std::optional<std::string> process_start(int pid) {
    if (pid <= 0) return std::nullopt;
    proc_bsdinfo info{};
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) return std::nullopt;
    // A zombie keeps its process ID but no longer runs.
    if (info.pbi_status == SZOMB) return std::nullopt;
    // The microseconds are not padded: 1700000000 s and 42 us give "1700000000.42", a text to
    // compare for equality, not a decimal number.
    return std::to_string(info.pbi_start_tvsec) + "." + std::to_string(info.pbi_start_tvusec);
}

std::string machine_id() {
    uuid_t id;
    const timespec wait{1, 0};
    if (gethostuuid(id, &wait) == 0) {
        uuid_string_t text;
        uuid_unparse_lower(id, text);
        return text;
    }
    // Fallback when no UUID arrives within the second; the zeroed last byte keeps a cut-off name
    // terminated.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

void show_error_dialog(const std::string& title, const std::string& message) {
    try {
        // Waits until the dialog is dismissed; its output and status tell us nothing we act on.
        (void)run_capture({"osascript", "-e", osascript_dialog_script(title, message)});
    } catch (...) {
    }
}

void open_url(const std::string& url) {
    if (int err = start_detached_errno({"open", url})) throw platform_error(start_failure_text("open", err));
}

void open_url_fallback(const std::string& url) {
    auto r = run_capture({"osascript", "-e", "open location \"" + applescript_escape(url) + "\""}, true);
    if (!r) throw platform_error("cannot start osascript");
    if (r->status != 0) throw platform_error("osascript could not open the URL: " + r->output);
}

}  // namespace zor::platform
