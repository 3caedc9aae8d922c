// identify through the command line after a leaker removed what visibly says whose the copy is:
// the stamp blanked out or deleted, the metadata stripped, the file re-distilled, only a few
// pages kept. The page's own text still names the copy (the text layer).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "issued_books.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::issued_books;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string CLI = ZOR_WATERMARK_PDF_EXE;

run_output sh(const std::string& command) { return run({"/bin/sh", "-c", command}); }

// Three copies of a 12-page book in one ledger.
issued_books& books() {
    static issued_books b(12);
    return b;
}

// What a "watermark remover" does, in shell: the stamp's drawing blanked in every page's content
// and the file rebuilt with fix-qdf; or every text object turned by 45 degrees deleted after
// Ghostscript has inlined the stamp's forms.
const std::string BLANK_STAMP =
    "qpdf --qdf --object-streams=disable {c} {w}/q.pdf && perl -pe 's{{/ZorStamp\\S+ Do}}{{}}g' {w}/q.pdf > {w}/b.pdf && "
    "fix-qdf {w}/b.pdf > {w}/blank.pdf";
const std::string DELETE_TURNED_TEXT =
    "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile={w}/g.pdf {c} && "
    "qpdf --qdf --object-streams=disable {w}/g.pdf {w}/gq.pdf && "
    "perl -0pe 's{{BT(?:(?!ET).)*?0\\.70\\d* 0\\.70\\d* -0\\.70\\d* 0\\.70\\d*(?:(?!ET).)*?ET}}{{}}gs' {w}/gq.pdf > {w}/gd.pdf && "
    "fix-qdf {w}/gd.pdf > {w}/deleted.pdf";
const std::string GS = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite";

struct attack {
    const char* name;
    std::string command;  // {c}: the copy, {o}: the attacked file, {w}: a scratch folder
    bool stamp_left = false;
};

