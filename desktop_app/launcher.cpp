/*
 * Picks the mode, locates the package's and the user's folders, and wraps the chosen mode so that
 * a failure ends in a log entry, a dialog and an exit status. The locations build on one another:
 * the executable's path gives the bundle and data folders, and the log path comes from the data
 * folder, so asking for it also creates that folder. configure_paths passes the results on through
 * environment variables. run_guarded collects the failure texts while the exception is still being
 * handled, then exports the locations before it logs and alerts.
 */
#include "launcher.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "platform.h"
#include "studio.h"
#include "utf8.h"

namespace zor::launcher {
namespace fs = std::filesystem;
namespace {

// Compares ASCII characters only, so the bytes of a multi-byte UTF-8 character do not match and
// the result does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only an unset variable takes the default; a value that cannot be parsed throws instead of being
// replaced silently.
int read_port() {
    auto value = platform::get_env("ZOR_WM_PORT");
    if (!value) return studio::DEFAULT_PORT;
    auto port = studio::parse_port(*value);
    if (!port) throw port_error("ZOR_WM_PORT 값이 정수가 아닙니다: \"" + *value + "\" (예: " + studio::DEFAULT_PORT_TEXT + ")");
    return *port;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The error_code form makes a path that cannot be examined count as absent instead of throwing, so
// the search goes on to the next candidate.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);  // follows links
}

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. If it fails,
// the mangled name is returned as it is.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The kind of the exception being handled, whatever its type.
std::string current_kind() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : "unknown failure";
}

// Rethrows the failure held inside e, if there is one, so that current_kind sees the inner
// exception. The depth limit ends a long chain after 17 "caused by" lines (depths 0 to 16); an
// inner failure that is not a std::exception ends it at once.
void append_nested(std::string& report, const std::exception& e, int depth) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        report += "\n  caused by " + current_kind() + ": " + inner.what();
        if (depth < 16) append_nested(report, inner, depth + 1);
    } catch (...) {
        report += "\n  caused by " + current_kind();
    }
}

}  // namespace

int PORT() {
    // If read_port throws, the static stays uninitialized and the next call reads the variable
    // again; after a success the value is fixed.
    static const int port = read_port();
    return port;
}

void check_listen_port(int port) {
    if (port < 1 || port > 65535)
        throw std::runtime_error("port " + std::to_string(port) + " is outside 1..65535");
}

mode choose_mode(const std::vector<std::string>& args) {
    bool install = false;
    for (const auto& arg : args) {
        std::string a = lower_ascii(arg);
        // MCP returns at once while install is only remembered, so "install --mcp" gives MCP
        // whatever the order.
        if (a == "--mcp" || a == "mcp") return mode::mcp;
        if (a == "--install" || a == "install") install = true;
    }
    return install ? mode::install : mode::ui;
}

fs::path find_resource_dir(const fs::path& bundle, const fs::path& exe_dir) {
    const fs::path candidates[] = {bundle, bundle / "web", exe_dir.parent_path() / "Resources",
                                   exe_dir.parent_path() / "Frameworks", exe_dir};
    for (const auto& candidate : candidates) {
        if (file_exists(candidate / "web" / "static" / "index.html") || file_exists(candidate / "static" / "index.html"))
            return candidate;
    }
    return bundle;
}

fs::path running_executable() { return platform::executable_path(); }

fs::path bundle_dir() { return running_executable().parent_path(); }

fs::path resource_dir() { return find_resource_dir(bundle_dir(), running_executable().parent_path()); }

fs::path data_dir() {
    fs::path dir = text::path_from_utf8(studio::data_folder_beside(text::utf8_of(running_executable())));
    // The parent comes first, then its two subfolders. A folder that already exists is no error;
    // the is_directory test also catches a plain file of that name when no error was reported.
    for (const fs::path& folder : {dir, dir / "uploads", dir / "outputs"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder))
            throw std::runtime_error("cannot create the data folder " + text::utf8_of(folder) + ": " +
                                     (ec ? ec.message() : std::string("a file of that name is in the way")));
    }
    return dir;
}

fs::path log_path() { return data_dir() / "studio.log"; }

std::string log_line(std::string_view message) {
    size_t end = message.size();
    while (end > 0 && is_space(message[end - 1])) --end;
    std::string line(message.substr(0, end));
    line += '\n';
    return line;
}

void log(std::string_view message) {
    const std::string line = log_line(message);
    // Finding the log path may itself fail, because it creates the data folder; catching that here
    // lets the echo below still happen.
    try {
        // Text mode: the platform's line breaks (CR LF on Windows) in the file as on the console.
        std::ofstream file(log_path(), std::ios::app);
        file << line;
    } catch (...) {
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void alert(const std::string& title, const std::string& message) {
    // Logged before the dialog, which waits for the user and may fail to open.
    log("ALERT " + title + ": " + message);
    try {
        platform::show_error_dialog(title, message);
    } catch (...) {
    }
}

void configure_paths() {
    // Both folders are settled before the first variable is written, so a data folder that cannot
    // be created leaves the environment as it was.
    const fs::path resources = resource_dir();
    const fs::path data = data_dir();
    platform::set_env("ZOR_WM_RESOURCE", text::utf8_of(resources));
    platform::set_env("ZOR_WM_DATA", text::utf8_of(data));
    platform::set_env("ZOR_WM_PORT", std::to_string(PORT()));
}

std::string fatal_dialog_message(std::string_view error, const fs::path& log_file) {
    return "오류: " + std::string(error) + "\n\n로그: " + text::utf8_of(log_file);
}

std::string current_failure_report(std::string_view where) {
    std::string report = "Unhandled failure in " + std::string(where);
    try {
        // Rethrows the exception the caller is handling, to sort it by type; with none in flight
        // this would end the process. The caller's exception stays current afterwards, so
        // current_failure_message can be called next in the same handler.
        throw;
    } catch (const std::exception& e) {
        report += "\n  " + current_kind() + ": " + e.what();
        append_nested(report, e, 0);
    } catch (...) {
        report += "\n  " + current_kind();
    }
    return report;
}

std::string current_failure_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure (" + current_kind() + ")";
    }
}

int run_guarded(std::string_view where, const std::function<void()>& run_mode) {
    std::string report, message;
    try {
        run_mode();
        return 0;
    } catch (const exit_request& request) {
        return request.status();
    } catch (...) {
        // Both texts must be taken inside this handler: once it ends, the exception is no longer
        // current. The steps below then work from the strings alone.
        report = current_failure_report(where);
        message = current_failure_message();
    }
    fs::path log_file;
    try {
        // The failure may have come before the mode exported anything, so this is done again here.
        // It also brings out a data folder failure that log would swallow.
        configure_paths();
        log_file = log_path();
    } catch (...) {
        // This names the second failure; report still holds the first, and both go to standard
        // error.
        const std::string second = current_failure_message();
        std::fprintf(stderr, "%s\nThe fatal path could not prepare the data folder either: %s\n", report.c_str(),
                     second.c_str());
        std::fflush(stderr);
        return FATAL_EXPORT_FAILURE;
    }
    log(report);
    alert(std::string(FATAL_TITLE), fatal_dialog_message(message, log_file));
    return FATAL_STATUS;
}

}  // namespace zor::launcher
