/*
 * Checks that a book read through read_ahead gives the same page readings as the same bytes read
 * page by page from a document opened in memory. varied_book builds the PDF, and book_fixture
 * writes it to a file, opens it in memory and records the bound and expected reading of each page.
 * Each test then starts readers on a work_pool, takes the pages in order from 0 and passes every
 * result to expect_same. The tests vary the number of threads and readers, the page bounds, and
 * whether the pool is free.
 */
#include "reading/read_ahead.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "platform.h"
#include "reading/content_size.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::pdf_from_objects;

// /Length counts the data alone, without the line break added before endstream: "q Q" gives
// /Length 3.
std::string stream(const std::string& data, const std::string& entries = "") {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

// A book of 50 pages, more than a reader takes at a time, whose pages differ in what reading them
// gives: text that runs to the right or upwards, a page turned by /Rotate, two pages showing one
// content stream, resources inherited from the page tree, a page without content, and an inline
// image in an Indexed colour space, which MuPDF reads but cannot write back.
std::string varied_book() {
    const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    // An object's number is its index plus one, so the shared stream is object 3. The page tree,
    // object 2, stays empty until the loop has collected its kids.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     stream("BT /F1 12 Tf 10 10 Td (shared by two pages) Tj ET")};
    std::string kids;
    for (int p = 0; p < 50; ++p) {
        // The number is taken from the list because pages 9, 10 and 20 add one object where others
        // add two: page 9 is object 22, page 10 is 23 and page 11 is 24.
        const int page = static_cast<int>(objects.size()) + 1;
        kids += fmt::format("{} 0 R ", page);
        // Pages 3, 10, 17 and so on inherit the font. Page 10 also shares its stream with page 9,
        // which names its own resources.
        std::string resources = p % 7 == 3 ? "" : "/Resources << " + font + " >> ";
        // Pages 5, 16, 27, 38 and 49 are turned. Pages 5 and 49 also hold upward text, which the
        // turn makes read to the right.
        std::string rotate = p % 11 == 5 ? "/Rotate 90 " : "";
        if (p == 9 || p == 10) {
            objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R {}/Contents 3 0 R >>", resources));
            continue;
        }
        if (p == 20) {
            objects.push_back("<< /Type /Page /Parent 2 0 R >>");
            continue;
        }
        std::string content;
        if (p == 30) {
            // The one sample byte is zero, an index into the palette. It is appended as a string
            // of length one because a zero inside the literal would end it there.
            content = "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS [/I /RGB 0 <FF0000>] ID " + std::string(1, '\0') + "\nEI Q";
        } else if (p % 4 == 1) {
            content = fmt::format("BT /F1 10 Tf 0 1 -1 0 100 {} Tm (upwards on page {}) Tj ET", 20 + p, p);
        } else {
            content = fmt::format("BT /F1 10 Tf 20 {} Td (page {} reads to the right) Tj ET 0 0 1 rg {} 5 5 5 re f",
                                  100 + p, p, p);
        }
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R {}{}/Contents {} 0 R >>", resources, rotate, page + 1));
        objects.push_back(stream(content));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 50 /MediaBox [0 0 300 300] /Resources << {} >> >>",
                             kids, font);
    return pdf_from_objects(objects);
}

page_reading reading_of(fz_context* ctx, pdf_document* doc, int i) {
    pdf_obj* page = nullptr;
    guarded(ctx, [&] { page = pdf_lookup_page_obj(ctx, doc, i); });
    return read_page(ctx, doc, page);
}

void expect_same(const page_reading& got, const page_reading& want, int page) {
    SCOPED_TRACE(fmt::format("page {}", page));
    EXPECT_EQ(got.content, want.content);
    EXPECT_EQ(got.directions.rightwards, want.directions.rightwards);
    EXPECT_EQ(got.directions.upwards, want.directions.upwards);
    EXPECT_EQ(got.failure, want.failure);
}

// Member order matters: doc is opened from ctx and bytes, so both come before it, and it is
// destroyed before them.
struct book_fixture {
    std::string bytes = varied_book();
    zor::testing::temp_dir dir;
    platform::unique_file file;
    mupdf_context ctx;
    memory_pdf doc = open_in_memory(ctx, bytes);
    int pages = 0;
    std::vector<size_t> bounds;
    std::vector<page_reading> expected;

    book_fixture() {
        zor::testing::write_file(dir / "book.pdf", bytes);
        file = std::move(platform::open_for_reading(dir / "book.pdf").stream);
        guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc.get()); });
        for (int i = 0; i < pages; ++i) {
            bounds.push_back(content_size_bound(ctx, doc.get(), i));
            expected.push_back(reading_of(ctx, doc.get(), i));
        }
    }

    // Readers of the book's file, as a job starts them.
    std::unique_ptr<read_ahead> readers(fz_context* job, std::vector<size_t> page_bounds, work_pool& pool,
                                        unsigned count) {
        // The bounds are a parameter so that a test can change them without touching the file or
        // the expected readings.
        return std::make_unique<read_ahead>(job, platform::reopen_for_reading_at(file.get()),
                                            static_cast<int64_t>(bytes.size()), std::move(page_bounds), pool, count);
    }
};

