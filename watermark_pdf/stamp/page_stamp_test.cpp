#include "stamp/page_stamp.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "job_settings.h"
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
// Drawn turned (a cm operator in `turn`), the lines fit the page turned: 33 of them.
std::string body_text_page(std::vector<std::string>& words, const std::string& turn = "") {
    const int lines = turn.empty() ? 50 : 33;
    std::string content = turn + fmt::format("BT /F1 12 Tf 15 TL 40 {} Td\n", turn.empty() ? 800 : 550);
    for (int line = 0; line < lines; ++line) {
        std::string shown;
        for (int k = 0; k < 8; ++k) {
            words.push_back(fmt::format("w{}x{}", line, k));
            shown += (k ? " " : "") + words.back();
        }
        content += "(" + shown + ") '\n";
    }
    return content + "ET\n" + (turn.empty() ? "" : "Q\n");
}

// Text extractors sort glyphs by reading direction; an exactly diagonal mark falls on the side
// of reading upwards, and where the page's text read upwards as displayed (a page turned by 270
// degrees, a table set sideways) the mark's glyphs joined its lines ("w12x3Z"). Every word of the
// body must come out whole, alone, as often as it is there, on every rotation and with both
// extractors.
TEST(PageStamp, BodyTextExtractsWholeOnEveryRotation) {
    temp_dir dir;
    struct Case {
        std::string name;
        int rotate;
        std::string turn;  // drawn turned within the page
    } cases[] = {
        {"rotate 0", 0, ""},
        {"rotate 90", 90, ""},
        {"rotate 180", 180, ""},
        {"rotate 270", 270, ""},
        {"set sideways, reading upwards", 0, "q 0 1 -1 0 595 0 cm "},
        {"rotate 270, drawn turned to read upright", 270, "q 0 -1 1 0 0 842 cm "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words;
        fixture_page page;
        page.rotate = c.rotate;
        page.content = body_text_page(words, c.turn);
        write_file(dir / "src.pdf", make_pdf({page}));
        process_pdf(dir / "src.pdf", dir / "out.pdf", zor::testing::job_settings(false));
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
