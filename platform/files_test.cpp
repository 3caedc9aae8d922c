// Opening files for reading, and reading them at offsets from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zor::platform;

TEST(Files, ReadsAtOffsetsFromSeveralThreadsWithoutMovingTheFirstStream) {
    zor::testing::temp_dir dir;
    std::string bytes;
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7919u % 251);
    zor::testing::write_file(dir / "book.pdf", bytes);
    opened_file opened = open_for_reading(dir / "book.pdf");
    char head[10] = {};
    ASSERT_EQ(std::fread(head, 1, sizeof head, opened.stream.get()), sizeof head);
    unique_file at = reopen_for_reading_at(opened.stream.get());
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 random(t);
            char buf[5000];
            for (int k = 0; k < 200; ++k) {
                const size_t offset = random() % bytes.size();
                const size_t n = read_at(at.get(), offset, buf, sizeof buf);
                if (n != std::min(sizeof buf, bytes.size() - offset) || bytes.compare(offset, n, buf, n) != 0) ++wrong[t];
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    char buf[4] = {};
    EXPECT_EQ(read_at(at.get(), bytes.size() - 2, buf, sizeof buf), 2u) << "fewer bytes at the end of the file";
    EXPECT_EQ(read_at(at.get(), bytes.size() + 10, buf, sizeof buf), 0u);
    char next[10] = {};
    ASSERT_EQ(std::fread(next, 1, sizeof next, opened.stream.get()), sizeof next);
    EXPECT_EQ(std::string(next, sizeof next), bytes.substr(sizeof head, sizeof next)) << "the first stream reads on";
}

TEST(Files, OpenForReadingTellsWhatWasOpened) {
    zor::testing::temp_dir dir;
    zor::testing::write_file(dir / "book.pdf", "%PDF-1.4 bytes");
    fs::create_directory(dir / "folder.pdf");
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    fs::create_symlink(dir / "book.pdf", dir / "link.pdf");
    struct {
        const char* name;
        file_kind kind;
    } cases[] = {{"book.pdf", file_kind::regular}, {"link.pdf", file_kind::regular},
                 {"folder.pdf", file_kind::directory}, {"pipe.pdf", file_kind::other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened_file opened = open_for_reading(dir / c.name);
        EXPECT_EQ(opened.kind, c.kind);
        EXPECT_EQ(opened.stream != nullptr, c.kind == file_kind::regular);
        if (opened.stream) {
            char buf[32] = {};
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, opened.stream.get()), 14u);
            EXPECT_STREQ(buf, "%PDF-1.4 bytes");
        }
    }
    try {
        open_for_reading(dir / "missing.pdf");
        ADD_FAILURE() << "a missing file was opened";
    } catch (const platform_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (dir / "missing.pdf").string() + ": No such file or directory");
    }
}
