// MCP mode on raw standard input/output: the executable copied into a throwaway bundle folder,
// fed request lines as a client writes them. Standard output must carry protocol lines only, in
// answer order, even while the engine complains about a damaged PDF and a studio child starts
// and writes its own banner; the server must end with status 0 when its input ends.
#include <signal.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct exchange {
    const char* name;
    std::string request;
    json id;                  // the answer's id; null: no answer expected (notification)
    int error_code = 0;       // 0: a result expected
    std::string text_prefix = {};  // a tool result's text begins with this
};

std::vector<json> protocol_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not a protocol line on standard output: " << line;
        if (!parsed.is_discarded()) lines.push_back(parsed);
    }
    return lines;
}

// The pipes a process holds open, by their /proc link text ("pipe:[1234]").
std::set<std::string> open_pipes(const std::string& pid) {
    std::set<std::string> pipes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
        std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.starts_with("pipe:")) pipes.insert(target);
    }
    return pipes;
}

TEST(McpStdioTest, StandardOutputCarriesOnlyAnswersInOrder) {
    zor::testing::temp_dir dir;
    const fs::path bundle = dir / "bundle";
    zor::testing::copy_studio_into(bundle);
    fs::create_directories(dir / "bin");
    zor::testing::write_script(dir / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    zor::testing::write_file(bundle / "good.pdf", zor::testing::make_pdf(2));
    zor::testing::write_file(bundle / "damaged.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\ntrailer\n<< /Root 9 0 R >>\n%%EOF\n");
    const int port = zor::testing::free_port();

    auto call = [](int id, const std::string& tool, const json& args) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", args}}}}.dump();
    };
    const exchange exchanges[] = {
        {"discovery probe", R"({"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{}})",
         "server-discover-probe-1", -32601},
        {"initialize", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}})",
         0},
        {"initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        {"list without params", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1},
        {"damaged PDF", call(2, "watermark_pdf", {{"input_path", "damaged.pdf"}}), 2, 0, "ERROR: "},
        {"good PDF", call(3, "watermark_pdf", {{"input_path", "good.pdf"}}), 3, 0, "OK watermarked PDF\n"},
        {"broken line", "{\"jsonrpc\":", nullptr, -32700},
        {"start the studio", call(4, "start_studio", {{"open_browser", false}}), 4, 0, "ZOR Watermark Studio started.\n"},
        {"ping", R"({"jsonrpc":"2.0","id":"last","method":"ping"})", "last"},
    };
    std::string input;
    for (const auto& e : exchanges) input += e.request + "\n";

    auto result = zor::testing::run({(bundle / "zor-watermark-studio").string(), "--mcp"},
                                    {.cwd = dir.path(),
                                     .env = {{"ZOR_WM_PORT", std::to_string(port)},
                                             {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}},
                                     .stdin_text = input,
                                     .timeout_seconds = 60});
    const fs::path data = bundle / "ZOR-Watermark-Data";
    if (fs::exists(data / ".studio.pid")) {
        const std::string studio = zor::testing::read_file(data / ".studio.pid");
        // The studio may hold what this test inherited, but none of the server's pipes: holding
        // the protocol's pipe would keep the client waiting for the end of the answers.
        std::set<std::string> leaked = open_pipes(studio), inherited = open_pipes("self");
        for (const auto& p : inherited) leaked.erase(p);
        EXPECT_TRUE(leaked.empty()) << "the studio child holds " << *leaked.begin();
        ::kill(std::stoi(studio), SIGKILL);
    }

    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(result.out.empty() || result.out.back() == '\n');
    std::vector<json> answers = protocol_lines(result.out);
    size_t next = 0;
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.name);
        if (e.id.is_null() && e.error_code == 0) continue;
        ASSERT_LT(next, answers.size()) << result.out;
        const json& answer = answers[next++];
        EXPECT_EQ(answer.value("jsonrpc", ""), "2.0");
        EXPECT_EQ(answer["id"], e.id);
        if (e.error_code != 0) {
            EXPECT_EQ(answer["error"]["code"], e.error_code) << answer.dump();
        } else {
            ASSERT_TRUE(answer.contains("result")) << answer.dump();
            if (!e.text_prefix.empty()) {
                const std::string text = answer["result"]["content"][0]["text"];
                EXPECT_TRUE(text.starts_with(e.text_prefix)) << text;
                EXPECT_EQ(answer["result"]["isError"], false);
            }
        }
    }
    EXPECT_EQ(next, answers.size()) << result.out;
    // The studio's own banner went to its log, not to the protocol.
    EXPECT_NE(zor::testing::read_file(data / "studio.log").find("ZOR Watermark Studio starting"), std::string::npos);
    EXPECT_EQ(result.out.find("ZOR Watermark Studio starting"), std::string::npos);
}

}  // namespace
