#include "watermark_tool.h"

#include <gtest/gtest.h>

#include "platform.h"
#include "test_support.h"
#include "tool_list.h"

namespace zor::mcp {
namespace {

namespace fs = std::filesystem;

// Calls the listed tool the way the protocol does: arguments checked against its schema first.
std::string call_watermark(const fs::path& bundle, const json& arguments) {
    server_config config = make_server_config(bundle / "studio", std::nullopt, std::nullopt);
    for (const auto& t : listed_tools(config))
        if (t.name == "watermark_pdf") return t.call(apply_input_schema(t.input_schema, arguments)).text;
    throw std::logic_error("watermark_pdf is not listed");
}

TEST(FormatPageListTest, ListsNumbersLikeTheAnswerShowsThem) {
    EXPECT_EQ(format_page_list({}), "[]");
    EXPECT_EQ(format_page_list({2}), "[2]");
    EXPECT_EQ(format_page_list({2, 12}), "[2, 12]");
}

TEST(WatermarkToolTest, RefusesSourcesThatAreMissingOrNotPdf) {
    zor::testing::temp_dir dir;
    // The tool resolves symbolic links before it prints a path, so the expected text must start
    // from the resolved folder too. On macOS, for one, temporary folders are reached through a
    // link.
    const fs::path bundle = fs::canonical(dir.path());
    zor::testing::write_file(bundle / "notes.txt", "plain text");
    // std::filesystem treats a leading dot as part of the name, so this file exists but has an
    // empty extension.
    zor::testing::write_file(bundle / ".pdf", "hidden");
    fs::create_directory(bundle / "folder.pdf");
    const struct {
        const char* name;
        std::string input_path;
        std::string answer;  // exact, or a prefix when it ends in ": "
    } cases[] = {
        {"empty path names the bundle folder", "", "ERROR: only PDF files are supported"},
        {"relative path resolves in the bundle folder", "missing.pdf",
         "ERROR: file not found: " + (bundle / "missing.pdf").string()},
        {"dot segments are resolved", "sub/../gone.pdf", "ERROR: file not found: " + (bundle / "gone.pdf").string()},
        {"text file", "notes.txt", "ERROR: only PDF files are supported"},
        {"a name whose only dot leads has no extension", ".pdf", "ERROR: only PDF files are supported"},
        {"a folder named like a PDF reaches the engine", "folder.pdf", "ERROR: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = call_watermark(bundle, {{"input_path", c.input_path}});
        // Only the folder case uses a prefix, since its message comes from the engine; the size
        // check demands that some message follows "ERROR: ".
        if (c.answer.ends_with(": "))
            EXPECT_TRUE(answer.starts_with(c.answer) && answer.size() > c.answer.size()) << answer;
        else
            EXPECT_EQ(answer, c.answer);
    }
    // This is the name the output would get by default, so its absence shows that the refused
    // folder left nothing behind.
    EXPECT_FALSE(fs::exists(bundle / "folder_ZOR_watermarked.pdf"));
}

TEST(WatermarkToolTest, WatermarksAndAnswersWithFiveLines) {
    zor::testing::temp_dir dir;
    const fs::path root = fs::canonical(dir.path());
    // Two separate trees tell the path rules apart: "~" must lead to home, and a bare relative
    // name to bundle.
    fs::create_directories(root / "home" / "books");
    fs::create_directories(root / "bundle");
    zor::testing::write_file(root / "home" / "books" / "Ten.PDF", zor::testing::make_pdf(10));
    zor::testing::write_file(root / "bundle" / "one.pdf", zor::testing::make_pdf(1));
    // HOME belongs to the whole process and must be set before the first call that expands "~".
    platform::set_env("HOME", (root / "home").string());

    // Legal pages add two to the count, as page 2 and as the last page: 10 pages become 12 with
    // [2, 12], and 1 becomes 3 with [2, 3]. The first two cases expect the same output name, so an
    // earlier result must not change the name. The blank mark shows as four spaces after "mark:",
    // one from the answer's format and three from the argument.
    const struct {
        const char* name;
        json arguments;
        fs::path output;
        std::string answer_tail;  // lines 3 to 5
    } cases[] = {
        {"home-relative upper-case extension, default output beside it", {{"input_path", "~/books/Ten.PDF"}},
         root / "home" / "books" / "Ten_ZOR_watermarked.pdf",
         "pages: 12 (content 10 + legal)\nlegal_pages: [2, 12]\nmark: ZOR CLASS LICENSE"},
        {"no legal pages still says + legal", {{"input_path", "~/books/Ten.PDF"}, {"no_legal", true}},
         root / "home" / "books" / "Ten_ZOR_watermarked.pdf",
         "pages: 10 (content 10 + legal)\nlegal_pages: []\nmark: ZOR CLASS LICENSE"},
        {"blank mark shown as received; output in new folders",
         {{"input_path", "one.pdf"}, {"output_path", "out/deeper/x.pdf"}, {"text", "   "}, {"legal_lang", "EN"}},
         root / "bundle" / "out" / "deeper" / "x.pdf", "pages: 3 (content 1 + legal)\nlegal_pages: [2, 3]\nmark:    "},
        {"unclamped numbers reach the engine", {{"input_path", "one.pdf"}, {"opacity", 0.5}, {"step", 10}, {"text", "Mine"}},
         root / "bundle" / "one_ZOR_watermarked.pdf", "pages: 3 (content 1 + legal)\nlegal_pages: [2, 3]\nmark: Mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = call_watermark(root / "bundle", c.arguments);
        // The server's tools record every copy in the data folder's ledger; its ID ends the answer.
        const std::string head = "OK watermarked PDF\noutput: " + c.output.string() + "\n" + c.answer_tail + "\ncopy: ";
        // The ID's value is not predicted, only its length of 16 characters, which also rules out
        // any text after it.
        EXPECT_TRUE(answer.starts_with(head) && answer.size() == head.size() + 16) << answer;
        EXPECT_TRUE(fs::is_regular_file(c.output));
    }
}

// A source that looks like a copy already (one made without a ledger) is watermarked, with a
// warning line after the answer, by the tool and by the batch tool alike; the master gets none.
TEST(WatermarkToolTest, ASourceThatLooksLikeACopyIsMadeWithAWarning) {
    zor::testing::temp_dir dir;
    const fs::path root = fs::canonical(dir.path());
    zor::testing::write_file(root / "book.pdf", zor::testing::make_pdf(2));
    // The tool without a ledger, as a server without a data folder would run it: an untraced copy.
    for (const auto& t : listed_tools(make_server_config(root / "studio", std::nullopt, std::nullopt))) {
        if (t.name != "watermark_pdf") continue;
        const json arguments = apply_input_schema(t.input_schema, {{"input_path", "book.pdf"}, {"output_path", "plain.pdf"}});
        ASSERT_TRUE(watermark_pdf(arguments, root, std::nullopt).starts_with("OK watermarked PDF\n"));
    }
    ASSERT_TRUE(fs::is_regular_file(root / "plain.pdf"));

    const std::string warning = "\nWARNING: this file looks like a copy that was watermarked already; check that the "
                                "original was chosen";
    for (const char* source : {"book.pdf", "plain.pdf"}) {
        SCOPED_TRACE(source);
        const bool copy = std::string(source) == "plain.pdf";
        const std::string answer = call_watermark(root, {{"input_path", source}, {"output_path", "out.pdf"}});
        EXPECT_TRUE(answer.starts_with("OK watermarked PDF\n")) << answer;
        EXPECT_EQ(answer.ends_with(warning), copy) << answer;
        server_config config = make_server_config(root / "studio", std::nullopt, std::nullopt);
        for (const auto& t : listed_tools(config)) {
            if (t.name != "watermark_pdf_batch") continue;
            const tool_result batch = t.call(apply_input_schema(
                t.input_schema, {{"input_path", source}, {"buyers", json::array({{{"buyer", "Kim"}, {"order", "1"}}})}}));
            EXPECT_TRUE(batch.text.ends_with("made: 1, failed: 0" + (copy ? warning : std::string()))) << batch.text;
            EXPECT_EQ(batch.structured.contains("warning"), copy);
        }
    }
}

}  // namespace
}  // namespace zor::mcp
