/*
 * Checks write_batch_archive from the outside: Python's zipfile, an independent reader, judges the
 * content of a written archive, and directory listings show what success and failure leave on
 * disk. Each test builds its inputs in its own temp_dir, mostly with pdf_like. The success test
 * needs a python3 that can be started. The full disk test makes its call in a forked child, so
 * that the lowered file size limit never reaches the test process.
 */
#include "batch_archive.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
using zor::testing::read_file;
using zor::testing::temp_dir;
using zor::testing::write_file;

// The archive as Python's zipfile reads it: for each member its name, compression method, UTF-8
// flag and bytes (hex), and the name of the first member whose CRC does not match, if any.
nlohmann::json read_with_python(const fs::path& archive) {
    const char* script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "members = [{'name': i.filename, 'stored': i.compress_type == zipfile.ZIP_STORED,\n"
        "            'utf8': bool(i.flag_bits & 0x800), 'bytes': z.read(i).hex()} for i in z.infolist()]\n"
        "print(json.dumps({'members': members, 'bad': z.testzip()}))\n";
    auto r = zor::testing::run({"python3", "-c", script, archive.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions off, output that is not JSON gives a discarded value, which the caller's
    // is_object check turns into a test failure.
    return nlohmann::json::parse(r.out, nullptr, false);
}

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a negative char would index before the table; 0xEA
    // gives "ea".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes that a compressor would shrink a lot, so a member that was recompressed shows.
std::string pdf_like(std::size_t size, char fill) {
    std::string s = "%PDF-1.7\n";
    // The size counts the 9 header bytes, so 1000 gives 991 fill bytes; a size below 9 would cut
    // the header.
    s.resize(size, fill);
    return s;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(BatchArchive, StoresEachCopyUnderItsUtf8Name) {
    temp_dir dir;
    const std::string a = pdf_like(300000, 'a'), b = pdf_like(1000, 'b');
    write_file(dir / "a.pdf", a);
    write_file(dir / "b.pdf", b);
    // An archive of an earlier run is replaced whole.
    write_file(dir / "batch.zip", "not an archive");
    write_batch_archive(dir / "batch.zip", {{dir / "a.pdf", "강의_A-1_watermarked.pdf"},
                                             {dir / "b.pdf", "course_B-2_watermarked.pdf"}});

    nlohmann::json z = read_with_python(dir / "batch.zip");
    ASSERT_TRUE(z.is_object());
    EXPECT_TRUE(z["bad"].is_null());
    ASSERT_EQ(z["members"].size(), 2u);
    EXPECT_EQ(z["members"][0]["name"], "강의_A-1_watermarked.pdf");
    // Only this name has characters outside ASCII, so only here does the flag decide how a reader
    // decodes the name.
    EXPECT_EQ(z["members"][0]["utf8"], true);
    EXPECT_EQ(z["members"][0]["bytes"], hex(a));
    EXPECT_EQ(z["members"][1]["name"], "course_B-2_watermarked.pdf");
    EXPECT_EQ(z["members"][1]["bytes"], hex(b));
    for (const auto& m : z["members"]) EXPECT_EQ(m["stored"], true) << m["name"];
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf", "b.pdf", "batch.zip"}));
}

TEST(BatchArchive, AFailureLeavesTheOldArchiveAndNoTemporaryFile) {
    temp_dir dir;
    write_file(dir / "a.pdf", pdf_like(1000, 'a'));
    write_file(dir / "batch.zip", "the archive of an earlier run");
    struct Case {
        const char* name;
        std::vector<archive_member> members;
        std::string message;
    } cases[] = {
        {"a copy that is missing", {{dir / "a.pdf", "a.pdf"}, {dir / "gone.pdf", "gone.pdf"}},
         "ZIP 파일을 만들 수 없습니다: " + (dir / "batch.zip").string() + " (" + (dir / "gone.pdf").string() +
             ": 사본 파일이 없습니다)"},
        {"no copies", {}, "ZIP 파일을 만들 수 없습니다: " + (dir / "batch.zip").string() + " (담을 사본이 없습니다)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            write_batch_archive(dir / "batch.zip", c.members);
            // Reached only when the call returns normally, which is a failure in both cases.
            ADD_FAILURE() << "written";
        } catch (const archive_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(read_file(dir / "batch.zip"), "the archive of an earlier run");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf", "batch.zip"}));
    }
}

TEST(BatchArchive, AFullDiskLeavesNoArchive) {
    temp_dir dir;
    write_file(dir / "a.pdf", pdf_like(200000, 'a'));
    // A child whose files may not grow past 64 KB: its writes fail as on a full disk (EFBIG).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ would kill the child; ignored, it lets the write return an
        // error that can become an archive_error.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 65536 bytes, and the 200000 byte copy is stored uncompressed, so the
        // archive cannot fit.
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write_batch_archive(dir / "batch.zip", {{dir / "a.pdf", "a.pdf"}});
        } catch (const archive_error& e) {
            bool expected = std::string(e.what()).starts_with("ZIP 파일을 만들 수 없습니다: ");
            // _exit skips destructors and exit handlers, so the child neither unwinds the parent's
            // temp_dir nor carries on with the test run. Code 3 means the expected message, 4
            // another message and 0 that the archive was written.
            _exit(expected ? 3 : 4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf"}));
}

}  // namespace
}  // namespace zor::web
