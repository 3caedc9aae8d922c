// The studio's local web service: the browser page, its files, the upload that runs one watermark
// job, the download of the produced file and a PNG preview of its pages. Endpoints in API.md.
//
// The service listens on one host and port and answers only requests addressed to that port on
// this machine (Host 127.0.0.1:PORT or localhost:PORT; a POST's Origin, when sent, the studio's
// own). Requests run on a pool of threads; watermark jobs and previews run at most one per core at
// a time, so a long job never holds up the page, downloads or readiness probes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zor::web {

// The service cannot be built (its static folder is missing, its data folders cannot be made) or
// cannot serve (the port cannot be listened on). what() is the message for the user's dialog.
class service_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the service finds its page and keeps its files; all absolute.
struct service_paths {
    std::filesystem::path root;        // ROOT
    std::filesystem::path web;         // WEB
    std::filesystem::path static_dir;  // STATIC: index.html, assets/favicon.png, anything under /static
    std::filesystem::path data;        // DATA
    std::filesystem::path uploads;     // DATA/uploads: "{job}_{safe_name}"
    std::filesystem::path outputs;     // DATA/outputs: "{job}_{out_name}"
    // The ledger as ZOR_WM_LEDGER named it (a file or a PostgreSQL URI; unset or empty:
    // DATA/ledger.sqlite3), and the second folder of its snapshots as ZOR_WM_LEDGER_BACKUP named it
    // (unset or empty: the one saved from the page). issuing/studio_ledger.h has the rules.
    std::optional<std::string> ledger_env, backup_env;
};

// Resolves the folders from the two overrides (ZOR_WM_RESOURCE, ZOR_WM_DATA; empty or unset is
// nullopt) and the bundle directory, the fallback home of the packaged "web" folder. Creates
// nothing. Throws service_error when the static folder does not exist.
service_paths locate(const std::optional<std::string>& resource_override,
                     const std::optional<std::string>& data_override,
                     const std::filesystem::path& bundle_dir);

class app {
public:
    // Builds the service on the given folders and creates "uploads" and "outputs" with any missing
    // parents. Throws service_error when the static folder is missing or a folder cannot be made.
    explicit app(service_paths paths);
    // The same from ZOR_WM_RESOURCE and ZOR_WM_DATA, with ZOR_WM_LEDGER and ZOR_WM_LEDGER_BACKUP.
    static app from_environment(const std::filesystem::path& bundle_dir);

    app(app&&) noexcept;
    app& operator=(app&&) noexcept;
    ~app();

    const service_paths& paths() const;

    // One line per answered request, e.g. `127.0.0.1:51234 - "GET / HTTP/1.1" 200`.
    using request_logger = std::function<void(const std::string& line)>;

    // Serves on host:port on the calling thread until stop() is called, then returns. Throws
    // service_error when the port cannot be listened on. Call once per app.
    void serve(const std::string& host, int port, request_logger log = {});
    // Ends serve() from any thread; harmless before serve() and after it has returned.
    void stop();
    // True while serve() accepts connections.
    bool is_running() const;

    // Answers one request given as the bytes a connection carries, by the same path serve() takes,
    // as if it had arrived on `port` (the port the Host and Origin checks expect), and returns the
    // bytes sent back. Lets the request path be exercised without a socket. Not for use while
    // serve() runs.
    std::string answer_raw_request(std::string_view bytes, int port);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace zor::web