TEST(StampRemoved, TheTextNamesTheCopyAndNoOther) {
    const issued_books& b = books();
    const attack attacks[] = {
        {"the stamp blanked, fix-qdf", BLANK_STAMP + " && cp {w}/blank.pdf {o}"},
        {"Ghostscript, then every 45-degree text object deleted", DELETE_TURNED_TEXT + " && cp {w}/deleted.pdf {o}"},
        {"the stamp blanked, exiftool -all:all=, Ghostscript",
         BLANK_STAMP + " && exiftool -q -q -overwrite_original -all:all= {w}/blank.pdf; " + GS + " -sOutputFile={o} {w}/blank.pdf"},
        {"three consecutive pages, the stamp blanked", BLANK_STAMP + " && qpdf --empty --pages {w}/blank.pdf 5-7 -- {o}"},
        {"three consecutive pages, the stamp blanked, Ghostscript",
         BLANK_STAMP + " && qpdf --empty --pages {w}/blank.pdf 5-7 -- {w}/three.pdf && " + GS + " -sOutputFile={o} {w}/three.pdf"},
        {"three consecutive pages, Ghostscript", "qpdf --empty --pages {c} 8-10 -- {w}/three.pdf && " + GS + " -sOutputFile={o} {w}/three.pdf",
         true},
    };
    for (int k = 0; k < 3; ++k)
        for (const attack& a : attacks) {
            SCOPED_TRACE(fmt::format("{}: copy {}", a.name, k));
            temp_dir work;
            const std::string command = fmt::format(fmt::runtime(a.command), fmt::arg("c", b.copy(k).string()),
                                                    fmt::arg("o", (work / "o.pdf").string()),
                                                    fmt::arg("w", work.path().string()));
            run_output attacked = sh(command);
            ASSERT_TRUE(fs::exists(work / "o.pdf")) << command << "\n" << attacked.err;
            // Nothing of the stamp is left to read: no line of text runs at 45 degrees.
            if (!a.stamp_left)
                EXPECT_EQ(run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", (work / "o.pdf").string()}).out.find("dir=\".7071"),
                          std::string::npos);
            run_output r = run({CLI, "--identify", (work / "o.pdf").string(), "--ledger", b.ledger.string(), "--json"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const auto j = nlohmann::json::parse(r.out);
            ASSERT_EQ(j["copies"].size(), 1u) << r.out;
            EXPECT_EQ(j["copies"][0]["copy_id"], b.ids[k]) << r.out;
            EXPECT_TRUE(j["copies"][0]["layers"]["text"].get<bool>()) << r.out;
            // Three pages of the mark alone seldom clear the bound: the text does.
            if (!a.stamp_left) EXPECT_FALSE(j["copies"][0]["layers"]["geometry"].get<bool>()) << r.out;
            EXPECT_EQ(j["evidence"]["stamp_removed"].get<bool>(), !a.stamp_left) << r.out;
            // Each page says which master page it is and that the text speaks for the copy there.
            ASSERT_FALSE(j["evidence"]["pages"].empty()) << r.out;
            for (const auto& p : j["evidence"]["pages"]) {
                EXPECT_GE(p["master_page"].get<int>(), 1);
                ASSERT_EQ(p["copies"].size(), 1u);
                EXPECT_EQ(p["copies"][0]["copy_id"], b.ids[k]);
                const auto& layers = p["copies"][0]["layers"];
                EXPECT_NE(std::find(layers.begin(), layers.end(), "text"), layers.end()) << p;
                EXPECT_EQ(std::find(layers.begin(), layers.end(), "mark") != layers.end(), a.stamp_left) << p;
            }
        }
}

// The command line's text form says which layers spoke, on which pages, and that the stamp was removed.
TEST(StampRemoved, TheTextFormSaysSo) {
    const issued_books& b = books();
    temp_dir work;
    const std::string command = fmt::format(fmt::runtime(BLANK_STAMP), fmt::arg("c", b.copy(1).string()),
                                            fmt::arg("w", work.path().string()));
    ASSERT_EQ(sh(command).status, 0);
    run_output r = run({CLI, "--identify", (work / "blank.pdf").string(), "--ledger", b.ledger.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(fmt::format("IDENTIFIED\n  copy:    {}\n", b.ids[1]))) << r.out;
    // The metadata was left in place: it speaks too, after the text.
    EXPECT_NE(r.out.find("  layers:  text, document_id, info, xmp\n"
                         "  stamp removed: no page shows the mark; another layer names the copy\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(fmt::format("  pages 3-13 (master pages 2-12 of book.pdf): copy {} (text)\n", b.ids[1])),
              std::string::npos)
        << r.out;
    run_output as_issued = run({CLI, "--identify", b.copy(1).string(), "--ledger", b.ledger.string()});
    EXPECT_NE(as_issued.out.find("  layers:  exact_file, mark, text, short_code, document_id, info, xmp\n"), std::string::npos)
        << as_issued.out;
    EXPECT_EQ(as_issued.out.find("stamp removed"), std::string::npos) << as_issued.out;
}

std::vector<std::string> named_in(const issued_books& b, const fs::path& suspect) {
    run_output r = run({CLI, "--identify", suspect.string(), "--ledger", b.ledger.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    std::vector<std::string> named;
    for (const auto& c : j["copies"]) named.push_back(c["copy_id"]);
    std::sort(named.begin(), named.end());
    return named;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Pages of several copies mixed name each copy and no other: three copies as issued, and two
// whose stamps were blanked. A copy's score over a mixed file grows with the square root of its
// share of the pages, so each of the two brings half of the book.
TEST(StampRemoved, MixedPagesNameEachCopy) {
    const issued_books& b = books();
    temp_dir work;
    const std::string w = work.path().string();
    ASSERT_EQ(sh(fmt::format("qpdf --empty --pages {1} 3-6 {2} 7-10 {3} 11-13 -- {0}/mixed.pdf", w, b.copy(0).string(),
                             b.copy(1).string(), b.copy(2).string()))
                  .status,
              0);
    EXPECT_EQ(named_in(b, work / "mixed.pdf"), sorted(b.ids));
    for (int k : {0, 2}) {
        const std::string command = fmt::format(fmt::runtime(BLANK_STAMP), fmt::arg("c", b.copy(k).string()), fmt::arg("w", w));
        ASSERT_EQ(sh(command + fmt::format(" && cp {0}/blank.pdf {0}/b{1}.pdf", w, k)).status, 0);
    }
    ASSERT_EQ(sh(fmt::format("qpdf --empty --pages {0}/b0.pdf 1,3-7 {0}/b2.pdf 8-13 -- {0}/blanked.pdf", w)).status, 0);
    EXPECT_EQ(named_in(b, work / "blanked.pdf"), sorted({b.ids[0], b.ids[2]}));
}

// A third of the book from each of three copies, their stamps blanked (and then Ghostscript, or
// the stamp of one left): over the whole file each copy's text reads at the square root of a
// third of its strength, under the bound; the run of its own pages names it, and no other copy.
TEST(StampRemoved, ThirdsOfThreeCopiesNameAllThree) {
    const issued_books& b = books();
    temp_dir work;
    const std::string w = work.path().string();
    for (int k : {0, 1, 2}) {
        const std::string command = fmt::format(fmt::runtime(BLANK_STAMP), fmt::arg("c", b.copy(k).string()), fmt::arg("w", w));
        ASSERT_EQ(sh(command + fmt::format(" && cp {0}/blank.pdf {0}/b{1}.pdf", w, k)).status, 0);
    }
    const struct {
        const char* name;
        std::string command;
    } mixes[] = {
        {"the stamps blanked", fmt::format("qpdf --empty --pages {0}/b0.pdf 3-6 {0}/b1.pdf 7-10 {0}/b2.pdf 11-13 -- {0}/m.pdf", w)},
        {"the stamps blanked, Ghostscript",
         fmt::format("qpdf --empty --pages {0}/b2.pdf 3-6 {0}/b0.pdf 7-10 {0}/b1.pdf 11-13 -- {0}/t.pdf && {1} -sOutputFile={0}/m.pdf "
                     "{0}/t.pdf",
                     w, GS)},
        {"one copy's stamp left",
         fmt::format("qpdf --empty --pages {0}/b1.pdf 3-6 {1} 7-10 {0}/b0.pdf 11-13 -- {0}/m.pdf", w, b.copy(2).string())},
    };
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.name);
        ASSERT_EQ(sh(mix.command).status, 0) << mix.command;
        EXPECT_EQ(named_in(b, work / "m.pdf"), sorted(b.ids));
    }
}

}  // namespace

namespace {

// Printed two pages to a sheet (each page a form scaled by 0.7, side by side): each half of a
// sheet is read as the page it shows, so every master page is matched and the copy named, with
// its stamp or with the stamp blanked before printing.
TEST(StampRemoved, TwoPagesToASheetAreReadAsTwoPages) {
    const issued_books& b = books();
    const std::string two_up = std::string(ZOR_SOURCE_DIR) + "/tests/attacks/two_up.js";
    for (int k = 0; k < 3; ++k)
        for (bool blanked : {false, true}) {
            SCOPED_TRACE(fmt::format("copy {}{}", k, blanked ? ", the stamp blanked" : ""));
            temp_dir work;
            const std::string w = work.path().string();
            std::string command = blanked ? fmt::format(fmt::runtime(BLANK_STAMP), fmt::arg("c", b.copy(k).string()), fmt::arg("w", w)) +
                                                fmt::format(" && mutool run {} {}/blank.pdf {}/o.pdf", two_up, w, w)
                                          : fmt::format("mutool run {} {} {}/o.pdf", two_up, b.copy(k).string(), w);
            run_output made = sh(command);
            ASSERT_EQ(made.status, 0) << command << "\n" << made.err;
            ASSERT_EQ(run({"qpdf", "--show-npages", (work / "o.pdf").string()}).out, "7\n");
            run_output r = run({CLI, "--identify", (work / "o.pdf").string(), "--ledger", b.ledger.string(), "--json"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const auto j = nlohmann::json::parse(r.out);
            ASSERT_EQ(j["copies"].size(), 1u) << r.out;
            EXPECT_EQ(j["copies"][0]["copy_id"], b.ids[k]);
            EXPECT_TRUE(j["copies"][0]["layers"]["text"].get<bool>()) << r.out;
            EXPECT_EQ(j["evidence"]["pages_matched"], 12) << r.out;
        }
}

}  // namespace
