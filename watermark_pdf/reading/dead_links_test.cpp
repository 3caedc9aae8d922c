/*
 * Builds a two-page PDF in memory whose first page holds ten annotations, runs drop_dead_links
 * over it and reads that page's /Annots back. The annotations meant to stay carry an /NM text, so
 * the names left, in order, show which survived. A second run on the same document checks that the
 * first one finished the work.
 */
#include "reading/dead_links.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "test_support.h"

namespace {

using namespace zor::engine;

// Links of page 1 of a two-page file cut from a longer one: objects 13 and 14 were pages of the
// longer file and are not in this one.
TEST(DeadLinks, LinksThatGoNowhereAreDropped) {
    // The second to fifth entries have no /NM: one kept by mistake would add an entry that the
    // expected list of names lacks.
    const std::vector<std::string> annots = {
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [4 0 R /XYZ 0 300 0] /NM (to page 2) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [13 0 R /XYZ 0 300 0] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [14 0 R /Fit] >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [null /Fit] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [5 0 R /Fit] >>",  // a font, not a page
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [4 0 R /Fit] >> /NM (action to page 2) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [1 /Fit] /NM (page number) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest (chapter) /NM (named) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (https://example.com) >> /NM (web) >>",
        "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Dest [13 0 R /Fit] /NM (a note) >>",
    };
    std::string refs;
    // The five objects below come first, so annotation k is object 6 + k: the first is "6 0 R".
    // Adding an object before the annotations means changing the 6.
    for (std::size_t k = 0; k < annots.size(); ++k) refs += std::to_string(6 + k) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [" + refs + "] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    objects.insert(objects.end(), annots.begin(), annots.end());
    const std::string pdf = zor::testing::pdf_from_objects(objects);

    mupdf_context ctx;
    auto doc_owner = open_in_memory(ctx, pdf);
    pdf_document* doc = doc_owner.get();

    // The four are the second to fifth entries: two destinations by object number, one null and
    // one naming the font.
    EXPECT_EQ(drop_dead_links(ctx, doc), 4);
    std::vector<std::string> kept;
    int count = 0;
    // A page left without /Annots gives a length of 0, so the loop is skipped and the comparison
    // of names fails.
    guarded(ctx, [&] { count = pdf_array_len(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots))); });
    for (int k = 0; k < count; ++k) {
        const char* name = nullptr;
        guarded(ctx, [&] {
            name = pdf_to_text_string(ctx, pdf_dict_gets(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots)), k), "NM"));
        });
        // Copied into a string here, because the text belongs to MuPDF and not to the caller.
        kept.emplace_back(name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"to page 2", "action to page 2", "page number", "named", "web", "a note"}));
    EXPECT_EQ(drop_dead_links(ctx, doc), 0) << "nothing is left to drop";
}

}  // namespace
