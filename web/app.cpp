#include "app.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "jobs.h"
#include "ledger_routes.h"
#include "platform.h"
#include "raw_request.h"
#include "refusals.h"
#include "request_rules.h"
#include "routes.h"
#include "static_files.h"
#include "storage_routes.h"
#include "studio.h"
#include "upload_form.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(p), ec);
    if (ec) abs = fs::path(p);
    fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Removes the files of one of the studio's own temporary patterns from a folder: what a studio
// killed mid-job left behind. Best effort; a file that cannot be removed stays.
void remove_leftovers(const fs::path& folder, bool (*is_leftover)(std::string_view name)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code file_ec;
        if (is_leftover(it->path().filename().string()) && it->is_regular_file(file_ec)) fs::remove(it->path(), file_ec);
    }
}

}  // namespace

service_paths locate(const std::optional<std::string>& resource_override,
                     const std::optional<std::string>& data_override, const fs::path& bundle_dir) {
    service_paths p;
    std::optional<fs::path> resource;
    if (resource_override && !resource_override->empty()) resource = resolved(*resource_override);
    if (resource && is_dir(*resource)) {
        p.root = *resource;
        p.web = is_dir(p.root / "web") ? p.root / "web" : p.root;
    } else {
        p.web = resolved((bundle_dir / "web").string());
        p.root = p.web.parent_path();
    }
    p.static_dir = is_dir(p.web / "static") ? p.web / "static" : p.root / "static";
    std::optional<fs::path> data;
    if (data_override && !data_override->empty()) data = resolved(*data_override);
    p.data = data && is_dir(*data) ? *data : p.root;
    p.uploads = p.data / "uploads";
    p.outputs = p.data / "outputs";
    if (!is_dir(p.static_dir)) throw service_error(fmt::format("static folder not found: {}", p.static_dir.string()));
    return p;
}

struct app::impl {
    service_paths paths;
    request_server server;
    int port = 0;
    request_logger log;
    job_runner jobs;

