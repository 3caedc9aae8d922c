#include "app.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <semaphore>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "job_inputs.h"
#include "names.h"
#include "platform.h"
#include "preview.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr const char* MISSING_INDEX_HTML = "<h1>ZOR Watermark Studio</h1><p>static/index.html missing</p>";

constexpr const char* MSG_PDF_ONLY = "PDF 파일만 업로드할 수 있습니다.";
constexpr const char* MSG_TOO_SMALL = "파일이 비어 있거나 너무 작습니다.";
constexpr const char* MSG_TOO_LARGE = "파일 크기 제한: 80MB";
constexpr const char* MSG_NOT_FOUND_FILE = "파일을 찾을 수 없습니다.";
constexpr const char* MSG_NO_SUCH_PAGE = "페이지를 찾을 수 없습니다.";
constexpr const char* MSG_FOREIGN_HOST = "이 주소로 들어온 요청은 받지 않습니다. http://127.0.0.1 주소로 열어 주세요.";
constexpr const char* MSG_FOREIGN_ORIGIN = "다른 사이트에서 보낸 요청은 받지 않습니다.";
constexpr const char* MSG_INVALID_FIELDS = "입력 값이 올바르지 않습니다: {}";
constexpr const char* MSG_CANNOT_STORE = "업로드 파일을 저장할 수 없습니다: {} ({})";
constexpr const char* MSG_UNHANDLED = "요청을 처리하지 못했습니다: {}";

// Longer side of a preview image in pixels; also what keeps a huge page from costing huge memory.
constexpr int PREVIEW_MAX_SIDE = 1200;
// Text fields are small; this bounds what a client can make the service hold besides the file.

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void answer_detail(httplib::Response& res, int status, const std::string& detail) {
    res.status = status;
    res.set_content(dump(json{{"detail", detail}}), "application/json");
}

// For refusals sent before the request body has been read: the unread rest must not be taken as
// the next request on this connection.
void close_after(httplib::Response& res) { res.set_header("Connection", "close"); }

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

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

