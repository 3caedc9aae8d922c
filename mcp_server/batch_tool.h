// The watermark_pdf_batch tool: one book issued to many licensees, one copy per entry of
// `buyers`, all into one folder.
#pragma once

#include <filesystem>
#include <optional>

#include "protocol.h"
#include "studio_ledger.h"

namespace zor::mcp {

// Runs the tool on arguments already checked against its input schema (every property present,
// `buyers` an array). Each entry of `buyers` is an object with the strings `buyer` and `order`
// and optionally `issued` and `legal_lang`; an entry that is not, or whose values cannot be used
// (an empty buyer, a control character, an unknown language), refuses the whole batch before any
// copy is made, naming the entry. Relative paths are resolved against base.
// Answers one line per copy in the order of `buyers` ("OK {path}" or "FAILED {buyer}: {reason}")
// and a last line "made: {n}, failed: {m}", with structuredContent holding the fields the web
// service answers for a batch: total, done, failed and per copy buyer, order, filename, download
// (null: the copy is a file on this machine, at `output`) and error (null when made).
// A refusal is one line beginning "ERROR: ". Throws for a failure outside the engine (a "~"
// without a home directory).
// With a ledger (the studio's) every copy is traced and recorded in it, and the day's snapshot of
// it made after the batch.
tool_result watermark_pdf_batch(const json& arguments, const std::filesystem::path& base,
                                const std::optional<issuing::studio_ledger>& ledger = std::nullopt);

}  // namespace zor::mcp
