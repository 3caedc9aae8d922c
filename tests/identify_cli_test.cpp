// watermark_pdf with a ledger, as a leaker's tools leave its copies: copies issued through the
// command line, attacked with qpdf, pdftk, exiftool, mutool, Ghostscript, pdftoppm and img2pdf,
// then named (or not) by `watermark_pdf --identify`.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

// The path of the program under test, set by a macro when the test is built. Each test starts it
// as a separate process, so only exit status, output and files can be checked.
const std::string CLI = ZOR_WATERMARK_PDF_EXE;

// A command that needs `&&`, `;` or a file pattern goes through the shell. Paths are put into it
// unquoted, so the temporary folder must have no spaces in its name. The status is that of the
// last command run.
run_output sh(const std::string& command) { return run({"/bin/sh", "-c", command}); }

// ZOR_WM_LEDGER set to a path or unset; a suspect that would block (a named pipe) is cut off.
zor::testing::run_options ledger_env(std::optional<std::string> ledger) {
    zor::testing::run_options o;
    // nullopt unsets the variable, so a ledger named in the developer's own environment cannot
    // change what a test sees.
    o.env["ZOR_WM_LEDGER"] = std::move(ledger);
    o.timeout_seconds = 30;
    return o;
}

// Reads the copy ID out of the summary printed after issuing. The label with its padding is 17
// characters, so the ID starts at `at + 17`, and 16 characters are taken. Output without a copy
// line gives an empty string, not an error.
std::string copy_of_summary(const std::string& out) {
    auto at = out.find("  copy:          ");
    return at == std::string::npos ? "" : out.substr(at + 17, 16);
}

// Three copies of a 48-page book, each to its own buyer, recorded in one ledger. A quarter of it,
// 12 pages, is worth about a hundred independent symbols; 8 pages sometimes fall short of the 64
// that a claim needs (their stamps share variants), however high their score.
struct issued_books {
    // Must stay above `ledger`: members are initialised in the order they are declared, and the
    // ledger's path is built from this folder.
    temp_dir dir;
    fs::path ledger = dir / "ledger.sqlite3";
    std::vector<std::string> ids;
    // The buyers and orders set here, "구매자 1" and "ORD-1" for k = 1, are spelled out in the
    // expectations of later tests; change them together.
    issued_books() {
        write_file(dir / "book.pdf", zor::testing::make_text_book(48));
        for (int k = 0; k < 3; ++k) {
            run_output r = run({CLI, (dir / "book.pdf").string(), "-o", (dir / fmt::format("c{}.pdf", k)).string(),
                                "--buyer", fmt::format("구매자 {}", k), "--order", fmt::format("ORD-{}", k), "--ledger",
                                ledger.string()});
            // gtest's ASSERT macros cannot be used in a constructor, so a failed run is recorded
            // and the loop goes on. An ID, perhaps empty, is still added for it, which keeps
            // `ids[k]` in step with `copy(k)`.
            EXPECT_EQ(r.status, 0) << r.err;
            ids.push_back(copy_of_summary(r.out));
        }
    }
    fs::path copy(int k) const { return dir / fmt::format("c{}.pdf", k); }
    // Names the ledger outright, so the environment plays no part. The tests expect status 0 when
    // a copy is named, 3 when none is, 1 when the suspect or ledger is refused and 2 for wrong
    // usage.
    run_output identify(const fs::path& suspect, bool json = false) const {
        std::vector<std::string> argv{CLI, "--identify", suspect.string(), "--ledger", ledger.string()};
        if (json) argv.push_back("--json");
        return run(argv);
    }
};

// Shared by the tests: issuing takes a second or two.
issued_books& books() {
    // Built on the first call, so a test picked out by a filter works without the others. Tests
    // read these files and this ledger but write to their own folder; a further copy issued here,
    // or damage to the ledger, would reach the tests that run later.
    static issued_books b;
    return b;
}

