#include "issue_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "file_hash.h"
#include "identify.h"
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
    const auto row = book.find(copy.record.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source_name, "book.pdf");
    EXPECT_EQ(row->source_sha256, source_digest);
    EXPECT_EQ(row->output_name, "copy.pdf");
    EXPECT_EQ(row->output_sha256, ledger::sha256_file(dir / "out" / "copy.pdf"));
    EXPECT_EQ(row->buyer, "김민지");
    EXPECT_EQ(row->order, "ORD-7");
    EXPECT_EQ(*row->master_info, copy.job.info.trace_master);
    const auto settings = nlohmann::json::parse(row->settings_json);
    EXPECT_EQ(settings["front_end"], "cli");
    EXPECT_EQ(settings["content_pages"], 3);
    EXPECT_EQ(settings["add_legal"], true);
    EXPECT_EQ(settings["no_print"], false);
    EXPECT_EQ(settings["permissions"], nullptr);

    // A restricted copy's row keeps what was asked and the flags the copy carries.
    auto restricted = request_for(src, dir / "out" / "restricted.pdf");
    restricted.no_copy = true;
    const auto kept = nlohmann::json::parse(issue_traced_copy(book, restricted, engine::CLI_POLICY).record.settings_json);
    EXPECT_EQ(kept["no_print"], false);
    EXPECT_EQ(kept["no_copy"], true);
    EXPECT_EQ(kept["permissions"], -4 & ~16);

    // The copy written over its own source: the row keeps the source's digest from before.
    const fs::path again = dir / "again.pdf";
    fs::copy_file(src, again);
    const issued_copy over = issue_traced_copy(book, request_for(again, again), engine::CLI_POLICY, {"원본.pdf", "stored.pdf"});
    EXPECT_EQ(book.find(over.record.id)->source_sha256, source_digest);
    EXPECT_EQ(book.find(over.record.id)->source_name, "원본.pdf");
    EXPECT_EQ(book.find(over.record.id)->output_name, "stored.pdf");

    auto read_only = ledger::issuance_ledger::open_for_reading(dir / "ledger.sqlite3");
    fs::create_directory(dir / "refused");
    EXPECT_THROW(issue_traced_copy(read_only, request_for(src, dir / "refused" / "copy.pdf"), engine::CLI_POLICY),
                 ledger::ledger_failure);
    EXPECT_EQ(files_in(dir / "refused"), 0u);
    EXPECT_EQ(book.copy_count(), 3u);
}

}  // namespace
}  // namespace zor::issuing
