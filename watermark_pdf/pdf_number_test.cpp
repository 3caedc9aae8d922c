/*
 * Checks pdf_number against exact texts, including rounding and a tiny negative.
 */
#include "pdf_number.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::engine {
namespace {

TEST(PdfNumber, ContentText) {
    // 1e6 keeps its zeros: stripping "1000000.0000" stops at the decimal point.
    struct Case {
        double v;
        std::string text;
    } cases[] = {{0, "0"}, {26, "26"}, {0.62, "0.62"}, {-135.07, "-135.07"}, {0.70710678, "0.7071"},
                 {-0.00001, "0"}, {755.70523, "755.7052"}, {1e6, "1000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pdf_number(c.v), c.text);
    }
}

}  // namespace
}  // namespace zor::engine
