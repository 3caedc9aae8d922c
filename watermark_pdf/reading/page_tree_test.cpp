/*
 * Runs mend_page_tree on small PDFs and checks the page count it returns, the /Count and /Parent
 * entries it leaves, which /UserUnit values survive, and the messages with which it refuses a bad
 * tree. The tests are tables: each row's objects are joined by pdf_from_objects, opened by
 * open_bytes in a fresh context, and mended. Object numbers tie the rows together: the catalog is
 * 1, the root node, where there is one, is 2, and expected entries are looked up by number.
 */
#include "reading/page_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mupdf/mupdf_boundary.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::pdf_from_objects;

// A document opened from memory; the bytes outlive it.
struct memory_document {
    // The order of the members matters: they are destroyed from last to first, so the document
    // goes before the stream it reads, and the buffer before the bytes it points into.
    std::string bytes;
    buffer_ptr buffer;
    stream_ptr stream;
    document_ptr doc;
};

memory_document open_bytes(fz_context* ctx, std::string bytes) {
    memory_document m;
    m.bytes = std::move(bytes);
    // Taken only after the bytes have moved into m, since a buffer over shared data points at them
    // without copying. The string must not be changed from here on.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(m.bytes.data());
    size_t size = m.bytes.size();
    fz_buffer* buffer = nullptr;
    guarded(ctx, [&] { buffer = fz_new_buffer_from_shared_data(ctx, data, size); });
    // Each raw pointer gets its owner before the next guarded call, so a throw from that call
    // still releases what was opened so far.
    m.buffer = own(ctx, buffer);
    fz_stream* stream = nullptr;
    guarded(ctx, [&] { stream = fz_open_buffer(ctx, buffer); });
    m.stream = own(ctx, stream);
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_open_document_with_stream(ctx, stream); });
    m.doc = own(ctx, doc);
    return m;
}

// /Count and the object number of /Parent (0: none) of object `num`.
struct node_entries {
    // -1 stands for no whole-number /Count, which is what a page is expected to show.
    int count = -1;
    int parent = 0;
};

node_entries entries_of(fz_context* ctx, pdf_document* doc, int num) {
    node_entries e;
    guarded(ctx, [&] {
        pdf_obj* obj = pdf_load_object(ctx, doc, num);
        pdf_obj* count = pdf_dict_get(ctx, obj, PDF_NAME(Count));
        e.count = pdf_is_int(ctx, count) ? pdf_to_int(ctx, count) : -1;
        // pdf_to_num gives 0 for a missing or direct object, hence 0 for no parent.
        e.parent = pdf_to_num(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Parent)));
        // pdf_load_object hands over a reference of its own, to be dropped here; count and parent
        // are only borrowed from the object and are read before that.
        pdf_drop_obj(ctx, obj);
    });
    return e;
}

