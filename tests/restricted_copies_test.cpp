// Copies that may not be printed or copied from: the source's own restrictions kept, the seller's
// added (--no-print, --no-copy), each copy encrypted to carry them and opened by every reader
// without a password: qpdf, Ghostscript, pdf.js and MuPDF read it and report its flags, and
// identify names a restricted copy, attacked or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string CLI = ZOR_WATERMARK_PDF_EXE;

// What `qpdf --show-encryption` says of each permission a seller chooses, "" when not encrypted.
struct encryption {
    std::string print, extract, revision;
};
// Reads qpdf's printed report rather than its exit status, so a failed qpdf run looks the same as
// an unencrypted file: all three fields empty. The checks on the password and the cipher happen in
// here, so every caller gets them for each encrypted file.
encryption shown(const fs::path& pdf) {
    const run_output r = run({"qpdf", "--show-encryption", pdf.string()});
    encryption e;
    // Takes the rest of the line after the first occurrence of the label, or "" where the label is
    // absent. From "R = 6" with the label "R = " it returns "6".
    const auto line = [&](const std::string& start) {
        const auto at = r.out.find(start);
        return at == std::string::npos ? std::string() : r.out.substr(at + start.size(), r.out.find('\n', at) - at - start.size());
    };
    e.print = line("print low resolution: ");
    e.extract = line("extract for any purpose: ");
    e.revision = line("R = ");
    // Only an encrypted file has a revision, so the password and cipher are checked only then. The
    // empty user password is what lets a reader open the copy without asking.
    if (!e.revision.empty()) {
        EXPECT_EQ(line("User password = "), "");
        EXPECT_EQ(line("file encryption method: "), "AESv3");
    }
    return e;
}

