// One raw HTTP request, answered by the studio's real request path (the framework's parser, the
// guard, the upload, download and preview handlers). The first byte chooses how much of the
// request is fixed, so that most inputs reach the multipart parsing of POST /api/watermark:
//   0, 1: the request line, Host, a multipart Content-Type and a matching Content-Length are
//         fixed, the rest is the body (1: no Content-Length, the body read to its end);
//   2:    the request line and Host are fixed, the rest is more headers and the body;
//   3:    the rest is the whole request.
// Every answer must be one complete HTTP response. Afterwards the uploads folder holds nothing but
// stored uploads (no temporary part files), a successful job has left exactly its output in the
// outputs folder and any other answer none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app.h"
#include "fuzz_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int PORT = 43117;
constexpr std::string_view BOUNDARY = "----zorfuzzboundary";
// A stored output for the download and preview routes to find.
constexpr std::string_view KEPT_OUTPUT = "0123456789ab_kept_ZOR_watermarked.pdf";
constexpr std::string_view TINY_PDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

fs::path work_dir;
std::optional<zor::web::app> studio;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "upload_request: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) fail("cannot write", p.string());
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
    return names;
}

struct response {
    int status = 0;
    std::string body;
};

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        std::size_t end = head.find("\r\n", at);
        std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
    }
    return std::nullopt;
}

// The one final response of an answer (after any "100 Continue"), which must be complete: a
// status line, headers, and exactly the body its Content-Length or chunked framing announces.
response final_response(std::string_view answer, bool head) {
    for (;;) {
        if (answer.substr(0, 9) != "HTTP/1.1 " || answer.size() < 12) fail("no status line", answer);
        std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string_view::npos) fail("headers without their end", answer);
        std::string_view head_part = answer.substr(0, end);
        response r;
        r.status = std::atoi(std::string(answer.substr(9, 3)).c_str());
        if (r.status < 100 || r.status > 599) fail("a status out of range", answer);
        std::string_view rest = answer.substr(end + 4);
        if (r.status == 100) {
            answer = rest;
            continue;
        }
        auto length = header_value(head_part, "Content-Length");
        // HEAD is answered without the body; a request line too broken to be read as HEAD with it.
        if (head && rest.empty()) return r;
        if (length) {
            if (std::to_string(rest.size()) != *length) fail("a body of another length than announced", answer);
            r.body = std::string(rest);
            return r;
        }
        if (header_value(head_part, "Transfer-Encoding") == "chunked") {
            if (rest.size() < 5 || rest.substr(rest.size() - 5) != "0\r\n\r\n") fail("a chunked body without its end", answer);
            return r;
        }
        if (!rest.empty()) fail("a body without a length", answer);
        return r;
    }
}

std::string structured_request(const std::uint8_t* data, std::size_t size) {
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(PORT) + "\r\n";
    std::string request;
    switch (data[0] & 3) {
        case 0:
        case 1:
            request = "POST /api/watermark HTTP/1.1\r\n" + host +
                      "Content-Type: multipart/form-data; boundary=" + std::string(BOUNDARY) + "\r\n";
            if ((data[0] & 3) == 0) request += "Content-Length: " + std::to_string(rest.size()) + "\r\n";
            request += "\r\n";
            request += rest;
            break;
        case 2:
            request = "POST /api/watermark HTTP/1.1\r\n" + host;
            request += rest;
            break;
        default:
            request = std::string(rest);
            break;
    }
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-upload");
    fs::create_directories(work_dir / "static" / "assets");
    write(work_dir / "static" / "index.html", "<!doctype html><title>studio</title>");
    write(work_dir / "static" / "app.js", "console.log(1);");
    write(work_dir / "static" / "assets" / "favicon.png", "\x89PNG\r\n\x1a\n");
    zor::web::service_paths paths;
    paths.root = work_dir;
    paths.web = work_dir;
    paths.static_dir = work_dir / "static";
    paths.data = work_dir / "data";
    paths.uploads = paths.data / "uploads";
    paths.outputs = paths.data / "outputs";
    studio.emplace(paths);
    // Ends the service before its folder is removed.
    std::atexit([] { studio.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const zor::web::service_paths& paths = studio->paths();
    std::error_code ec;
    fs::create_directories(paths.uploads, ec);
    fs::create_directories(paths.outputs, ec);
    write(paths.outputs / KEPT_OUTPUT, TINY_PDF);

    const std::string request = structured_request(data, size);
    const std::string answer = studio->answer_raw_request(request, PORT);

    // The framework sends nothing to a connection that closed before a whole line arrived.
    if (!answer.empty() || request.find('\n') != std::string::npos) {
        const bool head = request.rfind("HEAD ", 0) == 0;
        response r = final_response(answer, head);

        std::set<std::string> outputs = names_in(paths.outputs);
        outputs.erase(std::string(KEPT_OUTPUT));
        for (const auto& name : names_in(paths.uploads))
            if (name.empty() || name[0] == '.') fail("a temporary file left in the uploads folder", name);

        bool job_done = false;
        if (r.status == 200 && request.rfind("POST", 0) == 0) {
            auto result = nlohmann::json::parse(r.body, nullptr, false);
            if (!result.is_discarded() && result.is_object() && result.value("ok", false)) {
                job_done = true;
                std::string download = result.value("download", "");
                std::string_view prefix = "/api/download/";
                if (download.rfind(prefix, 0) != 0) fail("a download path outside /api/download/", r.body);
                if (outputs.size() != 1 || *outputs.begin() != download.substr(prefix.size()))
                    fail("a finished job did not leave exactly its output", r.body);
            }
        }
        if (!job_done && !outputs.empty()) fail("an output without a finished job", *outputs.begin());
    }
    fs::remove_all(paths.data, ec);
    return 0;
}
