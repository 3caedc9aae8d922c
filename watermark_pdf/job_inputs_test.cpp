/*
 * Checks the file name, trimming and date rules of job_inputs with tables of inputs and expected
 * results. The inputs sit at the edges: leading and trailing dots, dots in folder names, letter
 * case, Unicode blanks and bytes that are not valid UTF-8. The date is compared with one formatted
 * separately by strftime.
 */
#include "job_inputs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace zor::engine {
namespace {

TEST(JobInputs, FileNameParts) {
    struct Case {
        std::string name, ext, stem;
        bool pdf;
    } cases[] = {
        {"book.pdf", ".pdf", "book", true},
        {"Book.PDF", ".PDF", "Book", true},
        {"report.final.pdf", ".pdf", "report.final", true},
        {"notes.txt", ".txt", "notes", false},
        {".pdf", "", ".pdf", false},
        {"..pdf", "", "..pdf", false},
        {".hidden.pdf", ".pdf", ".hidden", true},
        {"noext", "", "noext", false},
        {"trailing.", ".", "trailing", false},
        {"x.pdfx", ".pdfx", "x", false},
        {"x.pd", ".pd", "x", false},
        {"dir.pdf/file", "", "dir.pdf/file", false},
        {"dir/.pdf", "", "dir/.pdf", false},
        {"dir/a.Pdf", ".Pdf", "dir/a", true},
        {"", "", "", false},
        {"문서.pdf", ".pdf", "문서", true},
    };
    // Extension and stem add up to the whole name: "trailing." splits into "trailing" and ".",
    // while "dir.pdf/file" has its dot in the folder part, so the stem is the entire path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extension_of(c.name), c.ext);
        EXPECT_EQ(stem_of(c.name), c.stem);
        EXPECT_EQ(has_pdf_extension(c.name), c.pdf);
    }
}

TEST(JobInputs, TrimWhiteSpace) {
    struct Case {
        std::string name, in, out;
    } cases[] = {
        {"plain", "ZOR", "ZOR"},
        {"ascii blanks", " \t ZOR CLASS \r\n", "ZOR CLASS"},
        {"inner blanks kept", "a  b", "a  b"},
        {"only blanks", " \t\n ", ""},
        {"empty", "", ""},
        {"no-break space", "\u00A0ZOR\u00A0", "ZOR"},
        {"ideographic space", "\u3000홍길동\u3000", "홍길동"},
        {"em space and line separator", "\u2003x\u2028", "x"},
        {"narrow no-break space", "\u202Fx\u202F", "x"},
        {"zero width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"hangul kept whole", " 한글 ", "한글"},
        {"malformed byte stops trimming", " \xFF ", "\xFF"},
        {"lone continuation byte at end", "x\x80", "x\x80"},
    };
    // Trimming stops at the first character from either end that is not white space, so for " \xFF
    // " both blanks go and the odd byte stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.in), c.out);
    }
}

TEST(JobInputs, TodayLocalDate) {
    std::string before = today_local_date();
    std::time_t now = std::time(nullptr);
    char expected[16];
    std::strftime(expected, sizeof expected, "%Y-%m-%d", std::localtime(&now));
    std::string after = today_local_date();
    // Around midnight the two calls may straddle the change of date.
    EXPECT_TRUE(before == expected || after == expected) << before << " " << after << " " << expected;
    // Stops the test on a wrong length, since the next lines index positions 4 and 7.
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[4], '-');
    EXPECT_EQ(after[7], '-');
}

}  // namespace
}  // namespace zor::engine
