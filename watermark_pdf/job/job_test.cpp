/*
 * Checks how requests become plans and how a finished job is reported. Most tests call plan_job
 * directly with a small generated file in a temporary folder and compare the plan, or the kind and
 * wording of the refusal, under the three policies. Only the last test goes through run_job and so
 * really produces a document. Expected texts and numbers are written out here, so a change of a
 * default or a message has to be made in both places.
 */
#include "job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "job_inputs.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;

// The three front ends' contracts, side by side: one request, three plans.
TEST(Job, EachFrontEndsPolicyTurnsTheSameRequestIntoItsOwnSettings) {
    zor::testing::temp_dir dir;
    // The expected paths are built on the canonical folder, so that a link in the temporary
    // folder's own path does not make equal places compare unequal.
    const fs::path base = fs::canonical(dir.path());
    zor::testing::write_file(base / "book.pdf", zor::testing::make_pdf(1));

    // Only the settings that differ between cases or front ends; the others are compared with
    // fixed values in the loop.
    struct expected {
        std::string text, buyer, order, legal_lang;
        double step;
    };
    struct test_case {
        const char* name;
        job_request request;  // source and base filled in below
        expected cli, web, mcp;
    };
    // Builds a request with only the named fields set. The rest stay missing, which is not the
    // same as empty and is what brings in the defaults.
    const auto with = [](auto fill) {
        job_request r;
        fill(r);
        return r;
    };
    const test_case cases[] = {
        {"nothing given: the shared defaults", {},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110}},
        {"empty values stay empty on the command line only",
         with([](job_request& r) { r.text = ""; r.buyer = ""; r.order = ""; }),
         {"ZOR CLASS LICENSE", "", "", "ko", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110}},
        {"blanks only: the CLI trims then defaults, the others default then trim",
         with([](job_request& r) { r.text = " \u00a0 "; }),
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 110},
         {"", "LICENSED USER", "N/A", "ko", 110},
         {"", "LICENSED USER", "N/A", "ko", 110}},
        {"a mark with blanks around it is trimmed everywhere, buyer and order are not",
         with([](job_request& r) { r.text = "  Mark "; r.buyer = " Kim "; r.order = " 7 "; }),
         {"Mark", " Kim ", " 7 ", "ko", 110},
         {"Mark", " Kim ", " 7 ", "ko", 110},
         {"Mark", " Kim ", " 7 ", "ko", 110}},
        {"only the web page limits the step (below)", with([](job_request& r) { r.step = 50; }),
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 50},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 70},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 50}},
        {"only the web page limits the step (above)", with([](job_request& r) { r.step = 500; }),
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 500},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 220},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "ko", 500}},
        {"a language by name", with([](job_request& r) { r.legal_lang = "both"; }),
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "both", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "both", 110},
         {"ZOR CLASS LICENSE", "LICENSED USER", "N/A", "both", 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pairs each policy with its own column of the case, so that one body checks all three
        // front ends.
        for (const auto& [policy, want] : {std::pair{&CLI_POLICY, &c.cli}, std::pair{&WEB_POLICY, &c.web},
                                           std::pair{&MCP_POLICY, &c.mcp}}) {
            SCOPED_TRACE(policy->name);
            // A copy, because the case is constant and its request is planned three times.
            job_request request = c.request;
            request.source = "book.pdf";
            request.base = base;
            const job_plan plan = plan_job(request, *policy);
            EXPECT_EQ(plan.source, base / "book.pdf");
            EXPECT_EQ(plan.settings.text, want->text);
            EXPECT_EQ(plan.settings.buyer, want->buyer);
            EXPECT_EQ(plan.settings.order, want->order);
            EXPECT_EQ(plan.settings.legal_lang, want->legal_lang);
            // Exact comparison of doubles is fine: the step is the request's, the default or a
            // limit, with no arithmetic on it.
            EXPECT_EQ(plan.settings.step, want->step);
            // No case sets the fields from here on, so these are the shared defaults whatever the
            // policy.
            EXPECT_EQ(plan.settings.opacity, 0.1);
            EXPECT_EQ(plan.settings.fontsize, 26);
            EXPECT_TRUE(plan.settings.add_legal);
            EXPECT_EQ(plan.settings.issued, today_local_date());
        }
    }
}

