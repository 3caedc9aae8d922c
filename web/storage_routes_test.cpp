// The data folder as the page shows it, and the clean-up of old files the seller asks for.
#include "storage_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "serving_test_support.h"
#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::make_pdf;
using zor::testing::write_file;

// The data folder as the page shows it, and the clean-up the seller asks for: old uploads and
// outputs go, the ledger keeps its rows and says the file is gone, nothing else is touched.
TEST(Storage, OldUploadsAndOutputsAreRemovedOnlyWhenAskedAndTheLedgerKeepsItsRows) {
    studio s;
    auto c = s.client();
    auto r = c.Post("/api/watermark", form_with_file("old.pdf", make_pdf(1), {{"buyer", "Kim"}}));
    ASSERT_TRUE(r && r->status == 200);
    const std::string old_download = body_json(r)["download"];
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
    for (const fs::path& folder : {s.uploads(), s.outputs()})
        for (const auto& e : fs::directory_iterator(folder)) fs::last_write_time(e.path(), long_ago);
    write_file(s.uploads() / ".0123456789ab.part", "a killed upload");
    fs::last_write_time(s.uploads() / ".0123456789ab.part", long_ago);
    r = c.Post("/api/watermark", form_with_file("new.pdf", make_pdf(1), {{"buyer", "Lee"}}));
    ASSERT_TRUE(r && r->status == 200);

    json storage = body_json(c.Get("/api/storage"));
    EXPECT_EQ(storage["data"], (s.dir.path() / "data").string());
    EXPECT_EQ(storage["uploads"]["files"], 3);
    EXPECT_EQ(storage["outputs"]["files"], 2);
    EXPECT_GT(storage["outputs"]["bytes"].get<std::uintmax_t>(), 0u);

    const auto cleanup = [&](const std::string& body) { return c.Post("/api/storage/cleanup", body, "application/json"); };
    r = cleanup(R"({"older_than_days": 30})");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    EXPECT_EQ(body_json(r)["removed"]["files"], 0);
    r = cleanup(R"({"older_than_days": 7})");
    ASSERT_TRUE(r && r->status == 200);
    const json after = body_json(r);
    EXPECT_EQ(after["removed"]["files"], 2);
    EXPECT_EQ(after["uploads"]["files"], 2);  // the new upload and the studio's own temporary file
    EXPECT_EQ(after["outputs"]["files"], 1);
    EXPECT_TRUE(fs::exists(s.uploads() / ".0123456789ab.part"));
    EXPECT_TRUE(fs::exists(s.dir.path() / "data" / "ledger.sqlite3"));
    const json copies = body_json(c.Get("/api/ledger"))["copies"];
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]["buyer"], "Lee");
    EXPECT_NE(copies[0]["download"], nullptr);
    EXPECT_EQ(copies[1]["buyer"], "Kim");
    EXPECT_EQ(copies[1]["download"], nullptr);
    EXPECT_EQ(c.Get(old_download)->status, 404);

    for (const char* bad : {"", "7", R"({"older_than_days": 0})", R"({"older_than_days": "7"})", R"({"older_than_days": 1.5})",
                            R"({"days": 7})"}) {
        SCOPED_TRACE(bad);
        r = cleanup(bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422);
        EXPECT_EQ(body_json(r)["detail"], "입력 값이 올바르지 않습니다: older_than_days");
    }
}

}  // namespace
}  // namespace zor::web