// Runs the same job twice in one folder, first with the variable unset and then with it naming a
// ledger, so that the ledger is the only difference between the two results.
TEST(IdentifyCli, IssuesWithALedgerOnlyWhenOneIsNamed) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(2));
    const std::string src = (dir / "book.pdf").string();
    run_output plain = run({CLI, src, "-o", (dir / "plain.pdf").string()}, ledger_env(std::nullopt));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("copy:"), std::string::npos);
    EXPECT_EQ(zor::testing::read_file(dir / "plain.pdf").find("ZORCopy"), std::string::npos);
    // This is the path the second run is given. Its absence now shows that it is the second run
    // that creates it.
    EXPECT_FALSE(fs::exists(dir / "ledger.sqlite3"));

    run_output by_env = run({CLI, src, "-o", (dir / "env.pdf").string()},
                            ledger_env((dir / "ledger.sqlite3").string()));
    ASSERT_EQ(by_env.status, 0) << by_env.err;
    // The expected ending is built from the ID just read, so this checks the order of the last two
    // lines and that a line end follows the ID. An ID longer than 16 characters would be cut by
    // copy_of_summary and fail here.
    EXPECT_TRUE(by_env.out.ends_with(fmt::format("  output:        {}\n  copy:          {}\n",
                                                 (dir / "env.pdf").string(), copy_of_summary(by_env.out))))
        << by_env.out;
    EXPECT_EQ(copy_of_summary(by_env.out).size(), 16u);
    EXPECT_TRUE(fs::exists(dir / "ledger.sqlite3"));
    // Nothing of the job is left beside the copy.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// The untouched copy is the base case: if a layer is missing here, the fault lies in issuing or
// reading and not in what an outside tool did to the file.
TEST(IdentifyCli, UnchangedCopyIsNamedWithEveryLayerAsTextAndJson) {
    const issued_books& b = books();
    run_output text = b.identify(b.copy(1));
    ASSERT_EQ(text.status, 0) << text.err;
    // Fixes the first lines and their order up to the issue date, which depends on the day the
    // test runs and is therefore left open.
    EXPECT_TRUE(text.out.starts_with(fmt::format("IDENTIFIED\n  copy:    {}\n  buyer:   구매자 1\n  order:   ORD-1\n  issued:  ",
                                                 b.ids[1])))
        << text.out;
    // The source is shown as the bare file name, although the program was given the full path when
    // the copy was issued.
    EXPECT_NE(text.out.find("  source:  book.pdf\n  score:   "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" (48 pages matched, false-match bound "), std::string::npos) << text.out;

    run_output json = b.identify(b.copy(1), true);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_TRUE(j["identified"].get<bool>());
    ASSERT_EQ(j["copies"].size(), 1u);
    const auto& c = j["copies"][0];
    EXPECT_EQ(c["copy_id"], b.ids[1]);
    EXPECT_EQ(c["buyer"], "구매자 1");
    EXPECT_EQ(c["source"], "book.pdf");
    EXPECT_LE(c["false_match_bound"].get<double>(), 1e-9);
    // All six layers must be read from an unchanged copy. The attacked copies further down are
    // held to "geometry" alone.
    for (const char* layer : {"exact_file", "document_id", "info", "xmp", "short_code", "geometry"})
        EXPECT_TRUE(c["layers"][layer].get<bool>()) << layer;
    // The copy still has both of its legal pages, page 2 and the last one, so none may be reported
    // missing.
    EXPECT_FALSE(j["evidence"]["legal_pages_missing"].get<bool>());
}

// A row of the attack table. The command is a format string, so a literal brace in it would have
// to be doubled.
struct attack {
    const char* name;
    const char* command;  // {c}: the copy, {o}: the attacked file, {w}: a scratch folder
};

