/*
 * Answers requests for the page, its icon and other static files by reading from disk each time,
 * with nothing kept between requests. A path from the client first goes through static_file, which
 * turns it into a resolved path inside the static folder or nothing; the page and the icon have
 * fixed paths and skip that step. read_whole_file then supplies the body, and a missing result
 * becomes a 404, or for the page a 500 in HTML.
 */
#include "static_files.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "refusals.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* MISSING_INDEX_HTML = "<h1>ZOR Watermark Studio</h1><p>static/index.html missing</p>";

// Looks up the lower-cased extension, so "A.PNG" is image/png; an unknown or absent extension
// gives application/octet-stream.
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
    // The unsigned char parameter keeps non-ASCII bytes from reaching std::tolower as negative
    // values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The regular file at a decoded request path below the static folder, never anything outside it:
// ".." segments, absolute paths and links that lead out are all refused.
std::optional<fs::path> static_file(const fs::path& static_dir, const std::string& rel) {
    // The operating system would end the path at a NUL and so open another name than the one
    // checked; a backslash is a separator on Windows.
    if (rel.empty() || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return std::nullopt;
    fs::path relative = text::path_from_utf8(rel);
    // Joining an absolute path with "/" discards the left side: base / "/etc/passwd" is just
    // "/etc/passwd".
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
    // Compares whole components, so "a..b" passes, while "assets/../index.html" is refused
    // although it would stay inside.
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    fs::path base = fs::canonical(static_dir, ec);
    if (ec) return std::nullopt;
    // Resolves links and fails when the target does not exist. The base was resolved the same way,
    // so the comparison below is between real paths.
    fs::path target = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    // Walks both paths component by component, so "/srv/static2/x" does not count as inside
    // "/srv/static", as a comparison of characters would have it. Only when the base is used up is
    // the target below it.
    auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (b != base.end()) return std::nullopt;
    return target;
}

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    // An empty file sets the fail bit on s, not on in, so it yields an empty string and not
    // nullopt.
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

void answer_index(const fs::path& static_dir, httplib::Response& res) {
    auto page = read_whole_file(static_dir / "index.html");
    if (!page) {
        res.status = 500;
        res.set_content(MISSING_INDEX_HTML, "text/html; charset=utf-8");
        return;
    }
    res.set_content(*page, "text/html; charset=utf-8");
}

void answer_favicon(const fs::path& static_dir, httplib::Response& res) {
    auto icon = read_whole_file(static_dir / "assets" / "favicon.png");
    if (!icon) return answer_detail(res, 404, "Not Found");
    res.set_content(*icon, "image/png");
}

void answer_static_file(const fs::path& static_dir, const std::string& rel, httplib::Response& res) {
    auto file = static_file(static_dir, rel);
    std::optional<std::string> body;
    if (file) body = read_whole_file(*file);
    // Past this check file is set too, as body is filled only from it.
    if (!body) return answer_detail(res, 404, "Not Found");
    // The type comes from the resolved file, so a link takes its target's extension.
    res.set_content(*body, mime_type_of(*file).c_str());
}

}  // namespace zor::web