// The same unknown language has two outcomes: the web and MCP policies replace it with "ko" and go
// on, the command line's throws.
TEST(Job, LanguagesOutsideTheChoicesAreRefusedOrKorean) {
    zor::testing::temp_dir dir;
    const fs::path base = fs::canonical(dir.path());
    zor::testing::write_file(base / "book.pdf", zor::testing::make_pdf(1));
    // Wrong case, empty, not offered, and a blank in front. The empty one does not count as
    // missing even where the policy treats empty texts so, because only an absent language takes
    // the default before the check.
    for (const char* lang : {"EN", "", "fr", " en"}) {
        SCOPED_TRACE(lang);
        job_request request;
        request.source = "book.pdf";
        request.base = base;
        request.legal_lang = lang;
        EXPECT_EQ(plan_job(request, WEB_POLICY).settings.legal_lang, "ko");
        EXPECT_EQ(plan_job(request, MCP_POLICY).settings.legal_lang, "ko");
        try {
            plan_job(request, CLI_POLICY);
            // Reached only when plan_job did not throw; without it a policy that accepted the
            // language would pass unnoticed.
            ADD_FAILURE() << "the command line's policy took an unknown language";
        } catch (const job_failure& e) {
            EXPECT_EQ(e.kind(), failure_kind::unknown_language);
            // The message repeats the language as given, so for "" it ends right after the colon
            // and blank.
            EXPECT_EQ(std::string(e.what()), fmt::format("법률 페이지 언어는 ko, en, both 가운데 하나여야 합니다: {}", lang));
        }
    }
}

TEST(Job, OutputNamesAndSourceChecks) {
    zor::testing::temp_dir dir;
    const fs::path base = fs::canonical(dir.path());
    // Two dots and capital letters: only the part from the last dot on is replaced, and ".PDF" is
    // accepted as a PDF's extension.
    zor::testing::write_file(base / "Report.Final.PDF", zor::testing::make_pdf(1));
    zor::testing::write_file(base / "notes.txt", "plain text");
    fs::create_directory(base / "out");

    job_request request;
    request.source = "Report.Final.PDF";
    request.base = base;
    EXPECT_EQ(plan_job(request, CLI_POLICY).output, base / "Report.Final_watermarked.pdf");
    EXPECT_EQ(plan_job(request, WEB_POLICY).output, base / "Report.Final_ZOR_watermarked.pdf");
    EXPECT_EQ(plan_job(request, MCP_POLICY).output, base / "Report.Final_ZOR_watermarked.pdf");
    // An empty output path is the default name where empty means missing, the working folder on
    // the command line.
    request.output = "";
    EXPECT_EQ(plan_job(request, MCP_POLICY).output, base / "Report.Final_ZOR_watermarked.pdf");
    EXPECT_EQ(plan_job(request, CLI_POLICY).output, base);
    // The dots are folded away in the plan, so the expected path holds "out" once. The file need
    // not exist, as plan_job checks only the source.
    request.output = "out/../out/x.pdf";
    EXPECT_EQ(plan_job(request, CLI_POLICY).output, base / "out" / "x.pdf");

    // The messages are the command line's own, for a front end that shows what() as it stands.
    struct refusal {
        const char* source;
        failure_kind kind;
        std::string message;
    } refusals[] = {{"missing.pdf", failure_kind::source_missing, "입력 파일 없음: " + (base / "missing.pdf").string()},
                    {"notes.txt", failure_kind::not_pdf, "PDF 파일만 지원합니다."},
                    {"", failure_kind::not_pdf, "PDF 파일만 지원합니다."}};
    // The order of the checks decides the kind. "notes.txt" exists and so gets as far as the
    // extension. An empty source resolves to the base folder, which exists too, and is refused
    // because the folder's name has no PDF extension.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.source);
        job_request bad;
        bad.source = r.source;
        bad.base = base;
        try {
            plan_job(bad, MCP_POLICY);
            ADD_FAILURE() << "accepted";
        } catch (const job_failure& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_EQ(e.what(), r.message);
        }
    }
}

TEST(Job, RunRecordsThePlanAndTheFrontEnd) {
    zor::testing::temp_dir dir;
    const fs::path base = fs::canonical(dir.path());
    zor::testing::write_file(base / "book.pdf", zor::testing::make_pdf(3));
    job_request request;
    request.source = "book.pdf";
    request.base = base;
    request.buyer = "Kim";
    const job_result job = run_job(request, MCP_POLICY);
    EXPECT_EQ(job.front_end, "mcp");
    EXPECT_EQ(job.plan.settings.buyer, "Kim");
    // Three content pages and the two legal pages, which are added because the request does not
    // say otherwise.
    EXPECT_EQ(job.info.pages, 5);
    EXPECT_EQ(job.info.output, (base / "book_ZOR_watermarked.pdf").string());

    // A PDF header with no objects behind it. It exists and is named .pdf, so planning accepts it
    // and the failure comes from process_pdf, which run_plan turns into the kind checked below.
    zor::testing::write_file(base / "empty.pdf", "%PDF-1.4\n%%EOF\n");
    request.source = "empty.pdf";
    try {
        run_job(request, MCP_POLICY);
        ADD_FAILURE() << "a file that is no PDF ran";
    } catch (const job_failure& e) {
        EXPECT_EQ(e.kind(), failure_kind::processing);
        // The wording is the engine's, so only its presence is checked.
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

}  // namespace
}  // namespace zor::engine
