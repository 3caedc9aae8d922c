/*
 * Runs in_user_terms over a table of messages, comparing the whole text so that the words around a
 * path are checked too. The paths are only strings here; no file has to exist.
 */
#include "user_words.h"

#include <gtest/gtest.h>

namespace zor::web {
namespace {

TEST(UserWords, StoredPathsBecomeTheNamesTheUserKnows) {
    const std::filesystem::path uploads = "/d/ZOR-Watermark-Data/uploads", outputs = "/d/ZOR-Watermark-Data/outputs";
    // Stored with an underscore where the client's name has a space, so a result made by merely
    // stripping the job prefix would fail the first two cases.
    const std::filesystem::path upload = uploads / "fd03390951ac_text_renamed.pdf";
    // The doubly pending case needs two rounds of peeling: the outer dot and
    // ".00000000ffffffff.tmp" go first, then the inner dot and ".5dd2c8852ce23924.tmp", and last
    // the job prefix, leaving "R.pdf".
    struct Case {
        const char* name;
        std::string message, shown;
    } cases[] = {
        {"the upload, by the client's own name",
         "PDF를 열 수 없습니다: /d/ZOR-Watermark-Data/uploads/fd03390951ac_text_renamed.pdf (손상)",
         "PDF를 열 수 없습니다: text renamed.pdf (손상)"},
        {"the upload at the end", "암호로 보호된 PDF는 처리할 수 없습니다: /d/ZOR-Watermark-Data/uploads/fd03390951ac_text_renamed.pdf",
         "암호로 보호된 PDF는 처리할 수 없습니다: text renamed.pdf"},
        {"another upload: its stored name without the job",
         "PDF를 열 수 없습니다: /d/ZOR-Watermark-Data/uploads/0123456789ab_책.pdf (x)", "PDF를 열 수 없습니다: 책.pdf (x)"},
        {"an output's pending name", "출력 파일을 쓸 수 없습니다: /d/ZOR-Watermark-Data/outputs/.0123456789ab_R_ZOR_watermarked.pdf.5dd2c8852ce23924.tmp (No space left on device)",
         "출력 파일을 쓸 수 없습니다: R_ZOR_watermarked.pdf (No space left on device)"},
        {"the engine's temporary beside a pending name",
         "출력 파일을 쓸 수 없습니다: /d/ZOR-Watermark-Data/outputs/..0123456789ab_R.pdf.5dd2c8852ce23924.tmp.00000000ffffffff.tmp (x)",
         "출력 파일을 쓸 수 없습니다: R.pdf (x)"},
        {"a name the studio did not make is kept", "출력 파일을 쓸 수 없습니다: /d/ZOR-Watermark-Data/outputs/plain.pdf",
         "출력 파일을 쓸 수 없습니다: plain.pdf"},
        {"other paths stay", "발급 기록 파일이 없습니다: /d/ZOR-Watermark-Data/ledger.sqlite3",
         "발급 기록 파일이 없습니다: /d/ZOR-Watermark-Data/ledger.sqlite3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same upload is passed for each case, so the cases about other files also show that
        // its name isn't put in their place.
        EXPECT_EQ(in_user_terms(c.message, uploads, outputs, upload, "text renamed.pdf"), c.shown);
    }
}

}  // namespace
}  // namespace zor::web
