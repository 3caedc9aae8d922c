// The MCP protocol layer against arbitrary client input: every line of the input goes to
// server::handle_line, the whole input through server::serve. Every answer must be one line of
// JSON, a JSON-RPC 2.0 object with a result or an error and the request's id; nothing may escape.
//
// Two servers answer: one with test tools whose schemas hold every property type the layer
// checks, and one with the studio's own watermark_pdf tool, which is only ever handed paths that
// do not exist. The tools that start, query or signal the studio are left out entirely, so no
// input can start a process, connect anywhere or kill anything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "protocol.h"
#include "tool_list.h"

namespace {

using zor::mcp::json;
namespace fs = std::filesystem;

[[noreturn]] void fault(const char* what, std::string_view line, std::string_view answer) {
    std::fprintf(stderr, "mcp_message: %s\nline:   %.*s\nanswer: %.*s\n", what, static_cast<int>(line.size()),
                 line.data(), static_cast<int>(answer.size()), answer.data());
    std::abort();
}

zor::mcp::server make_test_server() {
    const json types_schema = {
        {"type", "object"},
        {"properties",
         {
             {"word", {{"type", "string"}}},
             {"note", {{"type", "string"}, {"default", "none"}}},
             {"ratio", {{"type", "number"}}},
             {"scale", {{"type", "number"}, {"default", 0.5}}},
             {"count", {{"type", "integer"}}},
             {"times", {{"type", "integer"}, {"default", 2}}},
             {"flag", {{"type", "boolean"}}},
             {"quiet", {{"type", "boolean"}, {"default", false}}},
         }},
        {"required", json::array({"word", "count"})},
    };
    const json no_parameters = {{"type", "object"}, {"properties", json::object()}};
    std::vector<zor::mcp::tool> tools = {
        // The checked arguments come back as the text, so the answer carries any string a client sent.
        {"echo", "Echoes its checked arguments.", types_schema,
         [](const json& args) { return zor::mcp::tool_result{args.dump()}; }},
        {"raw", "Echoes a string argument as it is.", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}, {"default", ""}}}}}},
         [](const json& args) { return zor::mcp::tool_result{args.at("text").get<std::string>()}; }},
        {"fail", "Throws a standard exception.", types_schema,
         [](const json&) -> zor::mcp::tool_result { throw std::runtime_error("disk on fire \xff"); }},
        {"odd", "Throws something that is no exception.", no_parameters,
         [](const json&) -> zor::mcp::tool_result { throw 42; }},
        {"err", "Reports a failure itself.", no_parameters,
         [](const json&) { return zor::mcp::tool_result{"ERROR: nothing", true}; }},
    };
    return zor::mcp::server({"fuzz-server", "0.1", "Fuzzing."}, std::move(tools));
}

// The studio's watermark_pdf tool behind a guard: a path that exists is never handed on, so no
// input can make the tool read or write a file. Everything else reaches the real tool, which
// answers "ERROR: file not found" before it looks at the output path.
const fs::path studio_base = "/nonexistent-zor-fuzz/bundle";

zor::mcp::server make_studio_server() {
    zor::mcp::server_config config;
    config.executable = studio_base / "zor-watermark-studio";
    config.bundle_dir = studio_base;
    config.data_dir = studio_base;
    config.port = 1;
    config.url = "http://127.0.0.1:1";
    std::vector<zor::mcp::tool> kept;
    for (auto& t : zor::mcp::listed_tools(config)) {
        if (t.name != "watermark_pdf") continue;
        auto real = std::move(t.call);
        t.call = [real](const json& args) {
            const std::string& path = args.at("input_path").get_ref<const std::string&>();
            std::error_code ec;
            if (fs::exists(zor::platform::resolve_user_path(path, studio_base), ec) || ec)
                return zor::mcp::tool_result{"fuzz: refused a path that may exist", true};
            return real(args);
        };
        kept.push_back(std::move(t));
    }
    return zor::mcp::server(zor::mcp::studio_identity(), std::move(kept));
}

