/*
 * Runs the scanner over short literal contents and compares all three figures, tracing the case's
 * name on failure.
 */
#include "stamp/save_balance.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::engine {
namespace {

TEST(SaveBalance, WrittenContent) {
    struct Case {
        std::string name, content;
        // For Q, Q, q the depth runs -1, -2, -1, so lowest is -2 and depth -1: three saves before
        // the content and two restores after it. In the skipped image, counting the two Q lines of
        // data would take lowest to -2 instead of 0.
        int lowest, depth;
        bool in_text;
    } cases[] = {
        {"empty", "", 0, 0, false},
        {"balanced", "q\n1 0 0 1 5 5 cm\nQ\n", 0, 0, false},
        {"one save left open", "BT\n(x) Tj\nET\nq\n.5 0 0 .5 100 100 cm\n", 0, 1, false},
        {"restores more than it saves", "Q\nQ\nq\n", -2, -1, false},
        {"ends inside a text object", "q\nBT\n/F1 18 Tf\n(open) Tj\n", 0, 1, true},
        {"text object closed", "BT\n(a) Tj\nET\n", 0, 0, false},
        {"operators inside words do not count", "/Q gs\n(q) Tj\n1 0 0 rg\nqQ\n", 0, 0, false},
        {"inline image data is skipped", "q\nBI\n/W 4\n/H 2\nID\n\nQ\nQ\n\nEI\nQ\n", 0, 0, false},
        {"inline image without an end", "q\nBI\n/W 1\nID\nQ\nQ\n", 0, 1, false},
        {"no final line break", "q\nQ", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_balance b = balance_of_written_content(c.content);
        EXPECT_EQ(b.lowest, c.lowest);
        EXPECT_EQ(b.depth, c.depth);
        EXPECT_EQ(b.in_text, c.in_text);
    }
}

}  // namespace
}  // namespace zor::engine