// Each attack in the table leaves the copy named, alone. The quarter of pages is drawn below.
TEST(IdentifyCli, AttackedCopiesAreNamedAndNoOther) {
    const issued_books& b = books();
    // In qpdf's page ranges `r2` is the last page but one, so `1,3-r2` leaves out page 2 and the
    // last page, the two legal pages. After exiftool a `;` is used instead of `&&`, so qpdf runs
    // whatever status exiftool returns.
    const attack attacks[] = {
        {"qpdf drops pages 2 and last", "qpdf {c} --pages {c} 1,3-r2 -- {o}"},
        {"pdftk drops pages 2 and last", "pdftk {c} cat 1 3-r2 output {o}"},
        {"exiftool strips, qpdf linearizes", "cp {c} {w}/e.pdf && exiftool -q -q -overwrite_original -all:all= {w}/e.pdf; qpdf --linearize {w}/e.pdf {o}; test -s {o}"},
        {"qpdf --empty --pages", "qpdf --empty --pages {c} 1-z -- {o}"},
        {"mutool clean -gggg", "mutool clean -gggg {c} {o}"},
        {"qpdf --qdf", "qpdf --qdf {c} {o}"},
        {"pdftk uncompress", "pdftk {c} output {o} uncompress"},
        {"Ghostscript pdfwrite", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile={o} {c}"},
        {"Ghostscript /ebook", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile={o} {c}"},
        {"Ghostscript /screen", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen -sOutputFile={o} {c}"},
        {"a random quarter of the pages, shuffled", "qpdf {c} --pages {c} {quarter} -- {o}"},
    };
    // The fixed seed gives the same draws on each run. Every row draws a copy and a page order,
    // even when its command uses no `{quarter}`, so adding or moving a row changes the draws of
    // those after it.
    std::mt19937 random(20261219);
    for (const attack& a : attacks) {
        SCOPED_TRACE(a.name);
        temp_dir work;
        const int k = int(random() % 3);
        // A copy of the 48-page book has 50 pages: content page 1, a legal page, content pages 2
        // to 48 as pages 3 to 49, and a last legal page. The list is therefore 1 and 3 to 49,
        // which is 48 numbers.
        std::vector<int> pages{1};
        for (int p = 3; p <= 49; ++p) pages.push_back(p);
        std::shuffle(pages.begin(), pages.end(), random);
        // Keeps the first 12 of the shuffled 48, a quarter of the book in random order, so neither
        // the page order nor a run of neighbouring pages can help the match.
        pages.resize(12);
        // The command is known only at run time, hence fmt::runtime. Each row gets all four
        // arguments, and fmt ignores those that a command does not use.
        const std::string command = fmt::format(fmt::runtime(a.command), fmt::arg("c", b.copy(k).string()),
                                                fmt::arg("o", (work / "o.pdf").string()),
                                                fmt::arg("w", work.path().string()),
                                                fmt::arg("quarter", fmt::format("{}", fmt::join(pages, ","))));
        run_output attacked = sh(command);
        // The output file is what counts, not the command's status: qpdf, for one, exits with 3
        // when it has written its file but had warnings. ASSERT ends the whole test, so the rows
        // after a failed one are not tried.
        ASSERT_TRUE(fs::exists(work / "o.pdf")) << command << "\n" << attacked.err;
        run_output r = b.identify(work / "o.pdf", true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        // One entry only: naming a second buyer beside the right one would be as wrong as naming
        // nobody.
        ASSERT_EQ(j["copies"].size(), 1u) << r.out;
        EXPECT_EQ(j["copies"][0]["copy_id"], b.ids[k]) << r.out;
        // Some rows strip or rebuild the metadata, so the claim has to rest on the marks in the
        // pages, whatever other layers survive.
        EXPECT_TRUE(j["copies"][0]["layers"]["geometry"].get<bool>()) << r.out;
    }
}

TEST(IdentifyCli, FileOfSeveralCopiesNamesEachOfThem) {
    // The legal page after page 1 shifts the numbers by one: `1,3-25` is content pages 1 to 24 and
    // `26-49` is content pages 25 to 48. Each copy thus gives 24 pages, twice the quarter that the
    // attack test uses.
    const issued_books& b = books();
    temp_dir work;
    // Content pages 1-24 of copy 0 and 25-48 of copy 2 (legal pages left out).
    ASSERT_EQ(sh(fmt::format("qpdf --empty --pages {} 1,3-25 {} 26-49 -- {}", b.copy(0).string(), b.copy(2).string(),
                             (work / "mixed.pdf").string()))
                  .status,
              0);
    run_output r = b.identify(work / "mixed.pdf", true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    std::vector<std::string> named;
    for (const auto& c : j["copies"]) named.push_back(c["copy_id"]);
    // Both lists are sorted because IDs differ from run to run and the order of the copies in the
    // JSON is not what is tested.
    std::sort(named.begin(), named.end());
    std::vector<std::string> expected{b.ids[0], b.ids[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected) << r.out;
}

// A file with no mark left, the master itself, and PDFs that were never issued: not identified.
TEST(IdentifyCli, FilesWithoutACopysMarkAreNotIdentified) {
    const issued_books& b = books();
    temp_dir work;
    // Pages 3 to 6 become PNG images at 150 dpi and are wrapped in a new PDF, so nothing of the
    // copy is left but its pixels. The shell expands `p-*.png`, and `&&` stops at a failed
    // rendering.
    ASSERT_EQ(sh(fmt::format("pdftoppm -r 150 -png -f 3 -l 6 {} {}/p && img2pdf -o {} {}/p-*.png", b.copy(1).string(),
                             work.path().string(), (work / "raster.pdf").string(), work.path().string()))
                  .status,
              0);
    write_file(work / "other.pdf", zor::testing::make_pdf(4));
    // The master is the hardest of these: its pages match the ledger's record of the book in full,
    // and it must still not lead to a buyer.
    std::vector<fs::path> suspects{work / "raster.pdf", b.dir / "book.pdf", work / "other.pdf"};
    // A few of the machine's own PDFs.
    for (const fs::path root : {"/usr/share/doc", "/usr/share/R/doc/manual"}) {
        // With an error code the iterator does not throw. A root that does not exist sets `ec` and
        // the loop is skipped, so a machine without these folders tests just the three files
        // above.
        std::error_code ec;
        int taken = 0;
        // Takes at most two files from each root, so at most four in all, and only those below
        // 2,000,000 bytes, to keep the test short.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator() && taken < 2;
             it.increment(ec))
            if (it->path().extension() == ".pdf" && it->is_regular_file() && it->file_size() < 2'000'000) {
                suspects.push_back(it->path());
                ++taken;
            }
    }
    for (const fs::path& s : suspects) {
        SCOPED_TRACE(s.string());
        run_output r = b.identify(s);
        // Status 3 means the suspect was read and nobody was named. A PDF that could not be read
        // would give 1, so this also shows that each suspect was really examined.
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.out, "NOT IDENTIFIED\n");
    }
}

// One ledger, one book, copies issued with three mark texts and two mark sizes in interleaved
// order, singly and in a batch whose list has a text column: each master record of the book reads
// its own copies, so that no later copy makes an earlier one untraceable. Every copy with its
// legal pages removed, and a 6-page extract of it, names that copy and no other.
TEST(IdentifyCli, CopiesOfEveryMarkAndSizeAreNamedAfterLaterCopies) {
    temp_dir dir;
    const fs::path book = dir / "book.pdf", ledger = dir / "ledger.sqlite3";
    write_file(book, zor::testing::make_text_book(24));
    // The name serves as the buyer and as the stem of the file, so a copy can be found in the
    // ledger and on disk from this one field.
    struct issued {
        std::string name, id;
    };
    std::vector<issued> copies;
    // Default text and size, another text at size 40, a Korean text at the default size, and the
    // default text at size 40.
    const std::vector<std::vector<std::string>> singles = {
        {},
        {"--text", "CONFIDENTIAL COPY", "--fontsize", "40"},
        {"--text", "교육용 사본"},
        {"--fontsize", "40"},
    };
    // ASSERT in here leaves the lambda and not the test, and a failed copy is not added to the
    // list. Names come from the length of the list: c0 to c3 for the singles, then c7 for the last
    // one, since b1 to b3 are added in between.
    const auto issue = [&](const std::vector<std::string>& options) {
        const std::string name = fmt::format("c{}", copies.size());
        std::vector<std::string> argv{CLI, book.string(), "-o", (dir / (name + ".pdf")).string(), "--buyer", name,
                                      "--ledger", ledger.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        run_output r = run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        copies.push_back({name, copy_of_summary(r.out)});
    };
    for (const auto& options : singles) issue(options);
    write_file(dir / "buyers.csv", "buyer,order,text\nb1,B-1,CONFIDENTIAL COPY\nb2,B-2,교육용 사본\nb3,B-3,ZOR CLASS LICENSE\n");
    // With `--buyers` the `-o` argument is a folder, and each file in it is named after the book
    // and the order.
    run_output batch = run({CLI, book.string(), "--buyers", (dir / "buyers.csv").string(), "-o", (dir / "batch").string(),
                            "--ledger", ledger.string()});
    ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
    for (int k = 1; k <= 3; ++k) {
        const std::string name = fmt::format("b{}", k);
        fs::copy_file(dir / "batch" / fmt::format("book_B-{}_watermarked.pdf", k), dir / (name + ".pdf"));
        // The ID of a batch copy is looked up in the ledger by its buyer. Taking 16 characters
        // drops the line end that sqlite3 prints.
        run_output id = run({"sqlite3", ledger.string(), fmt::format("SELECT copy_id FROM copies WHERE buyer = '{}'", name)});
        copies.push_back({name, id.out.substr(0, 16)});
    }
    // Issued after the batch with the same text and size as b1, so it must join b1's master record
    // and not start a new one.
    issue({"--text", "CONFIDENTIAL COPY"});
    // Eight copies share five records. c0 to c3 make four, b1 adds its text at the default size,
    // b2 joins c2, b3 joins c0 because its text is the default one, and c7 joins b1. The sixth
    // pairing, the Korean text at size 40, is not issued.
    ASSERT_EQ(run({"sqlite3", ledger.string(), "SELECT count(DISTINCT master_info_id) FROM copies"}).out, "5\n");

    // Starts only after the last copy is issued, so the earliest copies are looked up in a ledger
    // that already holds all the later records.
    for (const issued& c : copies) {
        const fs::path copy = dir / (c.name + ".pdf");
        // Pages 10 to 15 of a copy are content pages 9 to 14, clear of both legal pages.
        const struct {
            const char* what;
            std::string command;
        } suspects[] = {
            {"legal pages removed", fmt::format("qpdf {0} --pages {0} 1,3-r2 -- {1}", copy.string(), (dir / "s.pdf").string())},
            {"a 6-page extract", fmt::format("qpdf --empty --pages {0} 10-15 -- {1}", copy.string(), (dir / "s.pdf").string())},
        };
        for (const auto& s : suspects) {
            SCOPED_TRACE(c.name + ", " + s.what);
            // Both commands write the same s.pdf, again and again. Without this check a failed
            // command would leave the previous suspect in place to be examined under the wrong
            // name.
            ASSERT_EQ(sh(s.command).status, 0);
            run_output r = run({CLI, "--identify", (dir / "s.pdf").string(), "--ledger", ledger.string(), "--json"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const auto j = nlohmann::json::parse(r.out);
            ASSERT_EQ(j["copies"].size(), 1u) << r.out;
            EXPECT_EQ(j["copies"][0]["copy_id"], c.id) << r.out;
            EXPECT_TRUE(j["copies"][0]["layers"]["geometry"].get<bool>());
        }
    }
}

// Pages matched count the master's pages once each, and are reported when nothing is named.
TEST(IdentifyCli, PagesMatchedCountMasterPagesOnceAndShowWhenNothingIsNamed) {
    const issued_books& b = books();
    temp_dir work;
    std::string repeated = "qpdf --empty --pages";
    // Pages 3 to 8 are content pages 2 to 7. Thirty rounds of these six give 180 suspect pages but
    // only six different pages of the master.
    for (int k = 0; k < 30; ++k) repeated += " " + b.copy(2).string() + " 3-8";
    ASSERT_EQ(sh(repeated + " -- " + (work / "repeated.pdf").string()).status, 0);
    run_output r = b.identify(work / "repeated.pdf", true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["copies"].size(), 1u) << r.out;
    EXPECT_EQ(j["copies"][0]["copy_id"], b.ids[2]);
    EXPECT_EQ(j["copies"][0]["pages_matched"], 6);
    EXPECT_EQ(j["evidence"]["suspect_pages"], 180);
    EXPECT_EQ(j["evidence"]["pages_matched"], 6);

    // The master matches all of its own 48 pages and carries no mark. Status 3 still comes with
    // full JSON, so the page counts can be read without a claim.
    r = b.identify(b.dir / "book.pdf", true);
    EXPECT_EQ(r.status, 3) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j["identified"].get<bool>());
    EXPECT_EQ(j["evidence"]["pages_matched"], 48);
    EXPECT_EQ(j["evidence"]["master_pages"], 48);
    EXPECT_FALSE(j["evidence"]["studio_marks"].get<bool>());
}

// A copy whose mark is gone but whose document ID, Info and XMP are kept (its pages replaced by
// the master's): not identified, since an ID in a file's metadata proves nothing, but the copy
// that ID names is shown, in the text form and in the JSON.
TEST(IdentifyCli, ACopyNamedOnlyByItsMetadataIsShownAndNotClaimed) {
    const issued_books& b = books();
    temp_dir work;
    const fs::path suspect = work / "unmarked.pdf";
    // qpdf takes the document-level data from its first file, the copy, and the pages from the
    // file after `--pages`, the master. The result has the copy's identity but not one of its
    // marked pages.
    ASSERT_EQ(sh(fmt::format("qpdf {} --pages {} 1-z -- {}", b.copy(1).string(), (b.dir / "book.pdf").string(),
                             suspect.string()))
                  .status,
              0);
    // The issue date is read back from the ledger, since it depends on when the fixture was built.
    // The output ends in a line end, which is cut off where the expected text is put together.
    const std::string issued =
        run({"sqlite3", b.ledger.string(), fmt::format("SELECT issued FROM copies WHERE copy_id = '{}'", b.ids[1])}).out;
    run_output text = b.identify(suspect);
    EXPECT_EQ(text.status, 3) << text.err;
    EXPECT_EQ(text.out, fmt::format("NOT IDENTIFIED\n  unproven: copy {} (buyer 구매자 1, order ORD-1, issued {}) is named by "
                                    "its document ID, Info, XMP only; no mark proves it\n",
                                    b.ids[1], issued.substr(0, issued.size() - 1)));
    run_output json = b.identify(suspect, true);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_FALSE(j["identified"].get<bool>());
    ASSERT_EQ(j["evidence"]["unproven_copies"].size(), 1u) << json.out;
    const auto& u = j["evidence"]["unproven_copies"][0];
    EXPECT_EQ(u["copy_id"], b.ids[1]);
    EXPECT_EQ(u["buyer"], "구매자 1");
    // The whole object is compared, so an extra layer would fail too. The short code is false
    // here: it went with the copy's pages, while the other three belong to the document.
    EXPECT_EQ(u["layers"], nlohmann::json::parse(R"({"document_id": true, "info": true, "xmp": true, "short_code": false})"));
    // The master alone gives false for this field, and the pages here are the master's, so it is
    // the metadata kept from the copy that makes it true.
    EXPECT_TRUE(j["evidence"]["studio_marks"].get<bool>());
}

// A copy the ledger issued, as issued or edited (legal pages dropped, metadata stripped and
// re-distilled; its mark gone and its document ID kept), is never the source of another copy, alone
// or as a batch: refused before anything is made. A file that only looks like a studio copy (made
// without a ledger, or with another) gets a warning and is made.
TEST(IdentifyCli, ACopyOfTheLedgerIsNeverTheSourceOfAnother) {
    temp_dir dir;
    const fs::path book = dir / "book.pdf", ledger = dir / "ledger.sqlite3";
    write_file(book, zor::testing::make_text_book(12));
    // Makes a first-generation copy of the book. The issue date is given so that the refusal,
    // which quotes it, can be compared word for word, and the variable is unset so that only a
    // `--ledger` in `more` records the copy.
    const auto make = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> argv{CLI, book.string(), "-o", (dir / out).string(), "--buyer", "Alice First", "--issued",
                                      "2026-03-01"};
        argv.insert(argv.end(), more.begin(), more.end());
        run_output r = run(argv, ledger_env(std::nullopt));
        EXPECT_EQ(r.status, 0) << r.err;
    };
    // Three copies that differ only in their record: one in the ledger under test, one in none,
    // and one in another ledger.
    make("alice.pdf", {"--ledger", ledger.string()});
    make("plain.pdf", {});
    make("elsewhere.pdf", {"--ledger", (dir / "other.sqlite3").string()});
    const std::string a = (dir / "alice.pdf").string(), w = dir.path().string();
    // The second and third sources are opposites: one keeps the marked pages and loses its
    // metadata, the other keeps the metadata and loses the marks. Either must be enough for a
    // refusal.
    const struct {
        const char* name;
        std::string command;  // makes {w}/source.pdf
    } refused[] = {
        {"the copy as issued", "cp " + a + " " + w + "/source.pdf"},
        {"legal pages dropped, metadata stripped, re-distilled",
         fmt::format("qpdf {0} --pages {0} 1,3-r2 -- {1}/e.pdf && exiftool -q -q -overwrite_original -all:all= {1}/e.pdf; "
                     "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile={1}/source.pdf {1}/e.pdf",
                     a, w)},
        {"its mark gone, its document ID kept", fmt::format("qpdf {} --pages {} 1-z -- {}/source.pdf", a, book.string(), w)},
    };
    // Returns the count as printed text, line end included, which is enough to compare it before
    // and after.
    const auto rows = [&] { return run({"sqlite3", ledger.string(), "SELECT count(*) FROM copies"}).out; };
    const std::string rows_before = rows();
    const std::string message = "이 파일은 2026-03-01에 Alice First에게 발급된 사본입니다: 원본을 선택하세요\n";
    write_file(dir / "buyers.csv", "buyer,order\nBob Second,BO-1\nCarol Third,CO-1\n");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "source.pdf");
        ASSERT_EQ(sh(c.command).status, 0);
        // The single job and the batch below must fail alike: status 1, the same message as the
        // whole of stderr, and no output, not even the batch folder.
        run_output one = run({CLI, (dir / "source.pdf").string(), "--buyer", "Bob Second", "--order", "BO-1", "--ledger",
                              ledger.string(), "-o", (dir / "bob.pdf").string()});
        EXPECT_EQ(one.status, 1) << one.out;
        EXPECT_EQ(one.err, message);
        EXPECT_EQ(one.out, "");
        EXPECT_FALSE(fs::exists(dir / "bob.pdf"));
        run_output many = run({CLI, (dir / "source.pdf").string(), "--buyers", (dir / "buyers.csv").string(), "--ledger",
                               ledger.string(), "-o", (dir / "copies").string()});
        EXPECT_EQ(many.status, 1) << many.out;
        EXPECT_EQ(many.err, message);
        EXPECT_FALSE(fs::exists(dir / "copies"));
        // A refused job must leave no record either, or the ledger would list a copy that does not
        // exist.
        EXPECT_EQ(rows(), rows_before);
    }

    const std::string warning = "경고: 이 파일은 이미 워터마크를 넣은 사본으로 보입니다. 원본을 골랐는지 확인하세요.\n";
    // Being refused depends on the ledger named for the job: elsewhere.pdf is only warned about,
    // because its ID is recorded in the other ledger.
    const struct {
        const char* name;
        fs::path source;
        bool with_ledger;
        std::string err;
    } made[] = {
        {"the master", book, true, ""},
        {"an untraced copy", dir / "plain.pdf", true, warning},
        {"an untraced copy, no ledger", dir / "plain.pdf", false, warning},
        {"another ledger's copy", dir / "elsewhere.pdf", true, warning},
        {"another ledger's copy, no ledger", dir / "elsewhere.pdf", false, warning},
    };
    for (const auto& c : made) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{CLI, c.source.string(), "--buyer", "Bob Second", "-o", (dir / "bob.pdf").string()};
        if (c.with_ledger) argv.insert(argv.end(), {"--ledger", ledger.string()});
        run_output r = run(argv, ledger_env(std::nullopt));
        EXPECT_EQ(r.status, 0) << r.err;
        // The text must match exactly, so the warning appears once per run, also in the batch
        // below, which makes two copies. The master must give no output on stderr at all.
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(fs::is_regular_file(dir / "bob.pdf"));
        // Removed so that the next case cannot pass its file check on this one's output.
        fs::remove(dir / "bob.pdf");
        argv = {CLI, c.source.string(), "--buyers", (dir / "buyers.csv").string(), "-o", (dir / "copies").string()};
        if (c.with_ledger) argv.insert(argv.end(), {"--ledger", ledger.string()});
        r = run(argv, ledger_env(std::nullopt));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        fs::remove_all(dir / "copies");
    }
}

TEST(IdentifyCli, BadSuspectsAndLedgersAreRefusedWithTheirMessages) {
    const issued_books& b = books();
    temp_dir work;
    write_file(work / "text.pdf", "not a PDF at all\n");
    // The first 200 bytes of a real copy: it still begins like a PDF, but its pages are cut off.
    write_file(work / "damaged.pdf", zor::testing::read_file(b.copy(0)).substr(0, 200));
    fs::create_directory(work / "folder.pdf");
    // Opening a pipe that nobody writes to blocks the reader. The time limit from ledger_env keeps
    // a program that tries it from hanging the test.
    ASSERT_EQ(mkfifo((work / "fifo.pdf").c_str(), 0600), 0);
    ASSERT_EQ(sh(fmt::format("qpdf --encrypt secret secret 256 -- {} {}", b.copy(0).string(), (work / "locked.pdf").string())).status, 0);
    write_file(work / "not-sqlite.sqlite3", "hello\n");
    // Works on a file copy, since the next line raises the format number from the 1 this program
    // knows to 2, and the shared ledger must stay readable for the other tests.
    fs::copy_file(b.ledger, work / "newer.sqlite3");
    ASSERT_EQ(run({"sqlite3", (work / "newer.sqlite3").string(), "PRAGMA user_version = 2"}).status, 0);
    // A page in the middle of the file overwritten: SQLite still opens it, its check does not pass.
    std::string damaged_ledger = zor::testing::read_file(b.ledger);
    // At SQLite's default page size of 4096 bytes this makes sure that the damaged second page
    // lies inside the file, with more pages after it.
    ASSERT_GT(damaged_ledger.size(), 3 * 4096u);
    // Overwrites bytes 4296 to 8191. The first page, with the file header and the schema, stays
    // whole, and so do the first 200 bytes of the second.
    for (std::size_t i = 4096 + 200; i < 2 * 4096; ++i) damaged_ledger[i] = char(i * 7);
    write_file(work / "damaged.sqlite3", damaged_ledger);
    const std::vector<fs::path> bad_ledgers{work / "not-sqlite.sqlite3", work / "newer.sqlite3", work / "damaged.sqlite3"};
    std::vector<std::string> before;
    // The bytes as they were before any run, compared at the end to show that neither identifying
    // nor issuing has altered a bad ledger.
    for (const auto& l : bad_ledgers) before.push_back(zor::testing::read_file(l));

    // Each case has one bad part, the suspect or the ledger, and a good other part, so the message
    // can only be about the bad one.
    struct bad {
        const char* name;
        fs::path suspect, ledger;
        std::string message_part;
    } cases[] = {
        {"missing suspect", work / "none.pdf", b.ledger, "입력 파일 없음: " + (work / "none.pdf").string()},
        {"not a PDF", work / "text.pdf", b.ledger, (work / "text.pdf").string()},
        {"cut short before its pages", work / "damaged.pdf", b.ledger, "PDF에 페이지가 없습니다."},
        {"folder", work / "folder.pdf", b.ledger, (work / "folder.pdf").string()},
        {"named pipe", work / "fifo.pdf", b.ledger, (work / "fifo.pdf").string()},
        {"password", work / "locked.pdf", b.ledger, (work / "locked.pdf").string()},
        {"missing ledger", b.copy(0), work / "none.sqlite3", "발급 기록 파일이 없습니다: " + (work / "none.sqlite3").string()},
        {"ledger not SQLite", b.copy(0), work / "not-sqlite.sqlite3", "SQLite 데이터베이스가 아님"},
        {"ledger a folder", b.copy(0), work / "folder.pdf", "발급 기록 파일이 아니라 폴더입니다"},
        {"ledger of a newer version", b.copy(0), work / "newer.sqlite3", "더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 2, 이 프로그램은 1까지): " + (work / "newer.sqlite3").string()},
        {"ledger damaged", b.copy(0), work / "damaged.sqlite3", "발급 기록 파일이 손상되었습니다. 파일은 고치거나 덮어쓰지 않고 그대로 두었습니다: " + (work / "damaged.sqlite3").string()},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        run_output r = run({CLI, "--identify", c.suspect.string(), "--ledger", c.ledger.string()}, ledger_env(std::nullopt));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
        // Exactly one line end: the user gets a single line of explanation, with no trace or
        // second message from a library.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Issuing into a bad ledger: refused before the job, no copy made, the ledger as it was.
    for (const auto& l : bad_ledgers) {
        SCOPED_TRACE(l.string());
        run_output r = run({CLI, (b.dir / "book.pdf").string(), "-o", (work / "out.pdf").string(), "--ledger", l.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(l.string()), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "out.pdf"));
    }
    for (std::size_t i = 0; i < bad_ledgers.size(); ++i) EXPECT_EQ(zor::testing::read_file(bad_ledgers[i]), before[i]);
    // SQLite can create a database that it is asked to open. Looking up a copy in a missing ledger
    // must not leave a new, empty one behind.
    EXPECT_FALSE(fs::exists(work / "none.sqlite3"));

    // An identification with no ledger named, `--json` without `--identify`, and two suspects at
    // once.
    const std::vector<std::string> usage[] = {
        {CLI, "--identify", b.copy(0).string()},
        {CLI, "--json", b.copy(0).string()},
        {CLI, "--identify", b.copy(0).string(), b.copy(1).string(), "--ledger", b.ledger.string()},
    };
    for (const auto& argv : usage) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
        // The variable must be unset here, or a ledger set on the machine could take the place of
        // the one the first command leaves out.
        run_output r = run(argv, ledger_env(std::nullopt));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
}

}  // namespace