std::string mime_type_of(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},                 {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},              {".webp", "image/webp"},
        {".woff", "font/woff"},                {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},                  {".pdf", "application/pdf"},
    };
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The regular file at a decoded request path below the static folder, never anything outside it:
// ".." segments, absolute paths and links that lead out are all refused.
std::optional<fs::path> static_file(const fs::path& static_dir, const std::string& rel) {
    if (rel.empty() || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return std::nullopt;
    fs::path relative = text::path_from_utf8(rel);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    fs::path base = fs::canonical(static_dir, ec);
    if (ec) return std::nullopt;
    fs::path target = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (b != base.end()) return std::nullopt;
    return target;
}

// The stored output named by a download or preview path segment (already percent-decoded): its
// last path component, which must be a regular file directly in the outputs folder.
std::optional<fs::path> stored_output(const fs::path& outputs, const std::string& segment) {
    if (segment.find('\0') != std::string::npos) return std::nullopt;
    fs::path name = text::path_from_utf8(segment).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    fs::path file = outputs / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// What a route accepts; GET routes answer HEAD too.
enum class route_kind { none, get, post };

route_kind route_of(const std::string& path) {
    static const std::regex get_routes(R"(/|/favicon\.png|/static/.*|/api/download/[^/]+|/api/preview/[^/]+/[0-9]+)");
    if (path == "/api/watermark") return route_kind::post;
    if (std::regex_match(path, get_routes)) return route_kind::get;
    return route_kind::none;
}

// One multipart upload as it is received: text fields kept, the file part streamed to a
// temporary file in the uploads folder (only while its name is acceptable and its size within
// the limit), so a request never holds the document in memory.
struct upload_form {
    std::map<std::string, std::string> fields;  // first value of each text field
    bool has_file = false;
    std::string client_filename;
    std::size_t file_bytes = 0;
    bool too_large = false;
    std::size_t text_bytes = 0;

    fs::path part_path;
    std::ofstream part;
    bool write_failed = false;
    std::string write_error;  // why storing failed, for the user

    enum class sink { discard, text, file } current = sink::discard;
    std::string* current_text = nullptr;

    bool on_header(const httplib::MultipartFormData& header) {
        current = sink::discard;
        current_text = nullptr;
        // A file part carries a filename parameter or a content type (browsers send filename=""
        // with application/octet-stream for an empty picker); a plain text field neither.
        bool is_file_part = !header.filename.empty() || !header.content_type.empty();
        if (header.name == "file" && is_file_part) {
            if (has_file) return true;
            has_file = true;
            client_filename = header.filename;
            current = sink::file;
            if (accepted_upload_name(client_filename)) {
                part.open(part_path, std::ios::binary | std::ios::trunc);
                if (!part) storing_failed();
            }
            return true;
        }
        if (!is_file_part && !fields.contains(header.name)) {
            current_text = &fields[header.name];
            current = sink::text;
        }
        return true;
    }

    bool on_data(const char* data, std::size_t len) {
        if (current == sink::file) {
            // A file over the limit is still read to its end (the body as a whole is capped), so
            // that the fields after it and the checks before the size one decide first; only
            // storing it stops.
            file_bytes += len;
            if (file_bytes > MAX_UPLOAD_BYTES && part.is_open()) part.close();
            if (part.is_open() && !write_failed) {
                part.write(data, static_cast<std::streamsize>(len));
                if (!part) storing_failed();
            }
        } else if (current == sink::text) {
            text_bytes += len;
            if (text_bytes > MAX_FORM_OVERHEAD_BYTES) {
                too_large = true;
                return false;  // stop reading: the answer is known and the rest is not wanted
            }
            current_text->append(data, len);
        }
        return true;
    }

    // Called right after the failed call, while errno still tells why (a full disk, a folder gone).
    void storing_failed() {
        if (!write_failed) write_error = std::strerror(errno);
        write_failed = true;
        // The rest of the part is still read, but what was written gives the disk back at once.
        part.close();
        std::error_code ec;
        fs::remove(part_path, ec);
    }

    std::string field(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    }
};

// Removes the temporary part file whatever way the request ends.
struct part_file_guard {
    upload_form& form;
    ~part_file_guard() {
        if (form.part.is_open()) form.part.close();
        std::error_code ec;
        fs::remove(form.part_path, ec);
    }
};

std::optional<std::uintmax_t> declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string v = req.get_header_value("Content-Length");
    std::uintmax_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uintmax_t>::max();
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

// The framework's server with its one-request entry point opened, so that a request can also be
// answered from bytes in memory.
class request_server : public httplib::Server {
public:
    // Answers one request read from `connection`. The framework stops writing a body from a
    // content provider as soon as it has no listening socket (it takes that for shutting down),
    // so for the length of the call the server is marked as listening on a descriptor no file
    // can have.
    void answer_one(httplib::Stream& connection) {
        socket_t listening = svr_sock_.exchange(std::numeric_limits<socket_t>::max());
        bool closed = false;
        process_request(connection, true, closed, nullptr);
        svr_sock_ = listening;
    }
};

// A connection held in memory: reads take the request's bytes in turn, writes are collected.
class memory_stream final : public httplib::Stream {
public:
    explicit memory_stream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, request_.size() - offset_);
        std::memcpy(ptr, request_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string& answer() { return answer_; }

private:
    std::string_view request_;
    size_t offset_ = 0;
    std::string answer_;
};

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
    // Watermark jobs and previews each take one slot; each job has its own MuPDF context.
    std::counting_semaphore<4096> job_slots;
    unsigned slot_count;

    explicit impl(service_paths p)
        : paths(std::move(p)),
          job_slots(static_cast<std::ptrdiff_t>(cores())),
          slot_count(cores()) {}

    static unsigned cores() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4096u); }

    struct slot {
        std::counting_semaphore<4096>& s;
        explicit slot(std::counting_semaphore<4096>& sem) : s(sem) { s.acquire(); }
        ~slot() {
            s.release();
            // A finished job's memory goes back to the system, not only to this thread's heap.
            platform::release_free_memory();
        }
        slot(const slot&) = delete;
        slot& operator=(const slot&) = delete;
    };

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

    void index(httplib::Response& res) {
        auto page = read_whole_file(paths.static_dir / "index.html");
        if (!page) {
            res.status = 500;
            res.set_content(MISSING_INDEX_HTML, "text/html; charset=utf-8");
            return;
        }
        res.set_content(*page, "text/html; charset=utf-8");
    }

    void favicon(httplib::Response& res) {
        auto icon = read_whole_file(paths.static_dir / "assets" / "favicon.png");
        if (!icon) return answer_detail(res, 404, "Not Found");
        res.set_content(*icon, "image/png");
    }

    void static_files(const httplib::Request& req, httplib::Response& res) {
        auto file = static_file(paths.static_dir, req.matches[1].str());
        std::optional<std::string> body;
        if (file) body = read_whole_file(*file);
        if (!body) return answer_detail(res, 404, "Not Found");
        res.set_content(*body, mime_type_of(*file).c_str());
    }

    // Refuses a body whose declared length is over the limit, before a byte of it is read.
    static bool refused_for_length(const httplib::Request& req, httplib::Response& res) {
        auto length = declared_length(req);
        if (!length || *length <= MAX_UPLOAD_BYTES + MAX_FORM_OVERHEAD_BYTES) return false;
        answer_detail(res, 400, MSG_TOO_LARGE);
        close_after(res);
        return true;
    }

    void watermark(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (refused_for_length(req, res)) return;
        if (!req.is_multipart_form_data()) {
            answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "file"));
            close_after(res);
            return;
        }

        const std::string job = new_job_id();
        upload_form form;
        // A folder removed while the studio runs is made again; its failure shows when the part is opened.
        std::error_code ec;
        fs::create_directories(paths.uploads, ec);
        form.part_path = paths.uploads / upload_part_name(job);
        part_file_guard cleanup{form};

        bool received = reader([&](const httplib::MultipartFormData& h) { return form.on_header(h); },
                               [&](const char* data, std::size_t len) { return form.on_data(data, len); });
        // A body cut off at the framework's cap after the file passed the limit is the same refusal.
        if (form.too_large || res.status == 413 || (!received && form.file_bytes > MAX_UPLOAD_BYTES)) {
            answer_detail(res, 400, MSG_TOO_LARGE);
            close_after(res);
            return;
        }
        if (!received) {
            answer_detail(res, 400, "Bad Request");
            close_after(res);
            return;
        }

        std::vector<std::string> invalid;
        if (!form.has_file) invalid.push_back("file");
        std::optional<double> opacity = 0.1, step = 110;
        if (!form.field("opacity").empty()) opacity = parse_number(form.field("opacity"));
        if (!form.field("step").empty()) step = parse_number(form.field("step"));
        if (!opacity) invalid.push_back("opacity");
        if (!step) invalid.push_back("step");
        if (!invalid.empty()) return answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, fmt::join(invalid, ", ")));

        if (!accepted_upload_name(form.client_filename)) return answer_detail(res, 400, MSG_PDF_ONLY);
        const std::string safe = safe_name(form.client_filename);
        const std::string out_name = output_name(safe);
        const bool no_legal = legal_switch_on(form.field("no_legal"));

        if (form.file_bytes < MIN_UPLOAD_BYTES) return answer_detail(res, 400, MSG_TOO_SMALL);
        if (form.file_bytes > MAX_UPLOAD_BYTES) return answer_detail(res, 400, MSG_TOO_LARGE);

        if (!form.write_failed) {
            form.part.close();  // the last buffered bytes reach the disk here, or fail to
            if (form.part.fail()) form.storing_failed();
        }
        if (form.write_failed)
            return answer_detail(res, 500, fmt::format(MSG_CANNOT_STORE, paths.uploads.string(), form.write_error));
        const fs::path stored_upload = paths.uploads / (job + "_" + safe);
        const fs::path stored_output = paths.outputs / (job + "_" + out_name);
        fs::rename(form.part_path, stored_upload, ec);
        if (ec) return answer_detail(res, 500, fmt::format(MSG_CANNOT_STORE, paths.uploads.string(), ec.message()));

        const std::string mark = form.field("text").empty() ? std::string(engine::DEFAULT_MARK) : form.field("text");
        engine::watermark_settings settings;
        settings.text = engine::trim_white_space(mark);
        settings.buyer = form.field("buyer").empty() ? "LICENSED USER" : form.field("buyer");
        settings.order = form.field("order").empty() ? "N/A" : form.field("order");
        settings.issued = engine::today_local_date();
        settings.opacity = *opacity;
        settings.fontsize = 26;
        settings.step = clamp_step(*step);
        settings.add_legal = !no_legal;
        settings.legal_lang = legal_lang_choice(form.field("legal_lang"));

        engine::process_info info;
        try {
            slot s(job_slots);
            info = engine::process_pdf(stored_upload, stored_output, settings);
        } catch (const engine::processing_failure& e) {
            return answer_detail(res, 500, fmt::format("처리 실패: {}", e.what()));
        }

        json result;
        result["ok"] = true;
        result["pages"] = info.pages;
        result["legal_pages"] = info.legal_pages_1based;
        result["download"] = "/api/download/" + job + "_" + out_name;
        result["filename"] = out_name;
        result["mark"] = mark;
        res.set_content(dump(result), "application/json");
    }

    void download(const httplib::Request& req, httplib::Response& res) {
        auto file = stored_output(paths.outputs, req.matches[1].str());
        std::error_code ec;
        std::uintmax_t size = file ? fs::file_size(*file, ec) : 0;
        auto in = file ? std::make_shared<std::ifstream>(*file, std::ios::binary) : nullptr;
        if (!file || ec || !*in) return answer_detail(res, 404, MSG_NOT_FOUND_FILE);
        res.set_header("Content-Disposition", attachment_disposition(file->filename().string()));
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/pdf",
            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buf[64 * 1024];
                in->seekg(static_cast<std::streamoff>(offset));
                std::size_t n = std::min(length, sizeof buf);
                in->read(buf, static_cast<std::streamsize>(n));
                if (in->gcount() <= 0) return false;
                return sink.write(buf, static_cast<std::size_t>(in->gcount()));
            });
    }

    void preview(const httplib::Request& req, httplib::Response& res) {
        auto file = stored_output(paths.outputs, req.matches[1].str());
        if (!file) return answer_detail(res, 404, MSG_NOT_FOUND_FILE);
        const std::string digits = req.matches[2].str();
        int page = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
        if (ec != std::errc() || page < 1) return answer_detail(res, 404, MSG_NO_SUCH_PAGE);
        std::optional<std::string> png;
        try {
            slot s(job_slots);
            png = engine::render_page_png(*file, page, PREVIEW_MAX_SIDE);
        } catch (const engine::processing_failure& e) {
            return answer_detail(res, 500, fmt::format("미리보기 실패: {}", e.what()));
        }
        if (!png) return answer_detail(res, 404, MSG_NO_SUCH_PAGE);
        res.set_header("Cache-Control", "no-store");
        res.set_content(*png, "image/png");
    }

    void routes() {
        // Requests that wait for a job slot hold their thread; the extra threads keep the page,
        // downloads and readiness probes answered while every core is busy with a job.
        const std::size_t threads = static_cast<std::size_t>(slot_count) + 8;
        server.new_task_queue = [threads] {
            // The server takes ownership of the queue and deletes it when it stops.
            return std::make_unique<httplib::ThreadPool>(threads).release();
        };
        // One request per connection: a refusal sent before its body was read must end the
        // connection rather than have the unread body parsed as the next request, and an idle
        // browser connection must not hold a worker thread for the keep-alive time.
        server.set_keep_alive_max_count(1);
        // Bodies longer than this are cut off while reading even without a Content-Length.
        server.set_payload_max_length(MAX_UPLOAD_BYTES + MAX_FORM_OVERHEAD_BYTES);
        // A client that asks before sending its body (curl does for large files) hears the
        // refusal instead of "100 Continue".
        server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "POST" && req.path == "/api/watermark" && refused_for_length(req, res)) return 400;
            return 100;
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
        server.Get("/", [this](const httplib::Request&, httplib::Response& res) { index(res); });
        server.Get("/favicon.png", [this](const httplib::Request&, httplib::Response& res) { favicon(res); });
        server.Get("/static/(.*)", [this](const httplib::Request& req, httplib::Response& res) { static_files(req, res); });
        server.Post("/api/watermark", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) { watermark(req, res, reader); });
        server.Get("/api/download/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });
        server.Get("/api/preview/([^/]+)/([0-9]+)",
                   [this](const httplib::Request& req, httplib::Response& res) { preview(req, res); });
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
    return app(locate(platform::get_env("ZOR_WM_RESOURCE"), platform::get_env("ZOR_WM_DATA"), bundle_dir));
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
    memory_stream connection(bytes);
    impl_->server.answer_one(connection);
    return std::move(connection.answer());
}

}  // namespace zor::web
