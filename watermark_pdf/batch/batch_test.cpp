/*
 * Plans and runs batches on small PDFs in a temporary folder, then reads the finished copies back
 * with outside tools such as qpdf and pdftotext. The tests build a request with row_of and
 * request_for, let plan_batch settle the settings and paths, and pass the plan to run_batch, which
 * writes the files. A test may change the plan between those two calls, as the traced one does to
 * give its copies their marks. The last two tests need no PDF: they cover reading the buyer list
 * and the warnings about its rows.
 */
#include "batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "test_support.h"
#include "trace_keys.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::run;

// n is the row's number in the list, not the copy's index: the tests start at 2, as if row 1 were
// the header. The row's own issue date, language and mark text stay unset, so plan_batch takes
// them from the common request.
buyer_row row_of(std::size_t n, std::string buyer, std::string order) {
    buyer_row r;
    r.row = n;
    r.buyer = std::move(buyer);
    r.order = std::move(order);
    return r;
}

// Buyer and order are left out of the common part because plan_batch fills them from each row.
// With no stem or prefix given, the copies are named after the source file.
batch_request request_for(const fs::path& source, const fs::path& out, std::vector<buyer_row> rows) {
    batch_request request;
    request.common.source = source.string();
    request.common.base = source.parent_path();
    request.common.issued = "2026-01-02";
    request.output_dir = out.string();
    request.rows = std::move(rows);
    return request;
}

// Looks at the folder itself, not below it, and throws when the folder does not exist, so it suits
// a batch that has made its output folder.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    return names;
}

// What a file's pages draw, as qpdf reads it: each page's content decoded, the name of the stamp
// form it draws made the same whatever its object number, and that form's content decoded.
struct drawn_page {
    // form stays empty on a page that draws no stamp form.
    std::string content, form;
    bool operator==(const drawn_page&) const = default;
};

// The qpdf key of this JSON holds two elements, a header and then the map of objects, hence the
// index 1.
std::vector<drawn_page> drawn_pages(const fs::path& pdf) {
    const auto objects =
        nlohmann::json::parse(run({"qpdf", "--json=2", "--json-key=qpdf", pdf.string()}).out)["qpdf"][1];
    // Follows one indirect reference: the string "12 0 R" is looked up as "obj:12 0 R", giving the
    // object's value, or the dictionary if it is a stream. Anything that is not a string is a
    // direct value and comes back as it is, so callers need not know which way the PDF stores a
    // dictionary.
    const auto value = [&](const nlohmann::json& v) -> nlohmann::json {
        if (!v.is_string()) return v;
        const auto& o = objects["obj:" + v.get<std::string>()];
        return o.contains("value") ? o["value"] : o["stream"]["dict"];
    };
    // qpdf takes the bare object number here, so "12 0 R" is cut at its first space to "12".
    const auto data = [&](const std::string& ref) {
        return run({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", pdf.string()}).out;
    };
    const std::regex stamp("/(ZorStamp[0-9x]+) Do");
    std::vector<drawn_page> out;
    const auto pages = nlohmann::json::parse(run({"qpdf", "--json=2", "--json-key=pages", pdf.string()}).out)["pages"];
    for (const auto& page : pages) {
        drawn_page d;
        // A page's content may be split over several streams; joined in order, two pages compare
        // equal however they are split.
        for (const auto& part : page["contents"]) d.content += data(part.get<std::string>());
        std::smatch m;
        if (std::regex_search(d.content, m, stamp)) {
            // Copied out now because m points into d.content, which is replaced below.
            const std::string name = m[1];
            // The page, its resources and its XObject dictionary may each be a reference, so each
            // step goes through value.
            const auto xobjects = value(value(value(page["object"])["/Resources"])["/XObject"]);
            d.form = data(xobjects["/" + name].get<std::string>());
            // Renames all stamp draws on the page, while form holds the content of the first one.
            d.content = std::regex_replace(d.content, stamp, "/ZorStamp Do");
        }
        out.push_back(std::move(d));
    }
    return out;
}

// A traced copy finished from the state its batch shares draws on every page what a job of its
// own draws for the same copy: the page's lines moved by the copy's symbols, the stamp variant
// and offset its symbols choose, the forms with its tiles' shifts and code, the same legal pages
// and document ID.
TEST(Batch, ATracedCopyDrawsWhatItsOwnJobDraws) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "book.pdf", zor::testing::make_text_book(9));
    batch_plan plan = plan_batch(
        request_for(dir / "book.pdf", dir / "copies", {row_of(2, "홍길동", "T-1"), row_of(3, "Jane Doe", "T-2")}), CLI_POLICY);
    const uint64_t keys[] = {0xA11CE, 0xB0B};
    // The marks must be set before run_batch, which groups copies by whether they have a trace.
    // Text, opacity, font size and step are the same for both copies, so they fall into one traced
    // group and share one stamped state.
    for (size_t k = 0; k < plan.copies.size(); ++k)
        plan.copies[k].settings.trace = copy_mark{keys[k], zor::testing::keyed_symbols(keys[k]), k ? "XY34" : "AB12", {}};
    const std::vector<copy_outcome> outcomes = run_batch(plan);
    for (size_t k = 0; k < plan.copies.size(); ++k) {
        SCOPED_TRACE(plan.copies[k].settings.buyer);
        ASSERT_TRUE(outcomes[k].info) << outcomes[k].error;
        ASSERT_TRUE(outcomes[k].info->trace_master);
        const fs::path alone = dir / ("alone" + std::to_string(k) + ".pdf");
        // Same source and settings as the batch's copy, with only the output path changed, so a
        // difference in what is drawn comes from the way the copy was made.
        const process_info job = process_pdf(plan.source, alone, plan.copies[k].settings);
        EXPECT_EQ(*outcomes[k].info->trace_master, *job.trace_master);
        EXPECT_EQ(run({"qpdf", "--check", plan.copies[k].output.string()}).status, 0);
        const std::vector<drawn_page> batch_pages = drawn_pages(plan.copies[k].output), job_pages = drawn_pages(alone);
        // Must hold before the loop, which indexes both lists by the same page number.
        ASSERT_EQ(batch_pages.size(), job_pages.size());
        for (size_t p = 0; p < job_pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_EQ(batch_pages[p].content, job_pages[p].content);
            EXPECT_EQ(batch_pages[p].form, job_pages[p].form);
        }
        // The first half of the ID is the copy's; the second names the file's bytes.
        const auto id = [](const fs::path& pdf) {
            const std::string trailer = run({"qpdf", "--show-object=trailer", pdf.string()}).out;
            // Forty characters reach the end of the first half when qpdf prints a 16-byte ID in
            // hexadecimal: 7 up to and including the opening bracket, 32 digits and the closing
            // bracket. A trailer without an ID makes substr throw, which fails the test.
            return trailer.substr(trailer.find("/ID"), 40);
        };
        EXPECT_EQ(id(plan.copies[k].output), id(alone));
    }
    // The two copies differ where their symbols do.
    EXPECT_NE(drawn_pages(plan.copies[0].output), drawn_pages(plan.copies[1].output));
}