TEST(ReadAhead, ReadEachPageAsTheJobsOwnDocumentDoesWhateverTheThreads) {
    book_fixture book;
    ASSERT_EQ(book.pages, 50);
    // The fixture shows what it means to: both directions, and content that cannot be rewritten.
    EXPECT_GT(book.expected[1].directions.upwards, book.expected[1].directions.rightwards);
    EXPECT_GT(book.expected[2].directions.rightwards, 0);
    EXPECT_FALSE(book.expected[30].content);
    // An empty page still has a content value, unlike page 30.
    EXPECT_TRUE(book.expected[20].content);
    for (unsigned threads : {1u, 3u, 8u}) {
        // With 0 readers, take must read every page on the calling thread.
        for (unsigned readers : {0u, 1u, 4u}) {
            SCOPED_TRACE(fmt::format("{} threads, {} readers", threads, readers));
            work_pool pool(threads);
            mupdf_context ctx;
            auto read = book.readers(ctx, book.bounds, pool, readers);
            for (int i = 0; i < book.pages; ++i) {
                std::optional<page_reading> got = read->take(i);
                ASSERT_TRUE(got);
                expect_same(*got, book.expected[i], i);
            }
        }
    }
}

TEST(ReadAhead, PagesThatMayDecodeToTooMuchAreLeftToTheJobsThread) {
    book_fixture book;
    std::vector<size_t> bounds = book.bounds;
    // One byte over the page bound is the smallest value left out. Pages 17 and 18 lie mid-book,
    // so reading ahead must resume at page 19.
    bounds[17] = READ_AHEAD_PAGE_BOUND + 1;
    bounds[18] = READ_AHEAD_BOUND;
    work_pool pool(4);
    mupdf_context ctx;
    auto read = book.readers(ctx, bounds, pool, 4);
    for (int i = 0; i < book.pages; ++i) {
        std::optional<page_reading> got = read->take(i);
        EXPECT_EQ(got.has_value(), i < 17 || i > 18) << i;
        expect_same(got ? *got : read->read_here(i), book.expected[i], i);
    }
}

TEST(ReadAhead, AJobGoesOnWhileOtherWorkKeepsThePoolBusy) {
    book_fixture book;
    // The single thread waits on the promise, so no reader can start and take has to read the
    // pages itself.
    work_pool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    (void)pool.run([released] { released.wait(); });
    {
        mupdf_context ctx;
        auto read = book.readers(ctx, book.bounds, pool, 2);
        for (int i = 0; i < book.pages; ++i) expect_same(*read->take(i), book.expected[i], i);
    }
    const std::string bytes(100000, 'z');
    compression queued = pool.deflate(bytes);
    // Not being ready shows the thread is still held. get must then return before release is set,
    // so the calling thread does the compression.
    EXPECT_FALSE(queued.ready());
    EXPECT_EQ(queued.get(), deflate_bytes(bytes));
    release.set_value();
}

}  // namespace
}  // namespace zor::engine
