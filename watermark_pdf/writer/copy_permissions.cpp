/*
 * Merges a source's permission flags with the restrictions asked for, and names what the result
 * forbids.
 */
#include "copy_permissions.h"

#include <utility>

namespace zor::engine {

std::optional<int> copy_permissions(std::optional<int> source, bool no_print, bool no_copy) {
    // A missing source value counts as everything permitted; the steps below can only take
    // permissions away, so the source's restrictions stay.
    int permits = source.value_or(PERMIT_ALL) & PERMIT_ALL;
    if (no_print) permits &= ~(PERMIT_PRINT | PERMIT_PRINT_HIGH_QUALITY);
    if (no_copy) permits &= ~PERMIT_COPY;
    if (permits == PERMIT_ALL) return std::nullopt;
    // Bits 7, 8 and 13 to 32 are 1, bits 1 and 2 are 0: as a signed 32-bit /P.
    return static_cast<int>(static_cast<unsigned>(permits) | 0xFFFFF0C0u);
}

std::vector<std::string_view> restrictions_of(std::optional<int> permissions) {
    std::vector<std::string_view> forbidden;
    if (!permissions) return forbidden;
    // The order here is the order of the result, and printing is judged by PERMIT_PRINT alone.
    for (auto [bit, name] : {std::pair{PERMIT_PRINT, "print"}, std::pair{PERMIT_COPY, "copy"}, std::pair{PERMIT_MODIFY, "modify"},
                             std::pair{PERMIT_ANNOTATE, "annotate"}, std::pair{PERMIT_FORMS, "forms"},
                             std::pair{PERMIT_ASSEMBLE, "assemble"}})
        if (!(*permissions & bit)) forbidden.push_back(name);
    return forbidden;
}

}  // namespace zor::engine