// The answer a line must get, as far as it follows from the line alone: nothing, or an answer
// with this id.
struct expectation {
    bool answered;
    json id;
};

expectation expected_for(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return {false, nullptr};
    // Nesting beyond the limit is answered as a parse error; the parser would not survive it either.
    bool too_deep = false;
    const auto depth_limit = [&too_deep](int depth, json::parse_event_t event, json&) {
        if (depth >= zor::mcp::MAX_NESTING &&
            (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
            too_deep = true;
        return !too_deep;
    };
    // A NUL byte is no JSON, though the parser would end the text there.
    if (line.find('\0') != std::string_view::npos) return {true, nullptr};
    const json request = json::parse(line, depth_limit, /*allow_exceptions=*/false);
    if (too_deep || request.is_discarded() || !request.is_object()) return {true, nullptr};
    auto id = request.find("id");
    if (id == request.end()) return {false, nullptr};
    if (!request.contains("method") && (request.contains("result") || request.contains("error")))
        return {false, nullptr};
    if (!id->is_string() && !id->is_number_integer()) return {true, nullptr};
    return {true, *id};
}

void check_answer(std::string_view line, const std::optional<std::string>& answer) {
    const expectation expected = expected_for(line);
    if (!answer) {
        if (expected.answered) fault("no answer to a request", line, "");
        return;
    }
    if (!expected.answered) fault("an answer to a notification or a blank line", line, *answer);
    if (answer->find_first_of("\r\n") != std::string::npos) fault("answer is more than one line", line, *answer);
    const json parsed = json::parse(*answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) fault("answer is not a JSON object", line, *answer);
    if (parsed.size() != 3 || parsed.value("jsonrpc", json()) != "2.0" || !parsed.contains("id"))
        fault("answer is not JSON-RPC 2.0", line, *answer);
    if (parsed["id"] != expected.id) fault("answer id differs from the request id", line, *answer);
    const bool has_result = parsed.contains("result");
    const bool has_error = parsed.contains("error");
    if (has_result == has_error) fault("answer needs exactly one of result and error", line, *answer);
    if (has_error) {
        const json& error = parsed["error"];
        if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
            !error.contains("message") || !error["message"].is_string())
            fault("error without integer code and string message", line, *answer);
    } else if (!parsed["result"].is_object()) {
        fault("result is not an object", line, *answer);
    } else if (parsed["result"].contains("content")) {
        const json& content = parsed["result"]["content"];
        if (!content.is_array() || content.size() != 1 || !content[0].is_object() ||
            content[0].value("type", json()) != "text" || !content[0]["text"].is_string() ||
            !parsed["result"]["isError"].is_boolean())
            fault("tool result is not one text item with isError", line, *answer);
    }
}

std::vector<std::string_view> split_lines(std::string_view input) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < input.size()) {
        std::size_t end = input.find('\n', begin);
        if (end == std::string_view::npos) end = input.size();
        lines.push_back(input.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zor::mcp::server test_server = make_test_server();
    static zor::mcp::server studio_server = make_studio_server();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lines = split_lines(input);

    std::vector<std::string> answers;
    for (std::string_view line : lines) {
        for (zor::mcp::server* s : {&test_server, &studio_server}) {
            std::optional<std::string> answer;
            try {
                answer = s->handle_line(line);
            } catch (...) {
                fault("handle_line threw", line, "");
            }
            check_answer(line, answer);
            if (s == &test_server && answer) answers.push_back(*answer);
        }
    }

    // serve reads the same lines from a stream and must answer them exactly as handle_line did.
    std::istringstream in{std::string(input)};
    std::vector<std::string> served;
    try {
        test_server.serve(in, [&](std::string_view answer) { served.emplace_back(answer); });
    } catch (...) {
        fault("serve threw", input, "");
    }
    if (served != answers) fault("serve answered differently from handle_line", input, "");
    return 0;
}
