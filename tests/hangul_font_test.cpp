// The Korean notice on a Linux machine with a Hangul face installed and none of the candidate
// font files: the body is set in that installed sans-serif face (NanumGothic from fonts-nanum,
// which the set-up installs), embedded as a subset, not in MuPDF's built-in serif face.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zor::testing::run;

TEST(HangulFont, TheInstalledSansFaceSetsTheKoreanNotice) {
    ASSERT_TRUE(fs::exists("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")) << "fonts-nanum is not installed";
    zor::testing::temp_dir dir;
    fs::create_directories(dir / "home");
    zor::testing::write_file(dir / "in.pdf", zor::testing::make_pdf(1));
    zor::testing::run_options options;
    options.env["HOME"] = (dir / "home").string();
    options.env["FONTCONFIG_FILE"] = std::nullopt;
    const auto r = run({ZOR_WATERMARK_PDF_EXE, (dir / "in.pdf").string(), "-o", (dir / "out.pdf").string(),
                        "--buyer", "김하늘"},
                       options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"qpdf", "--check", (dir / "out.pdf").string()}).status, 0);

    const auto fonts = run({"pdffonts", (dir / "out.pdf").string()});
    const auto at = fonts.out.find("+NanumGothic ");
    ASSERT_NE(at, std::string::npos) << fonts.out;
    const std::string row = fonts.out.substr(at, fonts.out.find('\n', at) - at);
    EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << "embedded, subset, Unicode map: " << row;
    EXPECT_EQ(fonts.out.find("NotoSerifCJK"), std::string::npos) << fonts.out;

    const auto text = run({"pdftotext", "-f", "2", "-l", "2", (dir / "out.pdf").string(), "-"});
    EXPECT_NE(text.out.find("구매자/수신자: 김하늘"), std::string::npos) << text.out;
}

}  // namespace
