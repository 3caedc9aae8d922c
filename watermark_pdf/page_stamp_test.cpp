#include "page_stamp.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "test_support.h"

namespace zor::engine {
namespace {

using zor::testing::fixture_page;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

std::map<std::string, int> word_counts(const std::string& text) {
    std::map<std::string, int> counts;
    std::istringstream in(text);
    for (std::string w; in >> w;) ++counts[w];
    return counts;
}

// A page of body text: 50 lines of eight numbered words in 12-point Helvetica, filling the page
// under the stamp's copies, upright in the page's own coordinates. (At 10 points the lines stand
// too far apart in size from the mark's 26 for the extractor to join them.)
std::string body_text_page(std::vector<std::string>& words) {
    std::string content = "BT /F1 12 Tf 15 TL 40 800 Td\n";
    for (int line = 0; line < 50; ++line) {
        std::string shown;
        for (int k = 0; k < 8; ++k) {
            words.push_back(fmt::format("w{}x{}", line, k));
            shown += (k ? " " : "") + words.back();
        }
        content += "(" + shown + ") '\n";
    }
    return content + "ET\n";
}

// Text extractors sort glyphs by reading direction; an exactly diagonal mark falls on the side
// of reading upwards, and on a page turned by 270 degrees its glyphs joined the page's own lines
// ("w12x3Z"). Every word of the body must come out whole, alone, as often as it is there, on
// every rotation and with both extractors.
TEST(PageStamp, BodyTextExtractsWholeOnEveryRotation) {
    temp_dir dir;
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(fmt::format("rotate {}", rotate));
        std::vector<std::string> words;
        fixture_page page;
        page.rotate = rotate;
        page.content = body_text_page(words);
        write_file(dir / "src.pdf", make_pdf({page}));
        watermark_settings s;
        s.text = std::string(DEFAULT_MARK);
        s.add_legal = false;
        process_pdf(dir / "src.pdf", dir / "out.pdf", s);
        const std::vector<std::vector<std::string>> extractors = {
            {"pdftotext", (dir / "out.pdf").string(), "-"},
            {"mutool", "draw", "-q", "-F", "txt", "-o", "-", (dir / "out.pdf").string()},
        };
        for (const auto& argv : extractors) {
            SCOPED_TRACE(argv[0]);
            auto out = run(argv);
            ASSERT_EQ(out.status, 0) << out.err;
            auto counts = word_counts(out.out);
            int missing = 0;
            std::string first;
            for (const auto& w : words)
                if (counts[w]-- <= 0 && missing++ == 0) first = w;
            EXPECT_EQ(missing, 0) << "first missing: " << first;
            EXPECT_GT(counts["ZOR"] + counts["ZO"] + counts["Z"], 0) << "the mark is text too";
        }
    }
}

}  // namespace
}  // namespace zor::engine