// Its /Parent is object 2, so it suits a page listed directly by the root.
const std::string PAGE = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// In the row with the lying inner node, the root lists node 3 and page 5, and node 3 lists page 4.
// Node 3's count goes from 1000 to 1 and the root's from 9 to 2, so the expected entries are {3,
// {1, 2}} and {2, {2, 0}}: count first, then parent.
TEST(MendPageTree, CountsWhatTheTreeHolds) {
    struct Case {
        std::string name;
        std::vector<std::string> objects;  // 1: catalog, 2: root
        int pages;
        std::vector<std::pair<int, node_entries>> after;  // object number, entries it has afterwards
    } cases[] = {
        {"a sound tree is left as it is",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", PAGE, PAGE},
         2,
         {{2, {2, 0}}, {3, {-1, 2}}, {4, {-1, 2}}}},
        {"two billion declared over one page",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>", PAGE},
         1,
         {{2, {1, 0}}}},
        {"a negative count", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count -7 >>", PAGE}, 1,
         {{2, {1, 0}}}},
        {"a count that is not a whole number",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 0.5 >>", PAGE}, 1, {{2, {1, 0}}}},
        {"a count that is a name",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count /Many >>", PAGE}, 1, {{2, {1, 0}}}},
        {"an inner node that lies about its count",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 9 >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1000 >>",
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>", PAGE},
         2,
         {{2, {2, 0}}, {3, {1, 2}}, {4, {-1, 3}}, {5, {-1, 2}}}},
        {"a root with a parent loses it",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>", PAGE,
          "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>"},
         1,
         {{2, {1, 0}}}},
        {"a page that names itself as parent",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>"},
         1,
         {{3, {-1, 2}}}},
        {"a node without a type is told from a page by its kids",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Parent 2 0 R /Kids [4 0 R] >>", "<< /Parent 3 0 R /MediaBox [0 0 200 200] >>"},
         1,
         {{2, {1, 0}}, {3, {1, 2}}}},
        {"an empty page tree", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 3 >>"}, 0,
         {{2, {0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the document, so that it is destroyed after it: dropping the document
        // still needs its context.
        mupdf_context ctx;
        memory_document m = open_bytes(ctx, pdf_from_objects(c.objects));
        EXPECT_EQ(mend_page_tree(ctx, m.doc.get()), c.pages);
        int declared = 0;
        // MuPDF works from the root's /Count, so this shows that the tree itself was changed and
        // not just counted correctly.
        guarded(ctx, [&] { declared = pdf_count_pages(ctx, m.doc.get()); });
        EXPECT_EQ(declared, c.pages) << "MuPDF's own count agrees";
        for (const auto& [num, want] : c.after) {
            SCOPED_TRACE("object " + std::to_string(num));
            node_entries got = entries_of(ctx, m.doc.get(), num);
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.parent, want.parent);
        }
    }
}

TEST(MendPageTree, KeepsOnlyAPositiveUserUnit) {
    struct Case {
        std::string entry;
        double unit;  // 0: removed
    } cases[] = {{"/UserUnit 2", 2}, {"/UserUnit 0", 0}, {"/UserUnit -2", 0}, {"/UserUnit /Big", 0}, {"/UserUnit 0.5", 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        mupdf_context ctx;
        memory_document m = open_bytes(
            ctx, pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + c.entry + " >>"}));
        // The page still counts as one, whatever becomes of its unit.
        EXPECT_EQ(mend_page_tree(ctx, m.doc.get()), 1);
        double unit = 0;
        guarded(ctx, [&] {
            pdf_obj* page = pdf_load_object(ctx, m.doc.get(), 3);
            // A missing entry reads as 0, which is why the table uses 0 for a removed unit.
            unit = pdf_dict_get_real(ctx, page, PDF_NAME(UserUnit));
            pdf_drop_obj(ctx, page);
        });
        // Exact comparison works because 2, 0.5 and 0 have exact binary values.
        EXPECT_EQ(unit, c.unit);
    }
}

TEST(MendPageTree, RefusesWhatIsNotATree) {
    // Node k lists node k+1 twice: 30 levels declare a billion pages in a few hundred bytes.
    std::vector<std::string> doubling{"<< /Type /Catalog /Pages 2 0 R >>"};
    // Step k writes object 2 + k, whose two kids are both object 3 + k. The root (k = 0) declares
    // 1 << 30 = 1073741824 pages and object 31 (k = 29) declares 2. The walk goes down the first
    // kids to page 32, then meets that page again as object 31's second kid and stops there.
    for (int k = 0; k < 30; ++k)
        doubling.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + k) + " 0 R " + std::to_string(3 + k) +
                           " 0 R] /Count " + std::to_string(1 << (30 - k)) + " >>");
    doubling.push_back("<< /Type /Page /Parent 31 0 R /MediaBox [0 0 200 200] >>");

    // These must match the texts thrown by mend_page_tree exactly, since the whole message is
    // compared.
    const std::string twice = "페이지 트리에 같은 페이지나 노드가 두 번 나옵니다";
    const std::string unreadable = "페이지 트리에 읽을 수 없는 페이지가 있습니다";
    // The rows cover three refusals: no dictionary for a root, an object met twice (the root
    // counts as met from the start, so listing itself is enough), and a kid that does not resolve
    // to a dictionary, such as the number 7 or the absent object 40.
    struct Case {
        std::string name;
        std::vector<std::string> objects;
        std::string message;
    } cases[] = {
        {"no page tree", {"<< /Type /Catalog >>"}, "페이지 트리를 찾을 수 없습니다"},
        {"a page tree that is not a dictionary", {"<< /Type /Catalog /Pages [3 0 R] >>"}, "페이지 트리를 찾을 수 없습니다"},
        {"the root lists itself", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"},
         twice},
        {"a node lists its ancestor",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>"},
         twice},
        {"a page listed twice",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", PAGE}, twice},
        {"a subtree listed over and over", doubling, twice},
        {"a kid that is a number", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 7] /Count 2 >>", PAGE},
         unreadable},
        {"a kid that refers to nothing",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 40 0 R] /Count 2 >>", PAGE}, unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mupdf_context ctx;
        memory_document m = open_bytes(ctx, pdf_from_objects(c.objects));
        try {
            mend_page_tree(ctx, m.doc.get());
            // Reached only when nothing was thrown. It records a failure without leaving the test,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const processing_failure& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace zor::engine
