#include "issue_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "file_hash.h"
#include "identify.h"
#include "ledger_access.h"
#include "source_check.h"
#include "test_support.h"

namespace zor::issuing {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;

engine::job_request request_for(const fs::path& src, const fs::path& dst) {
    engine::job_request r;
    r.source = src.string();
    r.output = dst.string();
    r.buyer = "김민지";
    r.order = "ORD-7";
    return r;
}

// Counts entries of whatever kind, hidden ones included, so a leftover temporary file raises the
// number.
std::size_t files_in(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The row holds what identify and the ledger's views need, and the copy reaches its destination
// only with its row: a ledger that refuses the row leaves neither the copy nor a temporary file.
TEST(IssueTracedCopy, RecordsTheCopyBeforeItIsInPlaceAndLeavesNothingWhenTheRowFails) {
    temp_dir dir;
    const fs::path src = dir / "book.pdf";
    zor::testing::write_file(src, zor::testing::make_text_book(3));
    const std::string source_digest = ledger::sha256_file(src);
    auto book = ledger::issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    const issued_copy copy = issue_traced_copy(book, request_for(src, dir / "out" / "copy.pdf"), engine::CLI_POLICY);
    ASSERT_TRUE(fs::is_regular_file(dir / "out" / "copy.pdf"));
    EXPECT_EQ(files_in(dir / "out"), 1u);
    EXPECT_EQ(copy.job.info.output, (dir / "out" / "copy.pdf").string());
    const auto row = book.find(copy.record->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source_name, "book.pdf");
    EXPECT_EQ(row->source_sha256, source_digest);
    EXPECT_EQ(row->output_name, "copy.pdf");
    EXPECT_EQ(row->output_sha256, ledger::sha256_file(dir / "out" / "copy.pdf"));
    EXPECT_EQ(row->buyer, "김민지");
    EXPECT_EQ(row->order, "ORD-7");
    EXPECT_EQ(*row->master_info, *copy.job.info.trace_master);
    const auto settings = nlohmann::json::parse(row->settings_json);
    EXPECT_EQ(settings["front_end"], "cli");
    EXPECT_EQ(settings["content_pages"], 3);
    EXPECT_EQ(settings["add_legal"], true);
    EXPECT_EQ(settings["no_print"], false);
    EXPECT_EQ(settings["permissions"], nullptr);

    // A restricted copy's row keeps what was asked and the flags the copy carries.
    auto restricted = request_for(src, dir / "out" / "restricted.pdf");
    restricted.no_copy = true;
    const auto kept = nlohmann::json::parse(issue_traced_copy(book, restricted, engine::CLI_POLICY).record->settings_json);
    EXPECT_EQ(kept["no_print"], false);
    EXPECT_EQ(kept["no_copy"], true);
    EXPECT_EQ(kept["permissions"], -4 & ~16);

    // The copy written over its own source: the row keeps the source's digest from before.
    const fs::path again = dir / "again.pdf";
    fs::copy_file(src, again);
    const issued_copy over = issue_traced_copy(book, request_for(again, again), engine::CLI_POLICY, {"원본.pdf", "stored.pdf"});
    EXPECT_EQ(book.find(over.record->id)->source_sha256, source_digest);
    EXPECT_EQ(book.find(over.record->id)->source_name, "원본.pdf");
    EXPECT_EQ(book.find(over.record->id)->output_name, "stored.pdf");

    auto read_only = ledger::issuance_ledger::open_for_reading(dir / "ledger.sqlite3");
    fs::create_directory(dir / "refused");
    EXPECT_THROW(issue_traced_copy(read_only, request_for(src, dir / "refused" / "copy.pdf"), engine::CLI_POLICY),
                 ledger::ledger_failure);
    EXPECT_EQ(files_in(dir / "refused"), 0u);
    EXPECT_EQ(book.copy_count(), 3u);
}

// The door decides traced or plain from the ledger alone: with one, the copy is traced and has its
// row; without one, it is a plain copy and no ledger is made. Either way a copy the ledger issued
// is never a source.
TEST(IssueCopy, ALedgerMakesATracedCopyAndNoLedgerAPlainOne) {
    temp_dir dir;
    const fs::path src = dir / "book.pdf";
    zor::testing::write_file(src, zor::testing::make_text_book(2));
    const fs::path ledger = dir / "ledger.sqlite3";
    struct Case {
        const char* name;
        std::optional<ledger_location> ledger;
        bool traced;
    } cases[] = {{"plain", std::nullopt, false}, {"traced", ledger, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (std::string(c.name) + ".pdf");
        const issued_copy copy = issue_copy(request_for(src, out), engine::WEB_POLICY, c.ledger, {"원본.pdf", "stored.pdf"});
        ASSERT_TRUE(fs::is_regular_file(out));
        EXPECT_EQ(copy.job.front_end, "web");
        EXPECT_EQ(copy.record.has_value(), c.traced);
        EXPECT_EQ(copy.job.info.trace_master == nullptr, !c.traced);
        EXPECT_EQ(fs::exists(ledger), c.traced) << "a plain copy makes no ledger";
        if (!c.traced) continue;
        auto book = open_for_reading(ledger);
        ASSERT_TRUE(book.find(copy.record->id));
        EXPECT_EQ(book.find(copy.record->id)->source_name, "원본.pdf");
        EXPECT_EQ(book.find(copy.record->id)->output_name, "stored.pdf");
    }
    // The traced copy as a source: refused with the ledger, and nothing is made; without the
    // ledger the file alone says it is a studio copy, which is made with the warning.
    EXPECT_THROW(issue_copy(request_for(dir / "traced.pdf", dir / "again.pdf"), engine::WEB_POLICY, ledger),
                 issued_copy_source);
    EXPECT_FALSE(fs::exists(dir / "again.pdf"));
    EXPECT_TRUE(issue_copy(request_for(dir / "traced.pdf", dir / "again.pdf"), engine::WEB_POLICY, std::nullopt)
                    .studio_copy_source);
}

engine::buyer_row row_of(std::size_t n, std::string buyer, std::string order) {
    engine::buyer_row r;
    r.row = n;
    r.buyer = std::move(buyer);
    r.order = std::move(order);
    return r;
}

// A batch's ledger is opened only when it is issued: one made after the batch was prepared gets
// every copy's row, with the source's digest; one that cannot be opened fails every copy with
// its message and leaves no file; without a ledger the copies are plain.
TEST(IssueBatch, EveryCopyIsIssuedIntoTheLedgerItWasPreparedFor) {
    temp_dir dir;
    const fs::path src = dir / "book.pdf";
    zor::testing::write_file(src, zor::testing::make_text_book(2));
    fs::create_directory(dir / "a folder");
    struct Case {
        const char* name;
        std::optional<ledger_location> ledger;
        std::size_t made;
        bool rows;
    } cases[] = {{"no ledger", std::nullopt, 2, false},
                 {"a ledger made when issued", dir / "ledger.sqlite3", 2, true},
                 {"a folder where the ledger should be", dir / "a folder", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::batch_request request;
        request.common.source = src.string();
        request.output_dir = (dir / c.name).string();
        request.rows = {row_of(2, "Kim", "A-1"), row_of(3, "Lee", "A-2")};
        const batch_issue batch = prepare_batch(request, engine::CLI_POLICY, c.ledger, "원본.pdf");
        EXPECT_FALSE(batch.checked_against_ledger);
        std::size_t made = 0;
        for (const engine::copy_outcome& o : issue_batch(batch)) {
            made += o.info.has_value();
            EXPECT_EQ(o.info.has_value(), o.error.empty()) << o.error;
            if (!o.info) {
                EXPECT_NE(o.error.find("a folder"), std::string::npos) << o.error;
            }
        }
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(fs::exists(dir / c.name) ? files_in(dir / c.name) : 0u, c.made);
        if (!c.rows) continue;
        auto book = open_for_reading(*c.ledger);
        EXPECT_EQ(book.copy_count(), 2u);
        for (const auto& row : book.search("", 10)) {
            EXPECT_EQ(row.source_name, "원본.pdf");
            EXPECT_EQ(row.source_sha256, ledger::sha256_file(src));
        }
    }
}

// identify checks its suspect before it opens the ledger, so that a missing suspect is reported as
// such whatever the ledger.
TEST(Identify, AMissingSuspectIsToldBeforeTheLedger) {
    temp_dir dir;
    zor::testing::write_file(dir / "leaked.pdf", zor::testing::make_pdf(1));
    try {
        identify(ledger_location(dir / "none.sqlite3"), dir / "missing.pdf");
        ADD_FAILURE() << "a missing suspect was read";
    } catch (const engine::job_failure& e) {
        EXPECT_EQ(e.kind(), engine::failure_kind::source_missing);
        EXPECT_EQ(e.source(), dir / "missing.pdf");
        EXPECT_EQ(std::string(e.what()), "입력 파일 없음: " + (dir / "missing.pdf").string());
    }
    try {
        identify(ledger_location(dir / "none.sqlite3"), dir / "leaked.pdf");
        ADD_FAILURE() << "a missing ledger was read";
    } catch (const ledger::ledger_failure& e) {
        EXPECT_EQ(e.kind(), ledger::failure_kind::missing);
    }
}

}  // namespace
}  // namespace zor::issuing
