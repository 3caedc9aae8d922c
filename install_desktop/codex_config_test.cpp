/*
 * Checks the text and file handling of the Codex registration against exact expected strings. The
 * text tests call codex_section and codex_config_text directly, while the file tests run
 * update_codex_config on a config.toml in a temporary folder and read the bytes back. Both compare
 * with the same two constants, the section to be appended and an earlier registration to be
 * removed. Generated text is also parsed with toml++, so a wrong expected string cannot hide a
 * result that is not TOML.
 */
#include "codex_config.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <string>

#include "install.h"
#include "test_support.h"
#include "text_file.h"

namespace zor::install {
namespace {

namespace fs = std::filesystem;

// Begins with a line break of its own: codex_config_text puts one more after the kept text, and
// the two together give the empty line before the header.
const std::string section =
    "\n"
    "[mcp_servers.zor-watermark]\n"
    "command = \"/opt/zor/studio\"\n"
    "args = [\"--mcp\"]\n"
    "\n"
    "[mcp_servers.zor-watermark.env]\n"
    "ZOR_WM_PORT = \"8765\"\n";

// Has no leading empty line, unlike section, so a case can put it at the very start of a text or
// directly after other lines. Its command differs from the new one, so a leftover is told apart
// from the fresh section.
const std::string old_registration =
    "[mcp_servers.zor-watermark]\n"
    "command = \"/old/place/studio\"\n"
    "args = [\"--mcp\"]\n"
    "\n"
    "[mcp_servers.zor-watermark.env]\n"
    "ZOR_WM_PORT = \"8765\"\n";

TEST(codex_config, section_text) {
    EXPECT_EQ(codex_section("/opt/zor/studio"), section);
}

// Each case goes through three checks: the exact text, a second run over the result, and a parse
// of it.
TEST(codex_config, new_text_for_old_text) {
    struct test_case {
        const char* name;
        std::string old_text;
        std::string kept;  // what comes before "\n" + section
    };
    // A cut takes the line break before the removed header and leaves the one before the next
    // table. With the registration at position 0 there is no break to take, so the text resumes at
    // the break before [mcp_servers.other] and kept starts with "\n". White space at the end is
    // trimmed before the section is added, so no kept value ends in a line break.
    const test_case cases[] = {
        {"no file yet: two empty lines before the header", "", ""},
        {"only white space", "  \n\n\t\n", ""},
        {"other settings get one empty line before the section", "model = \"o3\"\n\n\n", "model = \"o3\""},
        {"tables before and after the old registration kept",
         "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n" + old_registration +
             "\n[mcp_servers.other]\ncommand = \"other\"\n",
         "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n[mcp_servers.other]\ncommand = \"other\""},
        {"registration at the very start keeps the break before the next table",
         old_registration + "[mcp_servers.other]\ncommand = \"other\"\n",
         "\n[mcp_servers.other]\ncommand = \"other\""},
        {"registration appended twice: both removed", "a = 1\n\n" + old_registration + "\n" + old_registration,
         "a = 1"},
        {"environment table alone is removed too",
         "a = 1\n\n[mcp_servers.zor-watermark.env]\nZOR_WM_PORT = \"1\"\n\n[b]\nc = 2\n", "a = 1\n\n[b]\nc = 2"},
        {"header indented with blanks still counts",
         "a = 1\n  \t[mcp_servers.zor-watermark]\ncommand = \"/old\"\n[b]\nc = 2\n", "a = 1\n[b]\nc = 2"},
        {"an indented table header ends the removed block",
         "[mcp_servers.zor-watermark]\ncommand = \"/old\"\n  [tools]\nweb_search = true\n",
         "\n  [tools]\nweb_search = true"},
        {"an array of tables ends the removed block",
         "[mcp_servers.zor-watermark]\ncommand = \"/old\"\n[[hooks]]\nrun = \"x\"\n", "\n[[hooks]]\nrun = \"x\""},
        {"header text inside a comment is not a header",
         "# moved [mcp_servers.zor-watermark] to the end\n[b]\nc = 2\n",
         "# moved [mcp_servers.zor-watermark] to the end\n[b]\nc = 2"},
        {"header text inside a value is not a header", "note = \"[mcp_servers.zor-watermark]\"\n",
         "note = \"[mcp_servers.zor-watermark]\""},
        {"a server with a longer name is kept",
         "[mcp_servers.zor-watermark-beta]\ncommand = \"beta\"\n\n[mcp_servers.zor-watermark-beta.env]\nA = \"1\"\n",
         "[mcp_servers.zor-watermark-beta]\ncommand = \"beta\"\n\n[mcp_servers.zor-watermark-beta.env]\nA = \"1\""},
        {"comment lines inside the old registration go with it",
         "[mcp_servers.zor-watermark]\n# added by the studio\ncommand = \"/old\"\n", ""},
        {"header text at the start of a line inside a multi-line string is not a header",
         "note = \"\"\"\n[mcp_servers.zor-watermark]\ncommand = \"fake\"\n\"\"\"\nlit = '''\n[mcp_servers.zor-watermark.env]\n'''\n",
         "note = \"\"\"\n[mcp_servers.zor-watermark]\ncommand = \"fake\"\n\"\"\"\nlit = '''\n[mcp_servers.zor-watermark.env]\n'''"},
        {"a line beginning with [ inside a string or array does not end the removed table",
         "[mcp_servers.zor-watermark]\nnote = \"\"\"\n[not a table]\n\"\"\"\nargs = [\n  [\"--mcp\"],\n]\n[b]\nc = 2\n",
         "\n[b]\nc = 2"},
        {"header with quoted keys and blanks around the dots",
         "a = 1\n[ mcp_servers . \"zor-watermark\" ]\ncommand = \"/old\"\n['mcp_servers'.\"zor-watermark\".env] # c\nA = \"1\"\n",
         "a = 1"},
        {"registration as an array of tables", "[[mcp_servers.zor-watermark]]\ncommand = \"/old\"\n[b]\n", "\n[b]"},
        {"registration written with dotted keys or as an inline table",
         "mcp_servers.zor-watermark.command = \"/old\"\n[mcp_servers]\nother = { command = \"x\" }\n"
         "zor-watermark = { command = \"/old\", args = [\n  \"--mcp\",\n] }\n\"zor-watermark\".env.A = \"1\"\nlast = 1\n",
         "\n[mcp_servers]\nother = { command = \"x\" }\nlast = 1"},
        {"other tables under the registration kept, a table in the place of its command removed",
         "[mcp_servers.zor-watermark.tools]\nx = 1\n[mcp_servers.zor-watermark.command]\ny = 2\n",
         "[mcp_servers.zor-watermark.tools]\nx = 1"},
        {"byte-order mark before the old registration kept",
         "\xEF\xBB\xBF[mcp_servers.zor-watermark]\ncommand = \"/old\"\n[b]\n", "\xEF\xBB\xBF\n[b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal (nullopt) becomes a word that no case expects, so it shows up as a plain text
        // mismatch instead of an access to an empty optional.
        const std::string text = codex_config_text(c.old_text, "/opt/zor/studio").value_or("refused");
        EXPECT_EQ(text, c.kept + "\n" + section);
        // The second run has to cut out the section that the first one appended and trim the empty
        // line before it; otherwise the file would grow with each installation.
        EXPECT_EQ(codex_config_text(text, "/opt/zor/studio"), text) << "a second run changes the file";

        // Declared outside the try block because the lookups below need it. TOML forbids defining
        // a table twice, so a registration left behind beside the new one ends in the parse error.
        toml::table table;
        try {
            table = toml::parse(text);
        } catch (const toml::parse_error& e) {
            // FAIL returns from the test function, so the cases after this one do not run.
            FAIL() << e.what();
        }
        // A missing key or a value of another type gives an empty optional here, which compares
        // unequal to the expected string.
        EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["command"].value<std::string>(), "/opt/zor/studio");
        EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["args"][0].value<std::string>(), "--mcp");
        EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["args"].as_array()->size(), 1u);
        EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["env"]["ZOR_WM_PORT"].value<std::string>(), "8765");
    }
}

