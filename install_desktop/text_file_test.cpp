/*
 * Checks the text helpers on real files in temporary folders: line-break conversion, replacement
 * of a file in place, and backups. The file tests set up contents, permission bits or a link
 * first, make one call, then compare what is on disk. expect_only closes the successful cases by
 * looking for entries the call should not have left in the folder.
 */
#include "text_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "install.h"
#include "test_support.h"

namespace zor::install {
namespace {

namespace fs = std::filesystem;

// Each row gives an input, its LF form and the CR LF form made from that LF form. Going through LF
// first keeps "a\r\nb" from gaining a second CR. A CR with no LF after it is not a line break here
// and stays in both forms.
TEST(text_file, line_breaks) {
    struct test_case {
        const char* in;
        const char* lf;
        const char* crlf;
    };
    const test_case cases[] = {
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"a\nb", "a\nb", "a\r\nb"},
        {"mixed\r\nand\nlone\rcr", "mixed\nand\nlone\rcr", "mixed\r\nand\r\nlone\rcr"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(lf_line_breaks(c.in), c.lf);
        EXPECT_EQ(with_line_breaks(lf_line_breaks(c.in), "\r\n"), c.crlf);
    }
    // Holds where the platform's line break is LF; on Windows the function gives CR LF.
    EXPECT_EQ(native_line_break(), "\n");
}

// Fails for an entry whose name is not listed, which is how a leftover temporary file shows up. A
// listed name that is absent is not reported.
void expect_only(const fs::path& folder, std::initializer_list<fs::path> names) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        bool known = false;
        for (const auto& name : names) known = known || entry.path().filename() == name;
        EXPECT_TRUE(known) << "left behind: " << entry.path();
    }
}

TEST(text_file, replacing_keeps_permissions_and_links) {
    testing::temp_dir dir;
    const fs::path secret = dir / "config.toml";
    testing::write_file(secret, "token = \"x\"\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    write_replacing(secret, "token = \"y\"\n");
    EXPECT_EQ(testing::read_file(secret), "token = \"y\"\n");
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The real file sits in another folder than its link, so replacing the link itself would show
    // as a lost link and an unchanged "{}".
    const fs::path real = dir / "dotfiles" / "mcp.json";
    fs::create_directories(real.parent_path());
    testing::write_file(real, "{}");
    const fs::path link = dir / "mcp.json";
    fs::create_symlink(real, link);
    write_replacing(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_file(real), "new");

    // Both folders are checked, since a temporary file could be left beside the link or beside the
    // file it names.
    expect_only(dir.path(), {"config.toml", "dotfiles", "mcp.json"});
    expect_only(real.parent_path(), {"mcp.json"});
}

TEST(text_file, replacing_in_a_missing_folder_fails_cleanly) {
    testing::temp_dir dir;
    const fs::path target = dir / "missing" / "mcp.json";
    // Caught by hand rather than with EXPECT_THROW because the message, with the target's path in
    // it, is part of what is tested.
    try {
        write_replacing(target, "x");
        ADD_FAILURE() << "no failure";
    } catch (const install_error& e) {
        EXPECT_EQ(std::string(e.what()), "파일을 쓸 수 없습니다: " + target.string());
    }
}

TEST(text_file, backup_carries_contents_permissions_and_time) {
    struct test_case {
        const char* name;
        fs::perms permissions;
        bool older_backup;
    };
    const test_case cases[] = {
        {"private file", fs::perms::owner_read | fs::perms::owner_write, false},
        {"shared file replacing an older backup", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read,
         true},
        {"read-only file", fs::perms::owner_read, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::temp_dir dir;
        const fs::path file = dir / "config.toml";
        const fs::path backup = dir / "config.toml.bak-zor-wm";
        // The explicit length keeps the bytes from the NUL on: six before it, the NUL, "b" and the
        // literal's own terminator make 9. Built as a C string it would stop at 6.
        testing::write_file(file, std::string("a = 1\n\0b", 9));
        // 400 days back, so a backup stamped with the time of copying cannot pass.
        const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(file, stamp);
        // Comes after the write, which a read-only mode could refuse; changing the mode leaves the
        // modification time alone.
        fs::permissions(file, c.permissions, fs::perm_options::replace);
        if (c.older_backup) testing::write_file(backup, "older");
        backup_copy(file, backup);
        EXPECT_EQ(testing::read_file(backup), std::string("a = 1\n\0b", 9));
        EXPECT_EQ(fs::status(backup).permissions(), c.permissions);
        EXPECT_EQ(fs::last_write_time(backup), stamp);
        expect_only(dir.path(), {"config.toml", "config.toml.bak-zor-wm"});
    }
}

}  // namespace
}  // namespace zor::install