// Every copy is a whole file of its own: checked by qpdf, its page 2 naming its own licensee and
// no other, a row's own mark on its content pages, the rest with the batch's mark.
TEST(Batch, EachCopyCarriesItsOwnLicenseeAndNoOther) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "book.pdf", zor::testing::make_pdf(3));
    // A-1 comes twice, so the later copy's file name gets a _2; the space in "B 7" becomes an
    // underscore.
    std::vector<buyer_row> rows = {row_of(2, "홍길동", "A-1"), row_of(3, "Jane Doe", "A-2"),
                                   row_of(4, "Kim Minsu", "A-1"), row_of(5, "Lee Seoyeon", "B 7")};
    rows[1].legal_lang = "en";
    rows[2].legal_lang = "both";
    // A different mark text puts this copy in a stamp group of its own; the other three share one
    // stamped state.
    rows[3].text = "SEMINAR COPY";
    const batch_plan plan = plan_batch(request_for(dir / "book.pdf", dir / "copies", rows), CLI_POLICY);

    // The callback runs on whichever thread finished the copy, but outcome_board holds its mutex
    // around the call, so push_back needs no lock here.
    std::vector<std::size_t> reported;
    const std::vector<copy_outcome> outcomes =
        run_batch(plan, [&](const copy_outcome& c) { reported.push_back(c.index); }, 3);

    ASSERT_EQ(outcomes.size(), rows.size());
    // Copies finish in no fixed order, so the indexes are compared as a set; the count below then
    // rules out a copy reported twice.
    EXPECT_EQ(std::set<std::size_t>(reported.begin(), reported.end()), (std::set<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(reported.size(), rows.size());
    const std::vector<std::string> names = {"book_A-1_watermarked.pdf", "book_A-2_watermarked.pdf",
                                            "book_A-1_2_watermarked.pdf", "book_B_7_watermarked.pdf"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].buyer);
        const fs::path out = dir / "copies" / names[i];
        ASSERT_TRUE(outcomes[i].info) << outcomes[i].error;
        EXPECT_EQ(outcomes[i].info->output, out.string());
        // Three content pages and two legal pages, the latter at 2 and 5, which leaves the content
        // on pages 1, 3 and 4.
        EXPECT_EQ(outcomes[i].info->pages, 5);
        EXPECT_EQ(outcomes[i].info->legal_pages_1based, (std::vector<int>{2, 5}));
        EXPECT_EQ(plan.rows[i], rows[i].row);
        EXPECT_EQ(run({"qpdf", "--check", out.string()}).status, 0);
        const std::string legal = run({"pdftotext", "-f", "2", "-l", "2", out.string(), "-"}).out;
        // Looks for all four buyers in each copy, so another buyer's name on the page fails as
        // surely as a missing one.
        for (std::size_t j = 0; j < rows.size(); ++j)
            EXPECT_EQ(legal.find(rows[j].buyer) != std::string::npos, i == j) << rows[j].buyer << " in\n" << legal;
        const std::string page1 = zor::testing::mutool_page_text(out, 1);
        EXPECT_EQ(page1.find("SEMINAR COPY") != std::string::npos, i == 3) << page1;
        EXPECT_EQ(page1.find("ZOR CLASS LICENSE") != std::string::npos, i != 3) << page1;
    }
    const std::string english = run({"pdftotext", "-f", "2", "-l", "2", (dir / "copies" / names[1]).string(), "-"}).out;
    EXPECT_NE(english.find("Licensee: Jane Doe"), std::string::npos) << english;
    EXPECT_TRUE(leftovers(dir / "copies").empty());
}