// Checks the escaping twice: against the literal text, and by parsing the section and getting the
// original path back.
TEST(codex_config, executable_path_escaped_for_a_basic_string) {
    struct test_case {
        const char* exe;
        const char* escaped;
    };
    // The C++ literals double the escapes once more. In the fourth case the path holds one
    // backslash and a quote; the backslash becomes two and the quote gains one, so the file has
    // three backslashes before the quote. Non-ASCII letters pass unchanged.
    const test_case cases[] = {
        {"/opt/zor/studio", "/opt/zor/studio"},
        {"/opt/back\\slash/studio", "/opt/back\\\\slash/studio"},
        {"/opt/\"quoted\"/studio", "/opt/\\\"quoted\\\"/studio"},
        {"/opt/a\\\"b/studio", "/opt/a\\\\\\\"b/studio"},
        {"/Users/김철수/studio", "/Users/김철수/studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(esc(c.exe), c.escaped);
        const auto table = toml::parse(codex_section(c.exe));
        EXPECT_EQ(table["mcp_servers"]["zor-watermark"]["command"].value<std::string>(), c.exe);
    }
}

TEST(codex_config, file_update) {
    // Converted as well, so that the old file in the CR LF case has no bare LF in it.
    const std::string crlf_registration = with_line_breaks(old_registration, "\r\n");
    struct test_case {
        const char* name;
        std::optional<std::string> old_bytes;  // nullopt: no config.toml
        std::string expected;
    };
    // In the CR LF case the cut leaves "a = 1\n", and the text resumes at the break before [b],
    // which makes one empty line between them. The byte-order mark is a literal of its own because
    // "a" is a hex digit and would otherwise be read as part of the \xBF escape.
    const test_case cases[] = {
        {"created without backup", std::nullopt, "\n" + section},
        {"CR LF read as line breaks", "a = 1\r\n\r\n" + crlf_registration + "[b]\r\nc = 2\r\n",
         "a = 1\n\n[b]\nc = 2\n" + section},
        {"byte-order mark kept", "\xEF\xBB\xBF" "a = 1\n", "\xEF\xBB\xBF" "a = 1\n" + section},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::temp_dir home;
        const fs::path config = home / "config.toml";
        if (c.old_bytes) testing::write_file(config, *c.old_bytes);
        update_codex_config(config, "/opt/zor/studio");
        EXPECT_EQ(testing::read_file(config), c.expected);
        const fs::path backup = home / "config.toml.bak-zor-wm";
        if (c.old_bytes) {
            // The backup must hold the bytes as they were, CR LF included, not the text converted
            // to LF for editing.
            EXPECT_EQ(testing::read_file(backup), *c.old_bytes);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
    }
}

// These failures all arise before update_codex_config reaches its backup step, so the old file
// must be unchanged and no backup may exist.
TEST(codex_config, file_that_cannot_be_used_ends_the_update) {
    struct test_case {
        const char* name;
        std::string bytes;
        bool as_folder;
        std::string message;  // after the path's folder
    };
    // The byte \xff occurs nowhere in UTF-8, and \xea\xb0 lacks the third byte of its sequence. In
    // the open array the bracket depth goes 1, 2 and back to 1 at the end of the text, so [b]
    // counts as part of the value and not as a header.
    const test_case cases[] = {
        {"not UTF-8", "a = \"\xff\"\n", false, "UTF-8 텍스트가 아닙니다: "},
        {"cut-off UTF-8 sequence", "a = \"\xea\xb0\"\n", false, "UTF-8 텍스트가 아닙니다: "},
        {"a folder in its place", "", true, "파일을 읽을 수 없습니다: "},
        {"mcp_servers written as an inline table", "mcp_servers = { other = { command = \"x\" } }\n", false,
         "TOML 파일을 고칠 수 없습니다: "},
        {"mcp_servers as an array of tables", "[[mcp_servers]]\nname = \"x\"\n", false,
         "TOML 파일을 고칠 수 없습니다: "},
        {"a multi-line string left open", "a = \"\"\"\n[mcp_servers.zor-watermark]\ncommand = \"/old\"\n", false,
         "TOML 파일을 고칠 수 없습니다: "},
        {"an array left open", "a = [\n[b]\n", false, "TOML 파일을 고칠 수 없습니다: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::temp_dir home;
        const fs::path config = home / "config.toml";
        if (c.as_folder) fs::create_directory(config);
        else testing::write_file(config, c.bytes);
        try {
            update_codex_config(config, "/opt/zor/studio");
            // Unlike FAIL, this does not return, so the checks of the file and the backup below
            // still run.
            ADD_FAILURE() << "no failure";
        } catch (const install_error& e) {
            // The whole message is compared, with the path of the config file at its end.
            EXPECT_EQ(e.what(), c.message + config.string());
        }
        // A folder has no bytes to read back.
        if (!c.as_folder) {
            EXPECT_EQ(testing::read_file(config), c.bytes);
        }
        EXPECT_FALSE(fs::exists(home / "config.toml.bak-zor-wm"));
    }
}

}  // namespace
}  // namespace zor::install
