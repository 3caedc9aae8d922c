/*
 * Runs a table of source flags and requests through copy_permissions and passes each result on to
 * restrictions_of, so the second check rests on what the first call returned.
 */
#include "copy_permissions.h"

#include <gtest/gtest.h>

namespace zor::engine {
namespace {

TEST(CopyPermissions, SourceFlagsKeptAndRestrictionsAdded) {
    constexpr int ALL = -4;  // every bit set but the two the format keeps 0
    // Both print bits are cleared, as no_print does, so this value must come back unchanged.
    constexpr int no_print_no_extract = ALL & ~PERMIT_COPY & ~PERMIT_PRINT & ~PERMIT_PRINT_HIGH_QUALITY;
    struct Case {
        const char* name;
        std::optional<int> source;
        bool no_print, no_copy;
        std::optional<int> saved;
        // Compared as a whole vector, so names must stand in the order restrictions_of tests them,
        // such as copy before modify.
        std::vector<std::string_view> forbidden;
    } cases[] = {
        {"a plain source, nothing asked: no encryption", std::nullopt, false, false, std::nullopt, {}},
        {"an encrypted source permitting everything: no encryption", ALL, false, false, std::nullopt, {}},
        {"no printing", std::nullopt, true, false, ALL & ~(PERMIT_PRINT | PERMIT_PRINT_HIGH_QUALITY), {"print"}},
        {"no copying", std::nullopt, false, true, ALL & ~PERMIT_COPY, {"copy"}},
        {"both", std::nullopt, true, true, ALL & ~(PERMIT_PRINT | PERMIT_PRINT_HIGH_QUALITY | PERMIT_COPY), {"print", "copy"}},
        {"the source's restrictions kept", no_print_no_extract, false, false, no_print_no_extract, {"print", "copy"}},
        {"the source's kept and one added", ALL & ~PERMIT_MODIFY, false, true, ALL & ~PERMIT_MODIFY & ~PERMIT_COPY,
         {"copy", "modify"}},
        {"only the format's fixed bits are taken from the source", 0, false, false, static_cast<int>(0xFFFFF0C0u),
         {"print", "copy", "modify", "annotate", "forms", "assemble"}},
    };
    // In the last case source 0 grants nothing, so the saved value is the fixed bits 0xFFFFF0C0
    // alone and all six names are listed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = copy_permissions(c.source, c.no_print, c.no_copy);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(restrictions_of(saved), c.forbidden);
    }
}

}  // namespace
}  // namespace zor::engine
