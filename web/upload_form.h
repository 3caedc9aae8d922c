// Receiving the multipart upload of POST /api/watermark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <httplib.h>

namespace zor::web {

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
    // A batch's buyer list, sent as a text field or as a file part named "buyers", counted apart
    // from the other fields and refused beyond MAX_BUYER_LIST_UPLOAD_BYTES.
    bool has_buyers = false;
    std::string buyers;
    bool buyers_too_large = false;

    std::filesystem::path part_path;
    std::ofstream part;
    bool write_failed = false;
    std::string write_error;  // why storing failed, for the user

    enum class sink { discard, text, file, buyers } current = sink::discard;
    std::string* current_text = nullptr;

    bool on_header(const httplib::MultipartFormData& header);
    bool on_data(const char* data, std::size_t len);
    // Called right after the failed call, while errno still tells why (a full disk, a folder gone).
    void storing_failed();
    // The first value of a text field; empty when the form has none.
    std::string field(const std::string& name) const;
};

// Removes the temporary part file whatever way the request ends.
struct part_file_guard {
    upload_form& form;
    ~part_file_guard();
};

// The request's Content-Length as a number (the largest one when it is too large to hold);
// nullopt when it has none or it is not a number.
std::optional<std::uintmax_t> declared_length(const httplib::Request& req);

// Refuses a body whose declared length is over the limit, before a byte of it is read: answers
// 400 "파일 크기 제한: 80MB" and returns true.
bool refused_for_length(const httplib::Request& req, httplib::Response& res);

}  // namespace zor::web
