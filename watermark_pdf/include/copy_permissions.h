// What a copy permits its reader: the source's permission flags kept, the seller's restrictions
// added. A copy that restricts nothing is saved without encryption; one that restricts anything is
// saved encrypted (AES-256, revision 6) with an empty user password, so that every reader opens it
// without asking, and a random owner password that no one keeps: the flags are the point, and
// conforming readers honour them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zor::engine {

// The user access permissions of a standard security handler (the /P entry), in its bit layout.
inline constexpr int PERMIT_PRINT = 1 << 2;
inline constexpr int PERMIT_MODIFY = 1 << 3;
inline constexpr int PERMIT_COPY = 1 << 4;
inline constexpr int PERMIT_ANNOTATE = 1 << 5;
inline constexpr int PERMIT_FORMS = 1 << 8;
inline constexpr int PERMIT_ACCESSIBILITY = 1 << 9;
inline constexpr int PERMIT_ASSEMBLE = 1 << 10;
inline constexpr int PERMIT_PRINT_HIGH_QUALITY = 1 << 11;
// Every permission bit; the other bits of /P are fixed by the format (1 above bit 12, 0 below 3).
inline constexpr int PERMIT_ALL = 0xF3C;

// The /P a copy is saved with: the source's flags (nullopt: a source without encryption, which
// permits everything), without printing when no_print (high-quality printing with it) and without
// copying text and graphics when no_copy; nullopt when the result permits everything.
std::optional<int> copy_permissions(std::optional<int> source, bool no_print, bool no_copy);

// What a copy saved with `permissions` forbids, by name: "print", "copy", "modify", "annotate",
// "forms", "assemble"; empty for nullopt.
std::vector<std::string_view> restrictions_of(std::optional<int> permissions);

}  // namespace zor::engine
