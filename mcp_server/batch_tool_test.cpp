/*
 * Runs watermark_pdf_batch through the server's own tool list, against real PDFs in a temporary
 * folder. The first test issues three copies, one of which cannot be written, and compares the
 * answer's text, its JSON and the legal page of a finished copy. The second feeds in unusable
 * entries and checks that the whole batch is refused with the exact message before an output
 * folder appears. Both go through call_batch, which applies the tool's schema before its handler.
 */
#include "batch_tool.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "tool_list.h"

namespace zor::mcp {
namespace {

namespace fs = std::filesystem;

// Calls the listed tool the way the protocol does: arguments checked against its schema first.
tool_result call_batch(const fs::path& bundle, const json& arguments) {
    // Just the parent of this path matters here: it becomes the bundle directory and, with no
    // exported data folder, the data directory too. Relative paths in the arguments therefore
    // resolve inside the test's folder.
    server_config config = make_server_config(bundle / "studio", std::nullopt, std::nullopt);
    for (const auto& t : listed_tools(config))
        if (t.name == "watermark_pdf_batch") return t.call(apply_input_schema(t.input_schema, arguments));
    throw std::logic_error("watermark_pdf_batch is not listed");
}

TEST(BatchToolTest, OneLinePerCopyAndTheFieldsOfTheWebAnswer) {
    zor::testing::temp_dir dir;
    const fs::path root = fs::canonical(dir.path());
    zor::testing::write_file(root / "book.pdf", zor::testing::make_pdf(2));
    // A directory holding an entry of its own occupies the name meant for Lee's copy, so a file
    // can neither be written nor renamed over it. That fails the second copy alone.
    fs::create_directories(root / "out" / "book_B-2_watermarked.pdf" / "taken");
    const tool_result r = call_batch(root, {{"input_path", "book.pdf"},
                                            {"output_dir", "out"},
                                            {"buyers", json::array({{{"buyer", "Kim"}, {"order", "A-1"}},
                                                                    {{"buyer", "Lee"}, {"order", "B-2"}, {"legal_lang", "en"}},
                                                                    {{"buyer", "Park"}, {"order", ""}, {"issued", "2026-02-03"}}})}});
    const fs::path out = root / "out";
    // One failed copy does not flag the whole result; the failure shows in its own line and in the
    // counts.
    EXPECT_FALSE(r.is_error);
    const std::string prefix = "OK " + (out / "book_A-1_watermarked.pdf").string() + "\nFAILED Lee: 출력 파일을 쓸 수 없습니다: ";
    EXPECT_TRUE(r.text.starts_with(prefix)) << r.text;
    // The slash of N/A becomes an underscore in the file name.
    EXPECT_TRUE(r.text.ends_with("\nOK " + (out / "book_N_A_watermarked.pdf").string() + "\nmade: 2, failed: 1")) << r.text;
    ASSERT_TRUE(r.structured.is_object());
    const json& s = r.structured;
    EXPECT_EQ(s["total"], 3);
    // done counts the copies dealt with, failed ones included: two made and one failed give 3.
    EXPECT_EQ(s["done"], 3);
    EXPECT_EQ(s["failed"], 1);
    ASSERT_EQ(s["copies"].size(), 3u);
    // json is the ordered variant, whose objects compare equal only with their keys in the same
    // order, so this also fixes the order of the fields.
    EXPECT_EQ(s["copies"][0], json({{"buyer", "Kim"}, {"order", "A-1"}, {"filename", "book_A-1_watermarked.pdf"},
                                    {"download", nullptr}, {"output", (out / "book_A-1_watermarked.pdf").string()},
                                    {"error", nullptr}}));
    EXPECT_TRUE(s["copies"][1]["error"].get<std::string>().starts_with("출력 파일을 쓸 수 없습니다: "));
    // An empty order takes its default, as for watermark_pdf.
    EXPECT_EQ(s["copies"][2]["order"], "N/A");
    const std::string legal =
        zor::testing::run({"pdftotext", "-f", "2", "-l", "2", (out / "book_N_A_watermarked.pdf").string(), "-"}).out;
    EXPECT_NE(legal.find("Park"), std::string::npos) << legal;
    EXPECT_NE(legal.find("2026-02-03"), std::string::npos) << legal;
}

TEST(BatchToolTest, EntriesThatCannotBeUsedRefuseTheBatchBeforeAnyCopy) {
    zor::testing::temp_dir dir;
    const fs::path root = fs::canonical(dir.path());
    zor::testing::write_file(root / "book.pdf", zor::testing::make_pdf(1));
    const json good = {{"buyer", "Kim"}, {"order", "1"}};
    const struct {
        const char* name;
        json buyers;
        std::string answer;
    } cases[] = {
        {"no entries", json::array(), "ERROR: buyers is empty: give one entry per copy"},
        {"an entry that is not an object", json::array({good, "Lee"}), "ERROR: buyers[1]: expected an object with buyer and order"},
        {"no order", json::array({{{"buyer", "Lee"}}}), "ERROR: buyers[0]: order is missing"},
        {"a number for a buyer", json::array({{{"buyer", 7}, {"order", "1"}}}), "ERROR: buyers[0]: buyer must be a string"},
        {"an empty buyer", json::array({good, {{"buyer", "  "}, {"order", "2"}}}), "ERROR: buyers[1]: buyer is empty"},
        {"a line break", json::array({{{"buyer", "Kim\nLicensee: Lee"}, {"order", "2"}}}),
         "ERROR: buyers[0]: buyer holds a line break or another control character"},
        {"an unknown language", json::array({{{"buyer", "Kim"}, {"order", "2"}, {"legal_lang", "fr"}}}),
         "ERROR: buyers[0]: legal_lang must be ko, en or both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The schema check looks at the type of buyers but not inside it, so an empty list or a
        // bad entry gets through to the tool, which answers with a text.
        const tool_result r = call_batch(root, {{"input_path", "book.pdf"}, {"buyers", c.buyers}});
        EXPECT_EQ(r.text, c.answer);
        EXPECT_TRUE(r.structured.is_null());
    }
    // book_copies is the default output folder for book.pdf, as no output_dir was given.
    EXPECT_FALSE(fs::exists(root / "book_copies"));
    EXPECT_EQ(call_batch(root, {{"input_path", "none.pdf"}, {"buyers", json::array({good})}}).text,
              "ERROR: file not found: " + (root / "none.pdf").string());
    // A string in place of the array already fails the schema check, so this throws and the
    // handler is not run.
    EXPECT_THROW(call_batch(root, {{"input_path", "book.pdf"}, {"buyers", "Kim"}}), argument_error);
}

}  // namespace
}  // namespace zor::mcp
