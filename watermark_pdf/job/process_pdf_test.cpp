/*
 * Runs process_pdf on small PDFs built in a temporary folder and looks at what was written with
 * separate tools: pdfinfo for the page count, mutool for the text, qpdf for the structure. The
 * first tests cover page numbers, the default mark, where the output goes and failures that must
 * leave nothing behind. The later ones run jobs in parallel and feed in sources with odd objects
 * that once saved could spoil the copy. Settings come from job_settings, so plan_job's defaults
 * and checks play no part.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "job_settings.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::job_settings;
using zor::testing::make_pdf;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

// Gives -1 when pdfinfo prints no page count, as for a file it cannot read, so the caller's
// comparison fails with a plain number.
int pages_of(const fs::path& pdf) {
    std::smatch m;
    std::string info = run({"pdfinfo", pdf.string()}).out;
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// Legal pages add two: one right after the first content page and one at the end. Ten pages become
// 12 with legal pages 2 and 12; a single page becomes 3 with legal pages 2 and 3.
TEST(ProcessPdf, PageCountsAndLegalPageNumbers) {
    struct Case {
        std::string name;
        int source_pages;
        bool add_legal;
        std::string lang;
        int pages;
        std::vector<int> legal;
    } cases[] = {
        {"ten pages with legal pages", 10, true, "ko", 12, {2, 12}},
        {"one page with legal pages", 1, true, "en", 3, {2, 3}},
        {"unknown language still gives legal pages", 2, true, "xx", 4, {2, 4}},
        {"without legal pages", 4, false, "ko", 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir / "in.pdf", make_pdf(c.source_pages));
        watermark_settings s = job_settings(c.add_legal);
        // "xx" goes straight to the engine here. In a planned job it would have been refused or
        // replaced before.
        s.legal_lang = c.lang;
        process_info info = process_pdf(dir / "in.pdf", dir / "out.pdf", s);
        EXPECT_EQ(info.pages, c.pages);
        EXPECT_EQ(info.content_pages, c.source_pages);
        EXPECT_EQ(info.legal_pages_1based, c.legal);
        EXPECT_EQ(info.output, (dir / "out.pdf").string());
        EXPECT_EQ(pages_of(dir / "out.pdf"), c.pages);
        // Content pages keep their order; the first stays page 1.
        EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", 1).find("Page 1"), std::string::npos);
        // With legal pages the last content page comes before the closing legal page, except
        // for a one-page source, whose only page stays page 1.
        int last_content = !c.add_legal ? c.pages : c.source_pages == 1 ? 1 : c.pages - 1;
        // For ten source pages with legal pages this looks for "Page 10" on page 11, as page 12 is
        // the closing legal page.
        EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", last_content).find("Page " + std::to_string(c.source_pages)), std::string::npos);
    }
}

// The engine has its own fallback for an empty mark. It matters because a plan can hold one: a
// mark of blanks is trimmed to "" under the web and MCP policies.
TEST(ProcessPdf, EmptyMarkStampsTheDefaultOnContentPages) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(1));
    watermark_settings s = job_settings(false);
    s.text = "";
    process_pdf(dir / "in.pdf", dir / "out.pdf", s);
    EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", 1).find("ZOR CLASS LICENSE"), std::string::npos);
}

TEST(ProcessPdf, OutputPlacement) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(2));
    // Missing folders are created; the output path is returned exactly as given.
    fs::path nested = dir / "a" / "b" / "c.pdf";
    EXPECT_EQ(process_pdf(dir / "in.pdf", nested, job_settings(false)).output, nested.string());
    EXPECT_EQ(pages_of(nested), 2);
    // An existing file is replaced.
    write_file(dir / "old.pdf", "stale");
    process_pdf(dir / "in.pdf", dir / "old.pdf", job_settings(false));
    EXPECT_EQ(pages_of(dir / "old.pdf"), 2);
    // Relative output: kept as given in the result.
    fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is changed just for this call and put
    // back before the checks, which use paths under the temporary folder.
    fs::current_path(dir.path());
    process_info info = process_pdf("in.pdf", "rel/out.pdf", job_settings(false));
    fs::current_path(cwd);
    EXPECT_EQ(info.output, "rel/out.pdf");
    EXPECT_EQ(pages_of(dir / "rel" / "out.pdf"), 2);
}

// Three ways to fail at the opening stage: a PDF whose page tree is empty, a file that is plain
// text, and a path with nothing there.
TEST(ProcessPdf, FailuresWriteNothing) {
    temp_dir dir;
    // The catalog and the page tree are present, so the file opens and the failure is the missing
    // pages, not a damaged file.
    write_file(dir / "nopages.pdf",
               "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> "
               "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    write_file(dir / "text.pdf", "not a pdf");
    // An empty message means that any text will do, as long as there is some.
    struct Case {
        std::string name, src, message;
    } cases[] = {
        {"no pages", "nopages.pdf", "PDF에 페이지가 없습니다."},
        {"not a PDF", "text.pdf", "PDF를 열 수 없습니다: " + (dir / "text.pdf").string() + " (PDF가 아니거나, PDF의 내용이 남아 있지 않은 파일입니다)"},
        {"missing", "gone.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / "new-folder" / "out.pdf";
        try {
            process_pdf(dir / c.src, out, job_settings(true));
            ADD_FAILURE() << "no failure";
        } catch (const processing_failure& e) {
            if (c.message.empty()) {
                EXPECT_NE(std::string(e.what()), "");
            } else {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        // The output's folder did not exist before, so its absence shows that the failure came
        // before any folder was created for the output.
        EXPECT_FALSE(fs::exists(dir / "new-folder"));
    }
}

// Each case spoils one number and leaves the other two ordinary, so all three checks are
// exercised, with both infinities and not-a-number among the values.
TEST(ProcessPdf, NonFiniteNumbersAreRefusedBeforeAnythingIsWritten) {
    temp_dir dir;
    write_file(dir / "in.pdf", make_pdf(1));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        double opacity, fontsize, step;
    } cases[] = {
        {"infinite step", 0.1, 26, inf},
        {"not-a-number opacity", nan, 26, 110},
        {"negative infinite font size", 0.1, -inf, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watermark_settings s = job_settings(false);
        s.opacity = c.opacity;
        s.fontsize = c.fontsize;
        s.step = c.step;
        fs::path out = dir / "new" / "out.pdf";
        try {
            process_pdf(dir / "in.pdf", out, s);
            ADD_FAILURE() << "no failure";
        } catch (const processing_failure& e) {
            // The source is a good PDF, and the exact message shows that the check on the numbers
            // stopped the job, not some later phase.
            EXPECT_EQ(std::string(e.what()), "불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
        }
        EXPECT_FALSE(fs::exists(dir / "new"));
    }
}

// Six jobs at once, each with its own source, output and page count, so that results mixed up
// between threads would show as a wrong number.
TEST(ProcessPdf, JobsOnSeveralThreadsAtOnce) {
    temp_dir dir;
    const int jobs = 6;
    for (int k = 0; k < jobs; ++k) write_file(dir / ("in" + std::to_string(k) + ".pdf"), make_pdf(3 + k));
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing is moved while they run.
    std::vector<std::string> failures(jobs);
    std::vector<int> pages(jobs, 0);
    std::vector<std::thread> threads;
    // k is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    for (int k = 0; k < jobs; ++k)
        threads.emplace_back([&, k] {
            // An exception leaving a thread's function would end the whole test program, so it is
            // kept as text and checked after the join.
            try {
                pages[size_t(k)] = process_pdf(dir / ("in" + std::to_string(k) + ".pdf"),
                                               dir / ("out" + std::to_string(k) + ".pdf"), job_settings(k % 2 == 0))
                                       .pages;
            } catch (const std::exception& e) {
                failures[size_t(k)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (int k = 0; k < jobs; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(failures[size_t(k)], "");
        // Even jobs have the two legal pages: job 2 gives 3 + 2 + 2 = 7 pages, job 3 gives 3 + 3 =
        // 6.
        EXPECT_EQ(pages[size_t(k)], 3 + k + (k % 2 == 0 ? 2 : 0));
        EXPECT_EQ(pages_of(dir / ("out" + std::to_string(k) + ".pdf")), pages[size_t(k)]);
    }
}

// A source can carry the catalog key under which a job keeps its shared stamp objects; what it
// holds there (here a transparent graphics state and an invisible font) must not become the stamp.
TEST(ProcessPdf, SharedStampsPlantedInTheSourceAreNotUsed) {
    temp_dir dir;
    // Objects are numbered in the order listed, so the catalog's entry points at the graphics
    // state (4) and the font (5). Both carry /ZorPlanted, a marker to search the output for.
    write_file(dir / "in.pdf",
               zor::testing::pdf_from_objects({
                   "<< /Type /Catalog /Pages 2 0 R /ZORSharedStamps << /font 5 0 R /gs#200.1 4 0 R >> >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
                   "<< /Type /ExtGState /ca 0 /ZorPlanted true >>",
                   "<< /Type /Font /Subtype /Type3 /ZorPlanted true >>",
               }));
    process_info info = process_pdf(dir / "in.pdf", dir / "out.pdf", job_settings(false));
    EXPECT_EQ(info.pages, 1);
    // This form writes the objects out as plain text, not packed into object streams, so that a
    // simple search can find names in them.
    std::string objects = run({"qpdf", "--qdf", "--object-streams=disable", (dir / "out.pdf").string(), "-"}).out;
    // The stamp's own font must be there and neither planted object may be; the text check then
    // shows that the mark itself was drawn.
    EXPECT_NE(objects.find("/Helvetica-Bold"), std::string::npos);
    EXPECT_EQ(objects.find("ZorPlanted"), std::string::npos);
    EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", 1).find(DEFAULT_MARK), std::string::npos);
}

// An entry keyed by the empty name "/" would be saved as "/null", "/5" or "/true" run together
// with its value, and the dictionary holding it could not be read back.
TEST(ProcessPdf, EntriesWithAnEmptyKeyDoNotBreakTheSavedDictionary) {
    temp_dir dir;
    // The empty key stands in the catalog, the page tree, the resources, a dictionary nested in
    // them and an annotation, with null, numbers and booleans as values, so a cleaning that
    // stopped at the top level would be noticed.
    write_file(dir / "in.pdf", zor::testing::pdf_from_objects({
                                   "<< /Type /Catalog /Pages 2 0 R / null >>",
                                   "<< / 5 /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
                                   "/Resources << / true /ExtGState << / false >> >> /Annots [<< / 1 >>] >>",
                               }));
    process_info info = process_pdf(dir / "in.pdf", dir / "out.pdf", job_settings(true));
    EXPECT_EQ(info.pages, 3);
    // qpdf ends with 0 only when it finds neither errors nor warnings; its output is printed when
    // this fails.
    auto check = run({"qpdf", "--check", (dir / "out.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(pages_of(dir / "out.pdf"), 3);
}

// Objects whose whole value is a reference to another object: the page tree reached through one
// and a page's content through another. Saved as they are, each became a reference to itself.
TEST(ProcessPdf, ObjectsThatAreOnlyAReferenceKeepWhatTheyLeadTo) {
    const std::string content = "BT /F1 12 Tf 20 20 Td (chained) Tj ET";
    temp_dir dir;
    // Objects 4, 5 and 7 are bare references. The page tree is reached by 4 to 2, and the page's
    // content in two steps, 5 to 7 to 6, where the stream is.
    write_file(dir / "in.pdf", zor::testing::pdf_from_objects({
                                   "<< /Type /Catalog /Pages 4 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R "
                                   "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
                                   "2 0 R",
                                   "7 0 R",
                                   "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                                   "6 0 R",
                               }));
    process_info info = process_pdf(dir / "in.pdf", dir / "out.pdf", job_settings(true));
    EXPECT_EQ(info.pages, 3);
    EXPECT_EQ(pages_of(dir / "out.pdf"), 3);
    // The word is drawn only by the stream at the end of the chain, so finding it shows that both
    // steps were followed and the content survived the save.
    EXPECT_NE(zor::testing::mutool_page_text(dir / "out.pdf", 1).find("chained"), std::string::npos);
}

}  // namespace
}  // namespace zor::engine