// One copy that cannot be written fails alone: the others are made whole, nothing half-written
// stays behind; a source that cannot be read fails every copy with its reason.
TEST(Batch, ACopyThatFailsDoesNotSpoilTheOthers) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "book.pdf", zor::testing::make_pdf(2));
    const batch_plan plan = plan_batch(
        request_for(dir / "book.pdf", dir / "copies",
                    {row_of(2, "Ann", "1"), row_of(3, "Ben", "2"), row_of(4, "Cho", "3")}),
        CLI_POLICY);
    // A folder that holds a file where the second copy goes: the rename into place must fail.
    fs::create_directories(plan.copies[1].output / "taken");
    // An empty callback is allowed: the board tests it before calling.
    const std::vector<copy_outcome> outcomes = run_batch(plan, {}, 2);
    ASSERT_TRUE(outcomes[0].info) << outcomes[0].error;
    ASSERT_TRUE(outcomes[2].info) << outcomes[2].error;
    EXPECT_FALSE(outcomes[1].info);
    // Only the start is compared; the reason that follows is left open.
    EXPECT_TRUE(outcomes[1].error.starts_with("출력 파일을 쓸 수 없습니다: " + plan.copies[1].output.string()))
        << outcomes[1].error;
    EXPECT_EQ(run({"qpdf", "--check", plan.copies[0].output.string()}).status, 0);
    EXPECT_EQ(run({"qpdf", "--check", plan.copies[2].output.string()}).status, 0);
    EXPECT_TRUE(leftovers(dir / "copies").empty());

    zor::testing::write_file(dir / "broken.pdf", "%PDF-1.4\nnothing here\n");
    // Planning accepts this source although it cannot be opened as a PDF; the failure comes in
    // run_batch, when the shared stamp is made, and is then reported for both copies.
    const batch_plan broken = plan_batch(
        request_for(dir / "broken.pdf", dir / "broken", {row_of(2, "Ann", "1"), row_of(3, "Ben", "2")}), CLI_POLICY);
    for (const copy_outcome& c : run_batch(broken)) {
        EXPECT_FALSE(c.info);
        EXPECT_TRUE(c.error.starts_with("PDF를 열 수 없습니다: " + (dir / "broken.pdf").string())) << c.error;
    }
    // Stamping failed before a copy got as far as being saved, and planning alone makes no folder.
    EXPECT_FALSE(fs::exists(dir / "broken"));
}

