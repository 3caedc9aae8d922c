// Copies of a generated book issued through the command line into one ledger, each to its own
// buyer: what the end-to-end identify tests attack and name back. For tests built with
// ZOR_WATERMARK_PDF_EXE (tests/CMakeLists.txt).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace zor::testing {

// The copy ID the command line's summary names; empty when it names none.
inline std::string copy_of_summary(const std::string& out) {
    auto at = out.find("  copy:          ");
    return at == std::string::npos ? "" : out.substr(at + 17, 16);
}

struct issued_books {
    temp_dir dir;
    std::filesystem::path ledger = dir / "ledger.sqlite3";
    std::vector<std::string> ids;
    // `copies` copies of a book of `pages` pages, buyer "구매자 k" and order "ORD-k" for copy k.
    explicit issued_books(int pages, int copies = 3) : issued_books(make_text_book(pages), copies) {}
    // The same of the book `pdf` (its bytes).
    issued_books(const std::string& pdf, int copies) {
        write_file(dir / "book.pdf", pdf);
        for (int k = 0; k < copies; ++k) {
            run_output r = run({ZOR_WATERMARK_PDF_EXE, (dir / "book.pdf").string(), "-o", copy(k).string(), "--buyer",
                                fmt::format("구매자 {}", k), "--order", fmt::format("ORD-{}", k), "--ledger", ledger.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            ids.push_back(copy_of_summary(r.out));
        }
    }
    std::filesystem::path copy(int k) const { return dir / fmt::format("c{}.pdf", k); }
    run_output identify(const std::filesystem::path& suspect, bool json = false) const {
        std::vector<std::string> argv{ZOR_WATERMARK_PDF_EXE, "--identify", suspect.string(), "--ledger", ledger.string()};
        if (json) argv.push_back("--json");
        return run(argv);
    }
};

}  // namespace zor::testing
