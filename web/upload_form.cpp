#include "upload_form.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "refusals.h"
#include "request_rules.h"

namespace zor::web {

namespace fs = std::filesystem;

bool upload_form::on_header(const httplib::MultipartFormData& header) {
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
    if (header.name == "buyers") {
        if (!has_buyers) current = sink::buyers;
        has_buyers = true;
        return true;
    }
    if (!is_file_part && !fields.contains(header.name)) {
        current_text = &fields[header.name];
        current = sink::text;
    }
    return true;
}

bool upload_form::on_data(const char* data, std::size_t len) {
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
    } else if (current == sink::buyers) {
        if (buyers.size() + len > MAX_BUYER_LIST_UPLOAD_BYTES) {
            buyers_too_large = true;
            return false;
        }
        buyers.append(data, len);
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

void upload_form::storing_failed() {
    if (!write_failed) write_error = std::strerror(errno);
    write_failed = true;
    // The rest of the part is still read, but what was written gives the disk back at once.
    part.close();
    std::error_code ec;
    fs::remove(part_path, ec);
}

std::string upload_form::field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

part_file_guard::~part_file_guard() {
    if (form.part.is_open()) form.part.close();
    std::error_code ec;
    fs::remove(form.part_path, ec);
}

std::optional<std::uintmax_t> declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string v = req.get_header_value("Content-Length");
    std::uintmax_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uintmax_t>::max();
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

// Refuses a body whose declared length is over the limit, before a byte of it is read.
bool refused_for_length(const httplib::Request& req, httplib::Response& res) {
    auto length = declared_length(req);
    if (!length || *length <= MAX_UPLOAD_BYTES + MAX_FORM_OVERHEAD_BYTES) return false;
    answer_detail(res, 400, MSG_TOO_LARGE);
    close_after(res);
    return true;
}

}  // namespace zor::web
