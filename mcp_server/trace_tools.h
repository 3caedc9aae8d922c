// The tools that read the issuance ledger: identify_copy names the copy behind a suspect file,
// list_issued_copies lists the copies issued. Both answer a text and the same facts as JSON
// (structuredContent): the object of issuing::identification_object, and {"copies": [...]}.
#pragma once

#include <filesystem>

#include "protocol.h"
#include "studio_ledger.h"

namespace zor::mcp {

// identify_copy (input_path, resolved against base) against the ledger at `ledger`. A suspect or
// ledger that cannot be read is an "ERROR: " text with the engine's or the ledger's message.
tool_result identify_copy(const json& arguments, const std::filesystem::path& base, const issuing::studio_ledger& ledger);

// list_issued_copies (query, limit): newest first, as the ledger's search matches them. A ledger
// not yet made has no copies.
tool_result list_issued_copies(const json& arguments, const issuing::studio_ledger& ledger);

}  // namespace zor::mcp
