/*
 * Checks how stored page content is counted: each case becomes a one-page PDF built in memory,
 * whose page dictionary is handed to balance_of_stored_content, and the lowest depth, final depth
 * and text state are compared.
 */
#include "stamp/content_as_stored.h"

#include <string>

#include <gtest/gtest.h>

#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"

namespace {

using namespace zor::engine;

// Only operators count: not strings, comments, names or the data of an inline image, which MuPDF
// reads to its length however the image's colour space is given.
TEST(ContentAsStored, BalanceOfStoredContent) {
    // The length is given because the data starts with a NUL byte, which would end a plain
    // literal. Eight bytes are 4 x 2 pixels of one byte each, and the Q letters among them must
    // not count.
    const std::string indexed = "BI /W 4 /H 2 /BPC 8 /CS [/I /RGB 1 <FF00000000FF>] ID " + std::string("\x00 Q \x01 Q \x00", 8) + "\nEI\n";
    struct test_case {
        const char* name;
        std::string content;
        int lowest, depth;
        bool in_text;
    };
    // In "Q Q q" the depth goes -1, -2, -1, hence lowest -2 and depth -1.
    const test_case cases[] = {
        {"balanced", "q 1 0 0 1 5 5 cm Q", 0, 0, false},
        {"restores more than it saves", "Q Q q", -2, -1, false},
        {"strings, comments and names", "q (Q) Tj (a \\) Q) Tj % Q Q\n/Q gs <51> Tj", 0, 1, false},
        {"an indexed inline image whose data holds Q", "q " + indexed + "Q q BT", 0, 1, true},
        {"an image in a named colour space", "q BI /W 1 /H 1 /BPC 8 /CS /G ID Q\nEI Q ET", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::fixture_page page;
        page.content = c.content;
        const std::string pdf = zor::testing::make_pdf({page});
        mupdf_context ctx;
        auto doc_owner = open_in_memory(ctx, pdf);
        pdf_document* doc = doc_owner.get();
        pdf_obj* page_obj = nullptr;
        guarded(ctx, [&] { page_obj = pdf_lookup_page_obj(ctx, doc, 0); });
        const save_balance b = balance_of_stored_content(ctx, doc, page_obj);
        EXPECT_EQ(b.lowest, c.lowest);
        EXPECT_EQ(b.depth, c.depth);
        EXPECT_EQ(b.in_text, c.in_text);
    }
}

}  // namespace