    explicit impl(service_paths p) : paths(std::move(p)), jobs(paths) {}

    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
        if (!allowed_host(req.get_header_value("Host"), port)) {
            answer_detail(res, 403, MSG_FOREIGN_HOST);
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && req.has_header("Origin") && !allowed_origin(req.get_header_value("Origin"), port)) {
            answer_detail(res, 403, MSG_FOREIGN_ORIGIN);
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        route_kind kind = route_of(req.path);
        bool method_ok = kind == route_kind::post ? req.method == "POST"
                                                  : req.method == "GET" || req.method == "HEAD";
        if (kind == route_kind::none || !method_ok) {
            if (kind == route_kind::none) {
                answer_detail(res, 404, "Not Found");
            } else {
                answer_detail(res, 405, "Method Not Allowed");
                res.set_header("Allow", kind == route_kind::post ? "POST" : "GET, HEAD");
            }
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void answer_get(endpoint what, const httplib::Request& req, httplib::Response& res) {
        switch (what) {
            case endpoint::index: return answer_index(paths.static_dir, res);
            case endpoint::favicon: return answer_favicon(paths.static_dir, res);
            case endpoint::static_file: return answer_static_file(paths.static_dir, req.matches[1].str(), res);
            case endpoint::download: return jobs.download(req.matches[1].str(), req.get_param_value("as"), res);
            case endpoint::preview: return jobs.preview(req.matches[1].str(), req.matches[2].str(), res);
            case endpoint::batch_progress: return jobs.batch_progress(req.matches[1].str(), res);
            case endpoint::batch_zip: return jobs.batch_zip(req.matches[1].str(), res);
            case endpoint::ledger: return answer_ledger(paths, req, res);
            case endpoint::ledger_csv: return answer_ledger_csv(paths, req, res);
            case endpoint::batches: return jobs.batches(res);
            case endpoint::storage: return answer_storage(paths, res);
            case endpoint::cleanup:
            case endpoint::watermark:
            case endpoint::batch:
            case endpoint::batch_review:
            case endpoint::identify: break;
        }
    }

    void routes() {
        // Requests that wait for a job slot hold their thread; the extra threads keep the page,
        // downloads and readiness probes answered while every core is busy with a job.
        const std::size_t threads = static_cast<std::size_t>(jobs.slot_count()) + 8;
        server.new_task_queue = [threads] {
            // The server takes ownership of the queue and deletes it when it stops.
            return std::make_unique<httplib::ThreadPool>(threads).release();
        };
        // One request per connection: a refusal sent before its body was read must end the
        // connection rather than have the unread body parsed as the next request, and an idle
        // browser connection must not hold a worker thread for the keep-alive time.
        server.set_keep_alive_max_count(1);
        // The framework's default on POSIX is SO_REUSEPORT alone, which lets another process of
        // the same user listen on the port beside the studio (the kernel then splits connections
        // between them) and, on some systems, keeps the port from being bound again while a
        // client still holds a connection to a studio that has ended.
        server.set_socket_options(
            [](socket_t socket) { platform::prepare_listening_socket(static_cast<std::uintptr_t>(socket)); });
        // Bodies longer than this are cut off while reading even without a Content-Length.
        server.set_payload_max_length(MAX_UPLOAD_BYTES + MAX_FORM_OVERHEAD_BYTES);
        // A client that asks before sending its body (curl does for large files) hears the
        // refusal instead of "100 Continue".
        server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "POST" && route_of(req.path) == route_kind::post && refused_for_length(req, res)) return 400;
            return 100;
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
        for (const route& r : ROUTES) {
            if (r.kind == route_kind::post) {
                server.Post(r.pattern, [this, what = r.what](const httplib::Request& req, httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
                    if (what == endpoint::identify) return jobs.identify(req, res, reader);
                    if (what == endpoint::batch) return jobs.batch(req, res, reader);
                    if (what == endpoint::batch_review) return jobs.batch_review(req, res, reader);
                    if (what == endpoint::cleanup) return answer_cleanup(paths, jobs.board(), res, reader);
                    jobs.watermark(req, res, reader);
                });
            } else {
                server.Get(r.pattern, [this, what = r.what](const httplib::Request& req, httplib::Response& res) {
                    answer_get(what, req, res);
                });
            }
        }
        server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // The framework's own refusals while reading a request (a body cut off at the limit).
            if (res.status == 413) {
                answer_detail(res, 400, MSG_TOO_LARGE);
                close_after(res);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
        // The one place a failure no handler foresaw becomes an answer the page can show.
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
            std::string reason = "unknown failure";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
            }
            answer_detail(res, 500, fmt::format(MSG_UNHANDLED, reason));
        });
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            if (log)
                log(fmt::format("{}:{} - \"{} {} {}\" {}", req.remote_addr, req.remote_port, req.method, req.path,
                                req.version, res.status));
        });
    }
};

app::app(service_paths paths) : impl_(std::make_unique<impl>(std::move(paths))) {
    if (!is_dir(impl_->paths.static_dir))
        throw service_error(fmt::format("static folder not found: {}", impl_->paths.static_dir.string()));
    for (const fs::path& dir : {impl_->paths.uploads, impl_->paths.outputs}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !is_dir(dir)) throw service_error(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    }
    // No job of this studio runs yet, so the studio's temporary files here are a killed one's.
    remove_leftovers(impl_->paths.uploads, is_upload_part_name);
    remove_leftovers(impl_->paths.outputs, is_output_temporary_name);
    impl_->routes();
}

app app::from_environment(const fs::path& bundle_dir) {
    const auto data = studio::exported_data_folder();
    return app(locate(platform::get_env("ZOR_WM_RESOURCE"), data ? std::optional(text::utf8_of(*data)) : std::nullopt,
                      bundle_dir));
}

app::app(app&&) noexcept = default;
app& app::operator=(app&&) noexcept = default;
app::~app() = default;

const service_paths& app::paths() const { return impl_->paths; }

void app::serve(const std::string& host, int port, request_logger log) {
    impl_->port = port;
    impl_->log = std::move(log);
    if (port < 1 || port > 65535) throw service_error(fmt::format("invalid port {}", port));
    if (!impl_->server.bind_to_port(host, port))
        throw service_error(fmt::format("cannot listen on {}:{}: {}", host, port, std::strerror(errno)));
    if (!impl_->server.listen_after_bind())
        throw service_error(fmt::format("serving on {}:{} stopped unexpectedly", host, port));
}

void app::stop() { impl_->server.stop(); }

bool app::is_running() const { return impl_->server.is_running(); }

std::string app::answer_raw_request(std::string_view bytes, int port) {
    impl_->port = port;
    return impl_->server.answer_from_memory(bytes);
}

}  // namespace zor::web
