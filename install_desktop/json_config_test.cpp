/*
 * Checks the merge at two levels: merge_mcp_text as a pure function from old bytes to new text and
 * backup flag, and merge_json_mcp on real files in a temporary home. The text cases fix member
 * order, indentation and which inputs count as broken. The file cases cover when a backup is made,
 * what it holds, and that no temporary file stays behind. The last test blocks the path to reach
 * the two failures that throw.
 */
#include "json_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install.h"
#include "install_test_support.h"
#include "test_support.h"

namespace zor::install {
namespace {

namespace fs = std::filesystem;

// Must stay above only_entry, which reads it: globals in one source file are initialized in the
// order they are defined.
const std::string entry_text = zor::install::testing::entry_file_lines("/opt/zor/studio");
// The result whenever nothing of the old file survives, whether it was missing, empty or broken.
const std::string only_entry = "{\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n";

TEST(json_config, merged_text) {
    struct test_case {
        const char* name;
        std::optional<std::string> old_bytes;
        std::string expected;
        bool backup_first;
    };
    // The flag depends on the whole file: a "mcpServers" of the wrong type inside a good object is
    // replaced without backup, while a document that is no object is flagged. An empty file is
    // flagged too, unlike a missing one. The two strings with a length hold NUL bytes: without the
    // 17, the text would end after the 8 bytes of {"a": 1} and pass as a good object. Expected
    // text has LF even for the CR LF input, since native line breaks are added only when
    // merge_json_mcp writes.
    const test_case cases[] = {
        {"no file", std::nullopt, only_entry, false},
        {"empty object", "{}", only_entry, false},
        {"other servers kept in order, entry last",
         R"({"mcpServers": {"zeta": {"command": "z"}, "alpha": {"url": "http://localhost:1/"}}})",
         "{\n  \"mcpServers\": {\n    \"zeta\": {\n      \"command\": \"z\"\n    },\n"
         "    \"alpha\": {\n      \"url\": \"http://localhost:1/\"\n    },\n" +
             entry_text + "\n  }\n}\n",
         false},
        {"entry keeps its place and gets the new value",
         R"({"mcpServers": {"a": {}, "zor-watermark": {"command": "/old", "args": []}, "b": []}})",
         "{\n  \"mcpServers\": {\n    \"a\": {},\n" + entry_text + ",\n    \"b\": []\n  }\n}\n", false},
        {"other members kept around mcpServers",
         R"({"theme": "dark", "mcpServers": {}, "globalShortcut": "Ctrl+Space", "n": [1, 0.5, true, null]})",
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n" + entry_text +
             "\n  },\n  \"globalShortcut\": \"Ctrl+Space\",\n  \"n\": [\n    1,\n    0.5,\n    true,\n    null\n  ]\n}\n",
         false},
        {"mcpServers added at the end", R"({"theme": "dark"})",
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n", false},
        {"characters outside ASCII written as themselves", R"({"name": "김\u00e9😀", "mcpServers": {}})",
         "{\n  \"name\": \"김é😀\",\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n", false},
        {"CR LF file", "{\r\n  \"a\": 1\r\n}\r\n",
         "{\n  \"a\": 1,\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n", false},
        {"mcpServers as an array replaced without backup", R"({"mcpServers": [{"command": "x"}]})", only_entry,
         false},
        {"mcpServers as a string replaced without backup", R"({"mcpServers": "none", "x": 1})",
         "{\n  \"mcpServers\": {\n" + entry_text + "\n  },\n  \"x\": 1\n}\n", false},
        {"top-level array", R"([{"mcpServers": {}}])", only_entry, true},
        {"top-level string", R"("x")", only_entry, true},
        {"invalid JSON", R"({"mcpServers": {"a": 1,}})", only_entry, true},
        {"JSON with comments", "{\n  // mine\n  \"mcpServers\": {}\n}", only_entry, true},
        {"empty file", "", only_entry, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", only_entry, true},
        {"not UTF-8 (Latin-1)", "{\"name\": \"caf\xe9\"}", only_entry, true},
        {"not UTF-8 (UTF-16)", std::string("\xFF\xFE{\0}\0", 6), only_entry, true},
        {"bytes after a NUL byte", std::string("{\"a\": 1}\0{\"b\": 2}", 17), only_entry, true},
        {"nested a million levels deep", "{\"a\": " + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
         only_entry, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json_merge merged = merge_mcp_text(c.old_bytes, mcp_entry_exe("/opt/zor/studio"));
        EXPECT_EQ(merged.text, c.expected);
        EXPECT_EQ(merged.backup_first, c.backup_first);
    }
}

TEST(json_config, executable_path_escaped_as_json_requires) {
    // The path holds one backslash and a quoted q. JSON doubles the backslash and puts one before
    // each quote, and the C++ literal below escapes all of these once more.
    const json_merge merged = merge_mcp_text(std::nullopt, mcp_entry_exe("/opt/back\\slash/\"q\"/studio"));
    EXPECT_NE(merged.text.find("\"command\": \"/opt/back\\\\slash/\\\"q\\\"/studio\",\n"), std::string::npos)
        << merged.text;
}

TEST(json_config, file_merge_and_backup) {
    struct test_case {
        const char* name;
        std::optional<std::string> old_bytes;   // nullopt: no file, and no folder either
        std::optional<std::string> old_backup;  // an earlier backup, replaced when a new one is made
        bool backup_made;
    };
    // In the second case "mcpServers" is an array inside a valid object, so it is replaced without
    // touching the earlier backup.
    const test_case cases[] = {
        {"missing folder created", std::nullopt, std::nullopt, false},
        {"good file: no backup, earlier backup left alone", R"({"mcpServers": []})", "earlier", false},
        {"broken file backed up", "[1, 2]", std::nullopt, true},
        {"older backup replaced", "{oops", "earlier", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::temp_dir home;
        const fs::path file = home / ".cursor" / "mcp.json";
        const fs::path backup = home / ".cursor" / "mcp.json.bak";
        // Creates the folder that the backup below also needs, so a case with an old backup must
        // have old bytes as well.
        if (c.old_bytes) {
            fs::create_directories(file.parent_path());
            zor::testing::write_file(file, *c.old_bytes);
        }
        if (c.old_backup) zor::testing::write_file(backup, *c.old_backup);
        merge_json_mcp(file, mcp_entry_exe("/opt/zor/studio"));
        // No old file here has a member worth keeping, so all cases end in the same text. The
        // comparison relies on LF being the native line break.
        EXPECT_EQ(zor::testing::read_file(file), only_entry);
        if (c.backup_made) {
            // The backup holds the bytes from before the merge, so it must be taken before the
            // file is replaced.
            EXPECT_EQ(zor::testing::read_file(backup), *c.old_bytes);
        } else if (c.old_backup) {
            EXPECT_EQ(zor::testing::read_file(backup), *c.old_backup);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
        // Both the new file and the backup are first written under temporary names in this folder;
        // the renames must have used them up.
        for (const auto& left : fs::directory_iterator(file.parent_path()))
            EXPECT_TRUE(left.path() == file || left.path() == backup) << "left behind: " << left.path();
    }
}

TEST(json_config, failures_end_the_merge) {
    struct test_case {
        const char* name;
        const char* in_the_way;  // relative to home: a folder or file that blocks the merge
        bool folder;
        const char* message;     // followed by a path
        const char* message_path;
    };
    // A folder named mcp.json exists but cannot be read, so the merge turns to the backup, which
    // refuses folders. A plain file named .cursor makes mcp.json look absent, so no backup is
    // tried and creating the folder fails.
    const test_case cases[] = {
        {"file that cannot be read cannot be backed up", ".cursor/mcp.json", true, "백업을 만들 수 없습니다: ",
         ".cursor/mcp.json.bak"},
        {"folder that cannot be created", ".cursor", false, "폴더를 만들 수 없습니다: ", ".cursor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zor::testing::temp_dir home;
        const fs::path blocker = home / c.in_the_way;
        // For the ".cursor" case the parent is the home folder itself, and nothing needs creating.
        fs::create_directories(blocker.parent_path());
        if (c.folder) fs::create_directory(blocker);
        else zor::testing::write_file(blocker, "not a folder");
        try {
            merge_json_mcp(home / ".cursor" / "mcp.json", mcp_entry_exe("/opt/zor/studio"));
            ADD_FAILURE() << "no failure";
        } catch (const install_error& e) {
            // Only the start is compared, because the message goes on with the system's own error
            // text in parentheses.
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message + (home / c.message_path).string()))
                << e.what();
        }
    }
}

}  // namespace
}  // namespace zor::install
