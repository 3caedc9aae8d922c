// identify through the command line when the suspect's pages are only pictures: a traced copy
// rasterised (pdftoppm, then img2pdf), as a leaker does to be rid of every text object at once.
// The pages are matched to the master's by where their lines lie, and the copy is named by the
// moves of its lines read from the pixels; pictures of anything else name no copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "issued_books.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::issued_books;
using zor::testing::rasterise;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

// Three copies of a 12-page book of prose, whose pages a picture tells apart by their lines.
issued_books& books() {
    static issued_books b(zor::testing::make_prose_book(12), 3);
    return b;
}

// The answer in JSON; the exit status says whether a copy was named (0) or not (3).
nlohmann::json identify_json(const fs::path& suspect) {
    run_output r = books().identify(suspect, true);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(r.status, j["identified"].get<bool>() ? 0 : 3) << r.out << r.err;
    return j;
}

bool has(const nlohmann::json& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(RasterSuspect, NamesTheCopyFromPicturesOfItsPages) {
    const issued_books& b = books();
    const struct Case {
        const char* name;
        int copy, dpi, jpeg_quality;
        // pages whose own lines name the copy: at 150 dpi in JPEG a page's few lines read with
        // more errors, and whether two or three of the twelve fall short depends on the copy's ID
        int speaking;
    } cases[] = {
        {"300 dpi, grey", 0, 300, 0, 11},
        {"150 dpi, JPEG quality 75", 1, 150, 75, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir work;
        rasterise(b.copy(c.copy), work / "pictures.pdf", c.dpi, c.jpeg_quality);
        const auto j = identify_json(work / "pictures.pdf");
        ASSERT_EQ(j["copies"].size(), 1u) << j;
        const auto& copy = j["copies"][0];
        EXPECT_EQ(copy["copy_id"], b.ids[size_t(c.copy)]);
        EXPECT_EQ(copy["pages_matched"], 12);
        EXPECT_TRUE(copy["layers"]["raster"].get<bool>());
        EXPECT_FALSE(copy["layers"]["text"].get<bool>());
        EXPECT_FALSE(copy["layers"]["geometry"].get<bool>());
        EXPECT_EQ(j["layers"], nlohmann::json::array({"raster"}));
        // A picture's mark is not read: nothing says it was removed.
        EXPECT_FALSE(j["evidence"]["stamp_removed"].get<bool>());
        // The twelve content pages, each the master page it shows, each read from its pixels; the
        // legal pages match none.
        const auto& pages = j["evidence"]["pages"];
        ASSERT_EQ(pages.size(), 12u) << j;
        int speaking = 0;
        for (size_t k = 0; k < pages.size(); ++k) {
            const auto& p = pages[k];
            EXPECT_EQ(p["suspect_page"], k == 0 ? 1 : int(k) + 2) << p;
            EXPECT_EQ(p["master_page"], int(k) + 1) << p;
            EXPECT_TRUE(p["read_from_pixels"].get<bool>()) << p;
            for (const auto& pc : p["copies"]) {
                EXPECT_EQ(pc["copy_id"], b.ids[size_t(c.copy)]) << p;
                speaking += has(pc["layers"], "raster");
            }
        }
        EXPECT_GE(speaking, c.speaking) << j;
    }
}

// Pictures that are no copy's pages: the master itself (an untraced copy's pages), another book
// laid out alike, blank pages, a page of shapes. Never a copy named; the master's pages are still
// told for what they are.
TEST(RasterSuspect, NamesNoCopyFromPicturesOfAnythingElse) {
    const issued_books& b = books();
    temp_dir work;
    write_file(work / "other.pdf", zor::testing::make_prose_book(4, {}, 77));
    write_file(work / "blank.pdf", zor::testing::make_pdf(3, 612, 792));
    std::string shapes = "0.85 g 40 40 532 712 re f 0.2 g ";
    for (int k = 0; k < 12; ++k)
        shapes += fmt::format("{} {} {} {} re f ", 60 + 37 * k, 80 + 45 * k, 120 - 5 * k, 30 + 11 * k);
    shapes += "0.5 G 6 w 80 700 m 300 400 l 520 690 l S";
    write_file(work / "shapes.pdf", zor::testing::make_pdf({{612, 792, 0, {}, "", shapes}}));
    const struct Case {
        const char* name;
        fs::path source;
        int matched;  // pages matched to the master
    } cases[] = {
        {"the master", b.dir / "book.pdf", 12},
        {"another book laid out alike", work / "other.pdf", 0},
        {"blank pages", work / "blank.pdf", 0},
        {"a page of shapes", work / "shapes.pdf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pictures = work / fmt::format("{}-300.pdf", c.source.stem().string());
        rasterise(c.source, pictures, 300);
        const auto j = identify_json(pictures);
        EXPECT_FALSE(j["identified"].get<bool>()) << j;
        EXPECT_TRUE(j["copies"].empty()) << j;
        EXPECT_EQ(j["evidence"]["pages"].size(), size_t(c.matched)) << j;
        for (const auto& p : j["evidence"]["pages"]) EXPECT_TRUE(p["read_from_pixels"].get<bool>()) << p;
    }
}

// A suspect of pages as issued and pictures of others: each read its own way, one copy named by
// both, and the text form says which pages were read from pixels.
TEST(RasterSuspect, TheTextFormSaysWhichPagesWereReadFromPixels) {
    const issued_books& b = books();
    temp_dir work;
    rasterise(b.copy(2), work / "pictures.pdf", 300);
    const run_output joined = run({"qpdf", "--empty", "--pages", b.copy(2).string(), "1-7", (work / "pictures.pdf").string(),
                                   "8-14", "--", (work / "mixed.pdf").string()});
    ASSERT_EQ(joined.status, 0) << joined.err;
    run_output r = b.identify(work / "mixed.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(fmt::format("IDENTIFIED\n  copy:    {}\n", b.ids[2]))) << r.out;
    EXPECT_NE(r.out.find("  layers:  mark, raster, text, short_code\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stamp removed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  read from pixels: pages 8-13 (pictures of pages)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fmt::format("  pages 8-13 (master pages 7-12 of book.pdf): copy {} (raster)\n", b.ids[2])),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("copy " + b.ids[0]), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("copy " + b.ids[1]), std::string::npos) << r.out;
}

}  // namespace
