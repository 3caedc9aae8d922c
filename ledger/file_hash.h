// SHA-256 digests as the ledger keeps them: 64 lowercase hex digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor::ledger {

// The digest of a whole file, read in pieces (a book of hundreds of megabytes is never held in
// memory). Throws ledger_failure (unreadable) naming the file when it cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// The digest of bytes in memory.
std::string sha256_hex(std::string_view bytes);

// Whether text is a digest in the ledger's form: exactly 64 lowercase hex digits.
bool is_sha256_hex(std::string_view text);

}  // namespace zor::ledger
