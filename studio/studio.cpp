#include "studio.h"

#include <httplib.h>

#include <charconv>
#include <cstdint>

#include "platform.h"
#include "utf8.h"

namespace zor::studio {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// dir joined with name by sep, without doubling a separator that dir already ends with.
std::string join(std::string_view dir, std::string_view name, char sep) {
    std::string out(dir);
    if (out.empty() || !is_separator(out.back())) out += sep;
    out += name;
    return out;
}

// Splits at the last separator: ("/a/b", "c") for "/a/b/c"; the folder part keeps a lone root.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
    size_t pos = path.find_last_of("/\\");
    if (pos == std::string_view::npos) return {std::string_view(), path};
    return {path.substr(0, pos), path.substr(pos + 1)};
}

}  // namespace

std::optional<int> parse_port(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    std::string_view number = text.substr(begin, end - begin);
    bool negative = false;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    if (number.empty()) return std::nullopt;
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::string data_folder_beside(std::string_view exe) {
    size_t last = exe.find_last_of("/\\");
    char sep = last == std::string_view::npos ? '/' : exe[last];
    auto [exe_dir, exe_name] = split_last(exe);
    auto [contents, x_name] = split_last(exe_dir);
    auto [app, contents_name] = split_last(contents);
    // Only the two innermost names mark a bundle; the folder above "Contents" may be called anything.
    if (x_name == "MacOS" && contents_name == "Contents" && contents.find_first_of("/\\") != std::string_view::npos) {
        auto [app_parent, app_name] = split_last(app);
        std::string_view home = app_parent;
        if (home.empty() && app.find_first_of("/\\") == 0) home = app.substr(0, 1);  // the bundle sits at the root
        return join(home, DATA_FOLDER_NAME, sep);
    }
    if (exe_dir.empty() && last == 0) return join(exe.substr(0, 1), DATA_FOLDER_NAME, sep);
    return join(exe_dir, DATA_FOLDER_NAME, sep);
}

std::optional<std::filesystem::path> exported_data_folder() {
    auto value = platform::get_env("ZOR_WM_DATA");
    if (!value || value->empty()) return std::nullopt;
    return text::path_from_utf8(*value);
}

bool http_ok(const std::string& url, std::chrono::milliseconds timeout) {
    try {
        // Split "http://host:port/path" into the client's origin and the request path. The
        // client's default Host header, "host:port", is one the studio accepts.
        const auto scheme_end = url.find("://");
        const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
        const std::string origin = path_start == std::string::npos ? url : url.substr(0, path_start);
        const std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
        httplib::Client client(origin);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        client.set_write_timeout(timeout);
        client.set_follow_location(true);
        auto answer = client.Get(path);
        return answer && answer->status >= 200 && answer->status < 300;
    } catch (...) {
        // A malformed URL or answer is a failed probe like any other.
        return false;
    }
}

std::optional<int> end_port_listeners(int port, bool force) {
    try {
        auto pids = platform::listening_pids(port);
        if (!pids) return std::nullopt;
        const int self = platform::current_pid();
        int reached = 0;
        for (int pid : *pids)
            if (pid != self && platform::terminate_process(pid, force).outcome == platform::signal_outcome::delivered)
                ++reached;
        return reached;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zor::studio
