/*
 * Starts, probes and stops the studio, and words each answer from what the probes show at that
 * moment. start_studio spawns the executable and records its PID; stop_studio reads that PID back,
 * checks that it may still name the studio, signals it and then turns to whatever still listens on
 * the port. A successful HTTP answer, not the PID file, decides whether the studio counts as
 * running.
 */
#include "studio_tools.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform.h"
#include "studio.h"

namespace zor::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forty pauses of 250 ms make ten seconds; the HTTP probes between them come on top.
constexpr int START_POLLS = 40;
constexpr auto START_POLL_PAUSE = 250ms;
constexpr auto PORT_PROBE_TIMEOUT = 400ms;
constexpr auto HTTP_PROBE_TIMEOUT = 1500ms;

const char* python_bool(bool value) { return value ? "True" : "False"; }

}  // namespace

// For " 17\n" the first kept index is 1 and the last is 2, so two characters remain: "17".
std::optional<int> parse_pid_text(std::string_view content) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = content.find_first_not_of(blanks);
    // Must come before substr, which throws for a start of npos.
    if (first == std::string_view::npos) return std::nullopt;
    content = content.substr(first, content.find_last_not_of(blanks) - first + 1);
    // from_chars would accept a leading minus sign, so "-5" has to be refused here.
    if (content.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int pid = 0;
    auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), pid);
    // A number too large for int is reported through error; "0" parses well and is refused by the
    // last condition.
    if (error != std::errc() || end != content.data() + content.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<int> studio_control::_read_pid() const {
    std::ifstream file(config_.pid_file(), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return parse_pid_text(content.str());
}

void studio_control::_write_pid(int pid) const {
    // Written beside the PID file and renamed over it, so a reader never sees half a number.
    const fs::path target = config_.pid_file();
    fs::path temporary = target;
    // The PID in the name keeps two servers with the same data folder from writing the same
    // temporary file.
    temporary += fmt::format(".{}.tmp", platform::current_pid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << std::to_string(pid);
        // Closing flushes, so a full disk shows in the stream's state before the rename; the
        // destructor would hide it.
        file.close();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error(fmt::format("cannot write {}", target.string()));
        }
    }
    fs::rename(temporary, target);
}

void studio_control::_clear_pid() const {
    std::error_code ignored;
    fs::remove(config_.pid_file(), ignored);
}

bool studio_control::_port_open() const {
    return platform::tcp_connect(config_.host, config_.port, PORT_PROBE_TIMEOUT);
}

bool studio_control::_http_ok() const {
    return studio::http_ok(config_.url + "/", HTTP_PROBE_TIMEOUT);
}

void studio_control::_open_browser(const std::string& url) const {
    try {
        platform::open_url(url);
    } catch (...) {
        // Opening the browser is a courtesy; the answer text already names the address.
    }
}

bool studio_control::may_be_our_studio(int pid) const {
    // Server and studio are the same executable, so the comparison of images below would match
    // this process too.
    if (pid == platform::current_pid()) return false;
    auto image = platform::process_executable(pid);
    // A process whose image we may not read is not known to be something else: signalling it
    // decides, and a refusal is reported instead of being taken for a stopped studio.
    if (!image) return platform::process_exists(pid);
    std::error_code ec;
    // equivalent compares the files themselves, so a symbolic link or another spelling of the path
    // matches. An error counts as no match.
    return *image == config_.executable || fs::equivalent(*image, config_.executable, ec);
}

std::string studio_control::start_studio(bool open_browser) {
    // Asking first keeps a second call from spawning a second studio and overwriting the PID file.
    if (_http_ok()) {
        if (open_browser) _open_browser(config_.url);
        return fmt::format("Studio already running at {}", config_.url);
    }
    // Must precede the spawn: the working directory, the log and the PID file all need this
    // folder.
    fs::create_directories(config_.data_dir);

    platform::spawn_options options;
    options.argv = {config_.executable.string()};
    options.working_dir = config_.data_dir;
    auto env = platform::environment();
    // The child inherits this environment with the port replaced, so that it listens where the
    // probes look.
    env["ZOR_WM_PORT"] = std::to_string(config_.port);
    options.env = std::move(env);
    options.append_output_to = config_.log_file();
    options.new_session = true;
    platform::child_process child = platform::spawn(options);
    // Recorded before the wait, so stop_studio can find a studio that is slow to answer.
    _write_pid(child.pid());

    for (int poll = 0; poll < START_POLLS; ++poll) {
        std::this_thread::sleep_for(START_POLL_PAUSE);
        if (_http_ok()) {
            if (open_browser) _open_browser(config_.url);
            return fmt::format(
                "ZOR Watermark Studio started.\n"
                "URL: {}\n"
                "Drag & drop a PDF, set buyer/order, generate watermarked PDF.\n"
                "pid={}",
                config_.url, child.pid());
        }
        if (auto status = child.poll()) {
            // The process has ended, and its PID may later be given to another program.
            _clear_pid();
            return fmt::format("Failed to start studio (exit {}). See studio.log", *status);
        }
    }
    return fmt::format("Studio process started (pid={}) but not ready yet. Open {} manually.", child.pid(),
                       config_.url);
}

std::string studio_control::studio_status() {
    auto pid = _read_pid();
    bool up = _http_ok();
    bool port = _port_open();
    return fmt::format(
        "url={}\n"
        "http_ok={}\n"
        "port_open={}\n"
        "pid_file={}\n"
        "hint={}",
        config_.url, python_bool(up), python_bool(port), pid ? std::to_string(*pid) : "None",
        up ? fmt::format("Open browser to {}", config_.url) : "Call start_studio");
}

std::string studio_control::stop_studio() {
    bool stopped = false;
    if (auto pid = _read_pid(); pid && may_be_our_studio(*pid)) {
        auto result = platform::terminate_process(*pid);
        // Returns before the PID file is cleared, so a later call can try the same PID again.
        if (result.outcome == platform::signal_outcome::failed)
            return fmt::format("Could not stop pid {}: {}", *pid, result.message);
        stopped = result.outcome == platform::signal_outcome::delivered;
    }
    _clear_pid();

    // Only the port's listeners: a browser still connected to the studio is left alone. Windows
    // ends the recorded PID only.
    if (platform::current_os() != platform::os_family::windows && _port_open()) {
        // Reaches a studio whose PID file is missing or stale.
        if (auto reached = studio::end_port_listeners(config_.port); reached && *reached > 0) stopped = true;
    }
    // After a delivered signal the HTTP probe is skipped, as the studio may still answer while it
    // shuts down. With nothing to stop and no answer, the text is the same.
    if (stopped || !_http_ok()) return "Studio stopped.";
    return "Studio may still be running; try again.";
}

}  // namespace zor::mcp
