#include "ui_mode.h"

#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app.h"
#include "launcher.h"
#include "modes.h"
#include "platform.h"
#include "studio.h"
#include "utf8.h"

namespace zor::launcher {

namespace {

// The browser-opening task of the background thread.
void _open(const std::string& url) {
    try {
        if (wait_http(url, READINESS_WAIT_AFTER_START)) {
            open_browser(url);
        } else {
            alert("연결 실패", fmt::format("서버가 응답하지 않습니다.\n{}\n\n로그 파일:\n{}", url, text::utf8_of(log_path())));
        }
    } catch (...) {
        // A thread must not end the process; the log already says what the user needs.
    }
}

// The web service's request log: standard output at information level.
void log_request(const std::string& line) {
    std::string out = "INFO:     " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void kill_port(int port) {
    try {
        // Nothing listening: no pause and no second listing. Windows ends a process at the first
        // request, so it has no second pass either.
        if (!studio::end_port_listeners(port) || platform::current_os() == platform::os_family::windows) return;
        std::this_thread::sleep_for(PAUSE_BEFORE_KILL);
        studio::end_port_listeners(port, true);
    } catch (...) {
        // Freeing the port is best effort; serving will report a port that stays taken.
    }
}

bool port_open(int port) { return platform::tcp_connect(std::string(studio::HOST), port, TCP_PROBE_TIMEOUT); }

bool wait_http(const std::string& url, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (studio::http_ok(url, READINESS_REQUEST_TIMEOUT)) return true;
        std::this_thread::sleep_for(PAUSE_AFTER_FAILED_REQUEST);
    }
    return false;
}

void open_browser(const std::string& url) {
    try {
        log("Opening browser: " + url);
        try {
            platform::open_url(url);
        } catch (const std::exception& e) {
            log(std::string("browser open failed: ") + e.what());
            try {
                platform::open_url_fallback(url);
            } catch (const std::exception& e2) {
                log(std::string("default browser fallback failed too: ") + e2.what());
            }
        }
    } catch (...) {
        // Opening a browser is best effort.
    }
}

void run_ui() {
    configure_paths();
    const std::filesystem::path data = data_dir();
    log(std::string(50, '='));
    log("ZOR Watermark Studio starting");
    log("resource=" + text::utf8_of(resource_dir()));
    log("data=" + text::utf8_of(data));
    log("executable=" + text::utf8_of(running_executable()));

    const int port = PORT();
    kill_port(port);
    std::this_thread::sleep_for(PAUSE_AFTER_FREEING_PORT);

    const std::string url = fmt::format("http://{}:{}/", studio::HOST, port);
    if (port_open(port)) {
        log(fmt::format("Port {} still busy — trying to use it anyway if HTTP is ours", port));
        if (wait_http(url, BUSY_PORT_READINESS_WAIT)) {
            open_browser(url);
            alert("ZOR Watermark Studio",
                  fmt::format("이미 실행 중입니다.\n브라우저에서 열어 주세요.\nhttp://{}:{}", studio::HOST, port));
            std::this_thread::sleep_for(PAUSE_AFTER_ALREADY_RUNNING);
            return;
        }
    }

    std::optional<web::app> service;
    try {
        service.emplace(web::app::from_environment(bundle_dir()));
    } catch (...) {
        log(current_failure_report("building the web service"));
        alert("실행 실패",
              fmt::format("앱을 불러오지 못했습니다.\n{}\n\n로그: {}", current_failure_message(), text::utf8_of(log_path())));
        throw exit_request(FATAL_STATUS);
    }

    // A termination request (the MCP server's stop, Ctrl+C) stops serving, so UI mode ends with 0.
    platform::on_termination_request([&service] { service->stop(); });
    // Not joined: the process ends whenever serving ends, wherever this thread is.
    std::thread(_open, url).detach();

    log("Serving ZOR Watermark Studio at " + url);
    try {
        check_listen_port(port);
        service->serve(std::string(studio::HOST), port, log_request);
    } catch (...) {
        log(current_failure_report("serving the web service"));
        alert("서버 오류", fmt::format("{}\n\n로그: {}", current_failure_message(), text::utf8_of(log_path())));
        throw exit_request(FATAL_STATUS);
    }
}

}  // namespace zor::launcher
