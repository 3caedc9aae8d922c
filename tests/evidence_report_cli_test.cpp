// watermark_pdf --identify --report: the evidence report of a suspect mixing two buyers' copies,
// judged by readers that did not write it (qpdf --check, pdffonts, pdftotext), in both languages,
// with the master drawn when it is given and the ledger's record of it when it is not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string CLI = ZOR_WATERMARK_PDF_EXE;

std::string copy_of_summary(const std::string& out) {
    auto at = out.find("  copy:          ");
    return at == std::string::npos ? "" : out.substr(at + 17, 16);
}

// Two copies of a 24-page book to two buyers, and a suspect of pages 3-12 of the first and 13-22
// of the second (the legal page is page 2 of each copy).
struct mixed_suspect {
    temp_dir dir;
    fs::path ledger = dir / "ledger.sqlite3", book = dir / "book.pdf", suspect = dir / "mixed.pdf";
    std::vector<std::string> ids;
    mixed_suspect() {
        write_file(book, zor::testing::make_text_book(24));
        const char* buyers[][2] = {{"김민지", "ORD-A"}, {"Lee Jiwon", "ORD-B"}};
        for (int k = 0; k < 2; ++k) {
            run_output r = run({CLI, book.string(), "-o", (dir / fmt::format("c{}.pdf", k)).string(), "--buyer",
                                buyers[k][0], "--order", buyers[k][1], "--ledger", ledger.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            ids.push_back(copy_of_summary(r.out));
        }
        run_output q = run({"qpdf", "--empty", "--pages", (dir / "c0.pdf").string(), "3-12", (dir / "c1.pdf").string(),
                            "13-22", "--", suspect.string()});
        EXPECT_EQ(q.status, 0) << q.err;
    }
    run_output report(const fs::path& out, std::vector<std::string> extra) const {
        std::vector<std::string> argv{CLI, "--identify", suspect.string(), "--ledger", ledger.string(), "--report", out.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv);
    }
};

std::string pdftotext(const fs::path& pdf) { return run({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}).out; }

// The text without its line breaks: a long line of the report wraps where the layout decides.
std::string joined(std::string text) {
    std::erase(text, '\n');
    return text;
}

// The copy label ("A", "B") that follows `prefix` in `text`; empty when it is not there.
std::string label_after(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    return at == std::string::npos ? "" : text.substr(at + prefix.size(), 1);
}

TEST(EvidenceReportCli, AMixedSuspectsReportNamesBothCopiesWithTheirPagesInEitherLanguage) {
    const mixed_suspect s;
    const std::string sha = run({"sha256sum", s.suspect.string()}).out.substr(0, 64);
    struct report_case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> says;  // in the extracted text; with more than six, the 6th and 7th start the two runs
        std::vector<std::string> never_says;
    };
    const std::vector<report_case> cases = {
        {"Korean with the master",
         {"--report-lang", "ko", "--master", s.book.string()},
         {"유출본 확인 보고서", "김민지", "ORD-A", "Lee Jiwon", "ORD-B", "유출본 1-10쪽 = book.pdf 원본 2-11쪽: ",
          "유출본 11-20쪽 = book.pdf 원본 12-21쪽: ", "원본 2쪽", "점수와 오인 확률의 계산"},
         {"원본 파일 없음"}},
        {"English without the master, the default language otherwise",
         {"--report-lang", "en"},
         {"Evidence report", "김민지", "Lee Jiwon", "No master file", "How the score and its bound were computed",
          "suspect pages 1-10 = book.pdf master pages 2-11: ", "suspect pages 11-20 = book.pdf master pages 12-21: "},
         {"Master page 2"}},
        {"Korean by default", {}, {"유출본 확인 보고서", "원본 파일 없음"}, {"Evidence report"}},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = s.dir / "report.pdf";
        fs::remove(out);
        run_output r = s.report(out, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(fmt::format("pages 1-10 (master pages 2-11 of book.pdf): copy {} (mark", s.ids[0])), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(fmt::format("pages 11-20 (master pages 12-21 of book.pdf): copy {} (mark", s.ids[1])), std::string::npos)
            << r.out;
        EXPECT_EQ(run({"qpdf", "--check", out.string()}).status, 0);
        // Every font embedded: the report reads the same on any machine.
        const std::string fonts = run({"pdffonts", out.string()}).out;
        std::size_t rows = 0;
        for (std::size_t at = fonts.find('\n', fonts.find("-----")); at != std::string::npos && at + 1 < fonts.size();
             at = fonts.find('\n', at + 1)) {
            const std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
            if (row.empty()) continue;
            ++rows;
            EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
        }
        EXPECT_GT(rows, 0u) << fonts;
        const std::string text = joined(pdftotext(out));
        for (const std::string& want : c.says) EXPECT_NE(text.find(want), std::string::npos) << want;
        // Each run of pages names its own copy: the two runs by two labels.
        if (c.says.size() > 6) EXPECT_NE(label_after(text, c.says[5]), label_after(text, c.says[6]));
        for (const std::string& never : c.never_says) EXPECT_EQ(text.find(never), std::string::npos) << never;
        for (const std::string& fact : {sha, s.ids[0], s.ids[1], std::string("mixed.pdf")})
            EXPECT_NE(text.find(fact), std::string::npos) << fact;
        // The ledger's secret is in no byte of the report, compressed or not.
        const std::string secret = run({"sqlite3", s.ledger.string(), "SELECT lower(hex(key)) FROM secret"}).out.substr(0, 64);
        ASSERT_EQ(secret.size(), 64u);
        const fs::path plain = s.dir / "plain.pdf";
        ASSERT_EQ(run({"qpdf", "--qdf", "--object-streams=disable", out.string(), plain.string()}).status, 0);
        const std::string bytes = read_file(plain);
        EXPECT_EQ(bytes.find(secret), std::string::npos);
        std::string raw;
        for (std::size_t k = 0; k < 64; k += 2) raw += char(std::stoi(secret.substr(k, 2), nullptr, 16));
        EXPECT_EQ(bytes.find(raw), std::string::npos);
        EXPECT_EQ(text.find(secret), std::string::npos);
    }
}

TEST(EvidenceReportCli, AMasterThatIsNotTheSuspectsBookIsRefusedAndNoReportIsLeft) {
    const mixed_suspect s;
    const fs::path other = s.dir / "other.pdf", out = s.dir / "report.pdf";
    write_file(other, zor::testing::make_text_book(3));
    struct refusal {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string digest = run({"sha256sum", other.string()}).out.substr(0, 64);
    const std::vector<refusal> cases = {
        {"another book as the master", {"--master", other.string()}, 1,
         fmt::format("원본 파일이 이 유출본의 원본과 다릅니다(SHA-256 {}): {}\n", digest, other.string())},
        {"a language the report has no words for", {"--report-lang", "fr"}, 2, ""},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        run_output r = s.report(out, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(r.out, "");
    }
    // Without --identify the report has nothing to say.
    run_output alone = run({CLI, s.book.string(), "--report", out.string()});
    EXPECT_EQ(alone.status, 2) << alone.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
