#include "batch_archive.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace zor::web {
namespace {

namespace fs = std::filesystem;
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

// The whole archive of the members, as a client receives it piece by piece.
std::string streamed(std::vector<archive_member> members, std::size_t* pieces = nullptr) {
    archive_stream stream(std::move(members));
    std::string out;
    std::size_t n = 0;
    while (!stream.done()) {
        EXPECT_TRUE(stream.next([&](std::string_view piece) {
            EXPECT_LE(piece.size(), 80u * 1024);
            out += piece;
            ++n;
            return true;
        }));
    }
    if (pieces) *pieces = n;
    return out;
}

TEST(BatchArchive, StoresEachCopyUnderItsUtf8NameWhileItIsSent) {
    temp_dir dir;
    const std::string a = pdf_like(300000, 'a'), b = pdf_like(1000, 'b'), empty;
    write_file(dir / "a.pdf", a);
    write_file(dir / "b.pdf", b);
    write_file(dir / "c.pdf", empty);
    std::size_t pieces = 0;
    write_file(dir / "batch.zip", streamed({{dir / "a.pdf", "강의_A-1_watermarked.pdf"},
                                            {dir / "b.pdf", "course_B-2_watermarked.pdf"},
                                            {dir / "c.pdf", "empty.pdf"}},
                                           &pieces));
    // Sent in pieces, never built whole first.
    EXPECT_GT(pieces, 4u);

    nlohmann::json z = read_with_python(dir / "batch.zip");
    ASSERT_TRUE(z.is_object());
    EXPECT_TRUE(z["bad"].is_null());
    ASSERT_EQ(z["members"].size(), 3u);
    EXPECT_EQ(z["members"][0]["name"], "강의_A-1_watermarked.pdf");
    EXPECT_EQ(z["members"][0]["utf8"], true);
    EXPECT_EQ(z["members"][0]["bytes"], hex(a));
    EXPECT_EQ(z["members"][1]["name"], "course_B-2_watermarked.pdf");
    EXPECT_EQ(z["members"][1]["bytes"], hex(b));
    EXPECT_EQ(z["members"][2]["bytes"], "");
    for (const auto& m : z["members"]) EXPECT_EQ(m["stored"], true) << m["name"];
    // Info-ZIP's unzip, a second reader, tests every member's checksum.
    auto unzip = zor::testing::run({"unzip", "-t", (dir / "batch.zip").string()});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf", "b.pdf", "c.pdf", "batch.zip"}));
}

TEST(BatchArchive, ACopyRemovedBeforeItsTurnEndsTheArchiveWithItsName) {
    temp_dir dir;
    write_file(dir / "a.pdf", pdf_like(200000, 'a'));
    write_file(dir / "b.pdf", pdf_like(1000, 'b'));
    archive_stream stream({{dir / "a.pdf", "a.pdf"}, {dir / "b.pdf", "b.pdf"}});
    ASSERT_TRUE(stream.next([](std::string_view) { return true; }));
    fs::remove(dir / "b.pdf");
    try {
        while (!stream.done()) stream.next([](std::string_view) { return true; });
        ADD_FAILURE() << "the archive was finished";
    } catch (const archive_error& e) {
        EXPECT_EQ(std::string(e.what()), "ZIP 파일을 만들 수 없습니다 (b.pdf: 사본 파일이 없습니다)");
    }
    // A client that goes away stops the archive where it is.
    archive_stream other({{dir / "a.pdf", "a.pdf"}});
    EXPECT_FALSE(other.next([](std::string_view) { return false; }));
}

}  // namespace
}  // namespace zor::web