// pdf.js's view of the file: its permission flags (null: none) and the text of page 2.
json pdfjs(const fs::path& pdf) {
    const run_output r = run({"node", std::string(ZOR_SOURCE_DIR) + "/tests/e2e/pdfjs_read.mjs", pdf.string(), "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With exceptions turned off, output that is not JSON comes back as a discarded value instead
    // of throwing at this point.
    return json::parse(r.out, nullptr, false);
}

// The label with its padding is 17 characters long and the ID after it 16, so a change to the
// summary's column width breaks this. Without a copy line the result is "", which the caller's
// size check catches.
std::string copy_of_summary(const std::string& out) {
    auto at = out.find("  copy:          ");
    return at == std::string::npos ? "" : out.substr(at + 17, 16);
}

TEST(RestrictedCopies, TheSourcesRestrictionsAreKeptAndTheSellersAdded) {
    temp_dir dir;
    write_file(dir / "plain.pdf", zor::testing::make_text_book(3));
    // The empty first password is the user's and "owner" the owner's, so the source opens freely
    // yet already forbids printing before the tool sees it.
    ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "256", "--print=none", "--", (dir / "plain.pdf").string(),
                   (dir / "no-print.pdf").string()})
                  .status,
              0);
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> options;
        encryption expected;
        // The flags still granted, in pdf.js's order. Forbidding print removes both 4 and 2048,
        // the high-quality print flag, while forbidding copying removes 16 alone. With null the
        // list is not compared, only whether there is one at all.
        json pdfjs_permissions;  // print 4, copy 16
        const char* summary;     // the summary's restrictions line, "" for none
    } cases[] = {
        {"nothing asked of a plain source: no encryption", "plain.pdf", {}, {"", "", ""}, nullptr, ""},
        {"no printing", "plain.pdf", {"--no-print"}, {"not allowed", "allowed", "6"}, json::array({8, 16, 32, 256, 512, 1024}),
         "no print"},
        {"no copying", "plain.pdf", {"--no-copy"}, {"allowed", "not allowed", "6"}, json::array({4, 8, 32, 256, 512, 1024, 2048}),
         "no copy"},
        {"both", "plain.pdf", {"--no-print", "--no-copy"}, {"not allowed", "not allowed", "6"},
         json::array({8, 32, 256, 512, 1024}), "no print, no copy"},
        {"the source's own restriction kept", "no-print.pdf", {}, {"not allowed", "allowed", "6"}, nullptr, "no print"},
        {"the source's kept and the seller's added", "no-print.pdf", {"--no-copy"}, {"not allowed", "not allowed", "6"},
         nullptr, "no print, no copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.pdf";
        std::vector<std::string> argv{CLI, (dir / c.source).string(), "-o", out.string(), "--buyer", "김민지"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const run_output r = run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        // The restrictions line must appear exactly when the case expects one, so a plain copy may
        // not mention restrictions.
        EXPECT_EQ(r.out.find("restrictions:") == std::string::npos, std::string(c.summary).empty()) << r.out;
        // The text up to "(encrypted" is part of the match so that "no print" cannot pass on a
        // summary reading "no print, no copy".
        if (*c.summary) EXPECT_NE(r.out.find(fmt::format("restrictions:  {} (encrypted", c.summary)), std::string::npos) << r.out;
        const encryption e = shown(out);
        EXPECT_EQ(e.print, c.expected.print);
        EXPECT_EQ(e.extract, c.expected.extract);
        EXPECT_EQ(e.revision, c.expected.revision);
        // qpdf --check, Ghostscript and pdf.js read every page without a password.
        const zor::testing::reader_verdict readers = zor::testing::outside_readers(out, {2});
        EXPECT_EQ(readers.complaints, "");
        // Three content pages and two legal ones; page 2 is a legal page and carries the buyer's
        // name.
        EXPECT_EQ(readers.pages, 5);
        EXPECT_NE(readers.text.at(2).find("김민지"), std::string::npos) << readers.text.at(2);
        const json seen = pdfjs(out);
        if (!c.pdfjs_permissions.is_null()) EXPECT_EQ(seen["permissions"], c.pdfjs_permissions);
        // Runs for the null cases too: pdf.js must report permissions exactly when qpdf is
        // expected to show a revision.
        EXPECT_EQ(seen["permissions"].is_null(), c.expected.revision.empty());
        // MuPDF draws the stamp and the legal page.
        EXPECT_NE(zor::testing::mutool_page_text(out, 1).find("ZOR CLASS LICENSE"), std::string::npos);
        EXPECT_NE(zor::testing::mutool_page_text(out, 2).find("김민지"), std::string::npos);
    }
}

TEST(RestrictedCopies, ABatchsCopiesAreRestrictedEach) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(2));
    // The order column ends up in the output names, so A-1 gives book_A-1_watermarked.pdf.
    write_file(dir / "list.csv", "구매자,주문\nKim,A-1\nLee,A-2\n");
    const run_output r = run({CLI, (dir / "book.pdf").string(), "--buyers", (dir / "list.csv").string(), "-o",
                              (dir / "copies").string(), "--no-copy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"book_A-1_watermarked.pdf", "book_A-2_watermarked.pdf"}) {
        SCOPED_TRACE(name);
        const encryption e = shown(dir / "copies" / name);
        EXPECT_EQ(e.extract, "not allowed");
        EXPECT_EQ(e.print, "allowed");
        EXPECT_EQ(zor::testing::outside_readers(dir / "copies" / name).complaints, "");
    }
}

// Issuing and identifying share one ledger file, and the ID printed at issue is the one expected
// back for both suspects.
TEST(RestrictedCopies, IdentifyNamesARestrictedCopyAsIssuedAndAttacked) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(12));
    const fs::path ledger = dir / "ledger.sqlite3";
    const run_output issued = run({CLI, (dir / "book.pdf").string(), "-o", (dir / "copy.pdf").string(), "--buyer", "김민지",
                                   "--order", "ORD-1", "--ledger", ledger.string(), "--no-print", "--no-copy"});
    ASSERT_EQ(issued.status, 0) << issued.err;
    const std::string id = copy_of_summary(issued.out);
    ASSERT_EQ(id.size(), 16u) << issued.out;
    // The copy as issued, and the copy decrypted by qpdf with its legal pages cut away.
    ASSERT_EQ(run({"qpdf", "--decrypt", (dir / "copy.pdf").string(), "--pages", (dir / "copy.pdf").string(), "1,3-r2", "--",
                   (dir / "cut.pdf").string()})
                  .status,
              0);
    for (const char* suspect : {"copy.pdf", "cut.pdf"}) {
        SCOPED_TRACE(suspect);
        const run_output r = run({CLI, "--identify", (dir / suspect).string(), "--ledger", ledger.string(), "--json"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const json answer = json::parse(r.out);
        ASSERT_EQ(answer["copies"].size(), 1u);
        EXPECT_EQ(answer["copies"][0]["copy_id"], id);
        EXPECT_EQ(answer["copies"][0]["buyer"], "김민지");
    }
}

}  // namespace
