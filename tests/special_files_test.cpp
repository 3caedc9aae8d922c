// Sources that are no regular file but carry a PDF's name: a named pipe nobody writes to, given
// directly or through a link. Reading it would block the tool for ever; the command-line tool and
// the MCP tool must refuse it at once, naming it, and write nothing.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int NO_HANG_SECONDS = 20;

struct special_file {
    const char* name;
    const char* file;  // created in the folder by make()
};

// A FIFO named like a PDF, and a link to it in a folder of its own.
void make(const fs::path& dir) {
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    fs::create_directory(dir / "links");
    fs::create_symlink(dir / "pipe.pdf", dir / "links" / "book.pdf");
}

const special_file SPECIAL_FILES[] = {{"named pipe", "pipe.pdf"}, {"named pipe behind a link", "links/book.pdf"}};

TEST(SpecialFiles, TheCommandLineToolRefusesThemAtOnce) {
    zor::testing::temp_dir dir;
    const fs::path folder = fs::canonical(dir.path());
    make(folder);
    for (const auto& c : SPECIAL_FILES) {
        SCOPED_TRACE(c.name);
        zor::testing::run_options options;
        options.cwd = folder;
        options.timeout_seconds = NO_HANG_SECONDS;
        auto r = zor::testing::run({ZOR_WATERMARK_PDF_EXE, c.file}, options);
        // A link is resolved first: the message names what it leads to.
        const fs::path named = fs::weakly_canonical(folder / c.file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "PDF 파일이 아니라 파이프나 장치입니다: " + named.string() + "\n");
        EXPECT_EQ(r.out, "");
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().find("watermarked") != std::string::npos) << entry.path();
}

TEST(SpecialFiles, TheMcpToolRefusesThemAtOnce) {
    zor::testing::temp_dir dir;
    const fs::path folder = fs::canonical(dir.path());
    make(folder);
    std::string input =
        json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
             {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}.dump() + "\n";
    int id = 1;
    for (const auto& c : SPECIAL_FILES) {
        input += json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", "tools/call"},
                      {"params", {{"name", "watermark_pdf"}, {"arguments", {{"input_path", (folder / c.file).string()}}}}}}
                     .dump() + "\n";
    }
    zor::testing::run_options options;
    options.stdin_text = input;
    options.timeout_seconds = NO_HANG_SECONDS;
    options.env["ZOR_WM_PORT"] = std::to_string(zor::testing::free_port());
    options.env["HOME"] = folder.string();
    auto r = zor::testing::run({ZOR_STUDIO_EXE, "--mcp"}, options);
    EXPECT_EQ(r.status, 0) << r.err;

    std::vector<std::string> texts;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        json answer = json::parse(line);
        if (answer.value("id", 0) > 0) texts.push_back(answer["result"]["content"][0]["text"].get<std::string>());
    }
    ASSERT_EQ(texts.size(), std::size(SPECIAL_FILES));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(SPECIAL_FILES[i].name);
        const fs::path named = fs::weakly_canonical(folder / SPECIAL_FILES[i].file);
        EXPECT_EQ(texts[i], "ERROR: PDF 파일이 아니라 파이프나 장치입니다: " + named.string());
    }
}

}  // namespace
