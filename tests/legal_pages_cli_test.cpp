// The legal pages as a user of the command-line tool gets them: real runs of watermark_pdf on
// generated documents, with and without a Hangul font at the home candidate, judged by mutool,
// pdffonts and qpdf.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::run;
using zor::testing::temp_dir;

std::vector<std::string> non_empty_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Sizes of the stamp's Helvetica-Bold characters that mutool's structured text finds on a 1-based
// page (the 45-degree matrix written with four decimals makes 40 read as 39.9996).
std::vector<double> font_sizes(const fs::path& pdf, int page) {
    const auto r = run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf.string(), std::to_string(page)});
    std::vector<double> sizes;
    const std::string key = "<font name=\"Helvetica-Bold\" size=\"";
    for (std::size_t at = 0; (at = r.out.find(key, at)) != std::string::npos; at += key.size())
        sizes.push_back(std::stod(r.out.substr(at + key.size(), r.out.find('"', at + key.size()) - at - key.size())));
    return sizes;
}

// A fontconfig configuration that knows no fonts, written in dir.
std::string without_installed_fonts(const fs::path& dir) {
    const fs::path conf = dir / "no-fonts.conf";
    zor::testing::write_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    return conf.string();
}

TEST(LegalPagesThroughTheTool, NoticeStampAndFonts) {
    struct test_case {
        const char* name;
        std::string lang;
        bool hangul_font;
        std::vector<std::string> first_lines;  // of page 2 and of the last page
        std::string embedded;                 // base font name after the subset tag, "" for none
    };
    const test_case cases[] = {
        {"Korean with the built-in fallback", "ko", false,
         {"ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR", "【법률 고지 · ZOR CLASS LICENSE】",
          "본 PDF 전자책 및 포함 콘텐츠는 저작권법 및 관련 법령의 보호를 받습니다.", "라이선스 표기: ZOR CLASS LICENSE",
          "구매자/수신자: 김하늘", "주문·식별번호: ORD-7", "발급일: 2026-01-02", "■ 허용",
          "  · 정당한 구매자(또는 정당한 수신자) 본인의 열람·학습 목적 사용"},
         "NotoSerifCJKkr-Regular"},
        {"Korean with NanumGothic at the home candidate", "ko", true,
         {"ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR", "【법률 고지 · ZOR CLASS LICENSE】",
          "본 PDF 전자책 및 포함 콘텐츠는 저작권법 및 관련 법령의 보호를 받습니다.", "라이선스 표기: ZOR CLASS LICENSE",
          "구매자/수신자: 김하늘"},
         "NanumGothic"},
        {"English in standard Helvetica", "en", false,
         {"ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR", "[LEGAL NOTICE · ZOR CLASS LICENSE]",
          "This PDF and its contents are protected by copyright and applicable laws.",
          "License mark: ZOR CLASS LICENSE", "Licensee: 김하늘", "Order / ID: ORD-7", "Issued: 2026-01-02"},
         "NotoSerifCJKkr-Regular"},
        {"both with NanumGothic", "both", true,
         {"ZOR CLASS LICENSE  ·  LEGAL NOTICE  ·  ZOR", "【법률 고지 · ZOR CLASS LICENSE】"},
         "NanumGothic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        fs::create_directories(dir / "home/Library/Fonts");
        if (c.hangul_font)
            fs::create_symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                               dir / "home/Library/Fonts/Pretendard-Regular.ttf");
        zor::testing::write_file(dir / "in.pdf", zor::testing::make_pdf(3));
        const fs::path out = dir / "out.pdf";
        // The job's own stamp settings differ from the legal pages' fixed ones on purpose.
        zor::testing::run_options options;
        options.env["HOME"] = (dir / "home").string();
        // A machine without an installed Hangul face: only the candidates decide.
        options.env["FONTCONFIG_FILE"] = without_installed_fonts(dir.path());
        const auto r = run({ZOR_WATERMARK_PDF_EXE, (dir / "in.pdf").string(), "-o", out.string(), "--buyer",
                            "김하늘", "--order", "ORD-7", "--issued", "2026-01-02", "--legal-lang", c.lang,
                            "--fontsize", "40", "--opacity", "0.2"},
                           options);
        ASSERT_EQ(r.status, 0) << r.err;
        auto readers = zor::testing::outside_readers(out, {2, 5});
        EXPECT_EQ(readers.complaints, "");
        EXPECT_EQ(readers.pages, 5);
        for (int page : {2, 5}) EXPECT_NE(readers.text[page].find("LEGAL NOTICE"), std::string::npos) << readers.text[page];

        for (int page : {2, 5}) {
            SCOPED_TRACE("page " + std::to_string(page));
            const auto text = run({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out.string(), std::to_string(page)});
            const auto lines = non_empty_lines(text.out);
            ASSERT_GE(lines.size(), c.first_lines.size());
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.first_lines.size())),
                      c.first_lines);
            const auto sizes = font_sizes(out, page);
            ASSERT_FALSE(sizes.empty()) << "the legal page carries a stamp";
            for (double size : sizes) EXPECT_NEAR(size, 24, 0.01) << "only the faint legal stamp, never the job's";
        }
        for (int page : {1, 3, 4}) {
            for (double size : font_sizes(out, page)) EXPECT_NEAR(size, 40, 0.01) << "content page " << page;
        }

        const auto fonts = run({"pdffonts", out.string()});
        if (!c.embedded.empty()) {
            const auto at = fonts.out.find("+" + c.embedded + " ");
            ASSERT_NE(at, std::string::npos) << fonts.out;
            const std::string row = fonts.out.substr(at, fonts.out.find('\n', at) - at);
            EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
        }
    }
}

// The first candidate lies beside the folder of the running tool, taken with links resolved: a
// copy of the tool finds a font beside its own folder, a link to the tool does not.
TEST(LegalPagesThroughTheTool, FontBesideTheBundleFolder) {
    struct test_case {
        const char* name;
        bool copy;
        std::string embedded;
    };
    const test_case cases[] = {
        {"a copy of the tool", true, "+NanumGothic "},
        {"a link to the tool", false, "+NotoSerifCJKkr-Regular "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        fs::create_directories(dir / "app/bin");
        fs::create_directories(dir / "app/larkpress/fonts");
        fs::create_directories(dir / "home");
        fs::create_symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                           dir / "app/larkpress/fonts/Pretendard-Regular.ttf");
        const fs::path tool = dir / "app/bin/watermark_pdf";
        if (c.copy) fs::copy_file(ZOR_WATERMARK_PDF_EXE, tool);
        else fs::create_symlink(ZOR_WATERMARK_PDF_EXE, tool);
        zor::testing::write_file(dir / "in.pdf", zor::testing::make_pdf(1));
        zor::testing::run_options options;
        options.env["HOME"] = (dir / "home").string();
        // A machine without an installed Hangul face: only the candidates decide.
        options.env["FONTCONFIG_FILE"] = without_installed_fonts(dir.path());
        const auto r = run({tool.string(), (dir / "in.pdf").string(), "-o", (dir / "out.pdf").string()}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto fonts = run({"pdffonts", (dir / "out.pdf").string()});
        EXPECT_NE(fonts.out.find(c.embedded), std::string::npos) << fonts.out;
    }
}

}  // namespace
