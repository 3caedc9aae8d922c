// The web service's rules for names and form values, kept apart from the server so that each can
// be tested as plain text in, text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zor::web {

// Upload limits of POST /api/watermark, in bytes of the file part.
inline constexpr std::size_t MIN_UPLOAD_BYTES = 100;
inline constexpr std::size_t MAX_UPLOAD_BYTES = 83886080;  // 80 MiB
// Room for the form's text fields and the multipart framing around the file part. A request body
// longer than MAX_UPLOAD_BYTES plus this is refused before any of it is read.
inline constexpr std::size_t MAX_FORM_OVERHEAD_BYTES = 1 << 20;
// A batch's buyer list sent with the PDF: ten thousand rows of names fit within it, and it fits
// within the form's overhead above the PDF's limit.
inline constexpr std::size_t MAX_BUYER_LIST_UPLOAD_BYTES = 1 << 20;

// True when the client's file name, lower-cased, ends in ".pdf" (".pdf" alone included).
bool accepted_upload_name(std::string_view client_filename);

// The last path component of the client's file name by this platform's path rules, every space
// replaced by "_", and every NUL and every byte outside well-formed UTF-8 too.
std::string safe_name(std::string_view client_filename);

// "{stem}_ZOR_watermarked.pdf" (the web page's output suffix), the stem being safe_name without its
// last extension.
std::string output_name(std::string_view safe);

// 12 lower-case hexadecimal digits: 48 bits from the OS's cryptographic random source.
std::string new_job_id();

// The studio's own temporary files, which only a studio that was killed mid-job leaves behind:
// an upload being received, ".{job}.part" in the uploads folder, and the engine's output being
// saved, ".{job}_{out_name}.{16 hex digits}.tmp" beside the stored output in the outputs folder
// (and, for a traced copy, the engine's own temporary beside that name: ".{that name}.{16 hex}.tmp").
std::string upload_part_name(std::string_view job);
bool is_upload_part_name(std::string_view name);
bool is_output_temporary_name(std::string_view name);

// The `no_legal` switch: "true", "1", "on" or "yes" in any letter case.
bool legal_switch_on(std::string_view value);

// A form field read as a number: decimal or exponent notation, white space around it allowed.
// nullopt for anything else, infinities and NaN included (they would reach the PDF's content).
std::optional<double> parse_number(std::string_view text);

// Content-Disposition of a download: attachment named after the first "_" of the stored name
// (the whole name when it has none); a name of ASCII letters, digits and "_.-~" only as a plain
// quoted filename, any other only as filename*=UTF-8'' with percent-encoding.
std::string attachment_disposition(std::string_view stored_name);
// The same for a download offered under `name` itself.
std::string attachment_named(std::string_view name);

// The name the page offers a single copy under, so that copies for different buyers are told apart
// in a downloads folder: "{stem}_{order}_ZOR_watermarked.pdf", the order made safe for a file name
// as a batch's copies have it (and cut to leave room); out_name itself when the order is empty.
std::string save_as_name(std::string_view safe, std::string_view order);

// The name a download may be offered under instead of its stored one (GET /api/download/...?as=):
// `asked` when it is a safe file name (nothing a batch's copy names would not hold: no folders, no
// control or bidirectional characters) ending in the stored file's own extension; nullopt
// otherwise, and the stored name's attachment name is used.
std::optional<std::string> offered_name(std::string_view asked, std::string_view stored_name);

// The Host header of a request meant for this studio: "127.0.0.1:{port}" or "localhost:{port}"
// (the name in any letter case). Anything else may be a foreign site reached by DNS rebinding.
bool allowed_host(std::string_view host, int port);

// The Origin header of the studio's own page: "http://127.0.0.1:{port}" or "http://localhost:{port}".
bool allowed_origin(std::string_view origin, int port);

}  // namespace zor::web
