// The browser page and its files, read from the static folder on every request so that replacing
// them takes effect without a restart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <httplib.h>

namespace zor::web {

// The whole content of a regular file; nullopt when there is none or it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// GET /: "index.html", or status 500 with a fixed HTML body when it is missing.
void answer_index(const std::filesystem::path& static_dir, httplib::Response& res);
// GET /favicon.png: "assets/favicon.png", or 404 with the `detail` body.
void answer_favicon(const std::filesystem::path& static_dir, httplib::Response& res);
// GET /static/{rel}: the regular file at the decoded path rel below the static folder, never
// anything outside it, with a content type from its extension; 404 otherwise.
void answer_static_file(const std::filesystem::path& static_dir, const std::string& rel, httplib::Response& res);

}  // namespace zor::web
