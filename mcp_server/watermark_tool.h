// The watermark_pdf tool: one engine job on files named by path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "job.h"
#include "protocol.h"

namespace zor::mcp {

// Runs the tool on arguments already checked against its input schema (every property present).
// Relative paths are resolved against base. With a ledger the copy is traced and recorded there
// and the answer gains a last line "copy: {copy id}"; a copy that restricts printing or copying
// (the source's restrictions or no_print, no_copy) gains the line "restrictions: ..." before it
// (restrictions_line). Returns the answer text: five "OK" lines,
// or one line beginning "ERROR: " for a missing source, a source that is not a PDF, every engine
// failure and a ledger that cannot be written. Throws for a failure outside the engine (a "~"
// without a home directory).
std::string watermark_pdf(const json& arguments, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& ledger = std::nullopt);

// The answer to a refused or failed job: "ERROR: file not found: {path}", "ERROR: only PDF files
// are supported" or "ERROR: {message}".
std::string failure_answer(const engine::job_failure& e);

// "\nrestrictions: no print, no copy (encrypted, opens without a password)" for a copy saved with
// restrictions, "" for one without.
std::string restrictions_line(const engine::process_info& info);

// The 1-based page numbers as the answer lists them: "[2, 12]", "[]".
std::string format_page_list(const std::vector<int>& pages);

}  // namespace zor::mcp