TEST(Batch, PlanNamesTheCopiesFolderAndChecksTheSourceFirst) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "책.pdf", zor::testing::make_pdf(1));
    batch_request request = request_for(dir / "책.pdf", dir.path(), {row_of(2, "Ann", "")});
    // With no folder given, the copies go beside the source, in a folder named after its stem.
    request.output_dir.reset();
    const batch_plan cli = plan_batch(request, CLI_POLICY);
    EXPECT_EQ(cli.output_dir, dir / "책_copies");
    // The empty order still keeps its place in the name, hence the two underscores in a row.
    EXPECT_EQ(cli.copies[0].output, dir / "책_copies" / "책__watermarked.pdf");
    EXPECT_EQ(cli.copies[0].settings.order, "");
    // Where empty means missing, the empty order takes its default and names the file.
    request.output_dir = "";
    // Under this policy an empty folder name counts as none given, so the result is the same
    // default folder as above.
    const batch_plan web = plan_batch(request, WEB_POLICY);
    EXPECT_EQ(web.output_dir, dir / "책_copies");
    EXPECT_EQ(web.copies[0].output.filename(), "책_N_A_watermarked.pdf");

    // The failure has to come out of plan_batch itself, before any copy is made.
    request.common.source = (dir / "missing.pdf").string();
    try {
        plan_batch(request, CLI_POLICY);
        FAIL() << "a missing source was planned";
    } catch (const job_failure& e) {
        EXPECT_EQ(e.kind(), failure_kind::source_missing);
    }
}

TEST(Batch, TheListFileIsARegularFileReadNoFurtherThanItsLimit) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "list.csv", "buyer,order\nAnn,1\n");
    EXPECT_EQ(read_buyer_list_file(dir / "list.csv"), "buyer,order\nAnn,1\n");

    zor::testing::write_file(dir / "big.csv", std::string(MAX_BUYER_LIST_BYTES + 4096, 'a'));
    const std::string big = read_buyer_list_file(dir / "big.csv");
    // The file is 4096 bytes over the limit but is read just one byte past it, which is enough for
    // the review to call it too large.
    EXPECT_EQ(big.size(), MAX_BUYER_LIST_BYTES + 1);
    ASSERT_FALSE(review_buyer_list(big).problems.empty());
    EXPECT_EQ(review_buyer_list(big).problems[0].kind, buyer_problem_kind::too_large);

    // Nothing opens this pipe for writing, so an open that waited for a writer would hang the test
    // rather than fail it.
    ASSERT_EQ(mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    // The pipe and the folder are refused for their kind, the missing file at opening. That last
    // message ends at the bracket because the system's reason follows it.
    const struct {
        fs::path path;
        std::string message;
    } refused[] = {
        {dir / "pipe.csv", "구매자 목록이 일반 파일이 아닙니다: " + (dir / "pipe.csv").string()},
        {dir.path(), "구매자 목록이 일반 파일이 아닙니다: " + dir.path().string()},
        {dir / "none.csv", "구매자 목록을 열 수 없습니다: " + (dir / "none.csv").string() + " ("},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        try {
            read_buyer_list_file(c.path);
            ADD_FAILURE() << "read";
        } catch (const processing_failure& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
}

TEST(Batch, RowsThatWillSurpriseAreWarnedOfBeforeTheBatch) {
    // The header is row 1, so Kim is row 2 and Han row 7. Orders are compared in lower case, as
    // file names are, so a-1 in row 4 repeats A-1, and rows 4 and 7 both point back to row 2, the
    // first to use it. Choi's single space counts as empty.
    const std::string list = "구매자,주문\nKim,A-1\nLee,\nPark,a-1\nChoi, \nJung,A-2\nHan,A-1\n";
    const buyer_list_review review = review_buyer_list(list);
    ASSERT_TRUE(review.problems.empty());
    struct Case {
        const char* name;
        job_policy policy;
        // Rows 3 and 5 both become N/A under the page's policy, yet are warned of as empty and not
        // as duplicates, because batch_warnings tests for empty first.
        std::vector<std::string> warnings;
    } cases[] = {
        {"the page: an empty order becomes N/A",
         WEB_POLICY,
         {"3행 주문 열: 주문번호가 비어 있어 N/A(으)로 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.",
          "4행 주문 열: 2행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 번호가 붙습니다.",
          "5행 주문 열: 주문번호가 비어 있어 N/A(으)로 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.",
          "7행 주문 열: 2행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 번호가 붙습니다."}},
        {"the command line: an empty order stays empty",
         CLI_POLICY,
         {"3행 주문 열: 주문번호 없이 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.",
          "4행 주문 열: 2행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 번호가 붙습니다.",
          "5행 주문 열: 주문번호 없이 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.",
          "7행 주문 열: 2행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 번호가 붙습니다."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        for (const auto& w : batch_warnings(review, c.policy)) messages.push_back(w.message);
        // Comparing the whole list also checks the row order and that rows 2 and 6 bring no
        // warning.
        EXPECT_EQ(messages, c.warnings);
    }
    EXPECT_TRUE(batch_warnings(review_buyer_list("buyer,order\nKim,A-1\nLee,A-2\n"), WEB_POLICY).empty());
}

}  // namespace
}  // namespace zor::engine
