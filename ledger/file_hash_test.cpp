/*
 * Checks file and memory digests against the sha256sum program, the error for paths that cannot be
 * read, and the accepted form of digest text. The tests that touch files work in a temporary
 * directory, and the first needs sha256sum to be runnable.
 */
#include "file_hash.h"

#include <gtest/gtest.h>

#include "ledger_failure.h"
#include "test_support.h"

namespace zor::ledger {
namespace {

namespace fs = std::filesystem;

TEST(FileHash, DigestsAgreeWithSha256sum) {
    zor::testing::temp_dir dir;
    // Empty, one byte, and more than two read buffers with a partial last one.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 65536 + 17}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The bytes vary with position, so a piece skipped or hashed out of order would show;
        // index 1 gives 7919 >> 3 = 989, stored as its low byte, 221.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        const fs::path file = dir / ("강의 " + std::to_string(size) + ".pdf");
        zor::testing::write_file(file, bytes);
        const auto r = zor::testing::run({"sha256sum", file.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The tool prints the digest first and the file name after it.
        const std::string expected = r.out.substr(0, 64);
        EXPECT_EQ(sha256_file(file), expected);
        EXPECT_EQ(sha256_hex(bytes), expected);
        EXPECT_TRUE(is_sha256_hex(expected));
    }
}

TEST(FileHash, UnreadableFilesAreNamed) {
    zor::testing::temp_dir dir;
    struct case_t {
        fs::path path;
        std::string reason;
    };
    const case_t cases[] = {
        {dir / "missing.pdf", "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            sha256_file(c.path);
            // Reached only if nothing was thrown; it records a failure without ending the test, so
            // the next path is still tried.
            ADD_FAILURE() << "read";
        } catch (const ledger_failure& e) {
            EXPECT_EQ(e.kind(), failure_kind::unreadable);
            EXPECT_EQ(std::string(e.what()), "파일을 읽을 수 없습니다: " + c.path.string() + " (" + c.reason + ")");
        }
    }
}

TEST(FileHash, OnlyLowercaseHexOfSixtyFourDigitsIsADigest) {
    const std::string good(64, 'a');
    EXPECT_TRUE(is_sha256_hex(good));
    EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // One digit short, one too long, uppercase, a letter past f, and empty.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                   std::string(64, 'g'), std::string()})
        EXPECT_FALSE(is_sha256_hex(bad)) << bad;
}

}  // namespace
}  // namespace zor::ledger
