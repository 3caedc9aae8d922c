// Linux (and any other Unix-like system): /proc, no dialogs, xdg-open.
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform.h"
#include "posix_start.h"

namespace zor::platform {

os_family current_os() { return os_family::other; }

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw platform_error("cannot find the running executable: " + ec.message());
    return p;
}

std::optional<std::filesystem::path> process_executable(int pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<std::string> process_start(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so fields are
    // counted from its last ")". The state is field 3, the start time (clock ticks since boot) 22.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state, field;
    fields >> state;
    for (int i = 4; i <= 22 && fields >> field; ++i) {
    }
    if (state.empty() || state == "Z" || state == "X" || field.empty()) return std::nullopt;
    return field;
}

std::string machine_id() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (std::getline(in, id) && !id.empty()) return id;
    }
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

void show_error_dialog(const std::string&, const std::string&) {}

// glibc keeps freed memory in each thread's arena; trimming returns the free pages of all arenas.
void release_free_memory() { malloc_trim(0); }

void open_url(const std::string& url) {
    if (int err = start_detached_errno({"xdg-open", url})) throw platform_error(start_failure_text("xdg-open", err));
}

void open_url_fallback(const std::string& url) {
    // The browsers a Debian-style system names for "the default one", then $BROWSER.
    std::vector<std::string> candidates;
    if (auto browser = get_env("BROWSER"); browser && !browser->empty()) candidates.push_back(*browser);
    for (const char* name : {"x-www-browser", "sensible-browser", "www-browser"}) candidates.emplace_back(name);
    for (const auto& name : candidates) {
        if (find_on_path(name) && start_detached({name, url})) return;
    }
    throw platform_error("no default browser found ($BROWSER, x-www-browser, sensible-browser, www-browser)");
}

}  // namespace zor::platform
