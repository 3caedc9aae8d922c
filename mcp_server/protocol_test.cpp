/*
 * Feeds literal request lines to a server with two small tools and compares each answer as text,
 * so the order of keys and the lack of spaces in the JSON are tested too. The first test drives
 * handle_line with a table of single lines, the second drives serve with a whole stream, and the
 * third looks at a tool whose text is not valid UTF-8. The last test calls apply_input_schema
 * directly, with values that a JSON line cannot carry, such as infinity. The servers come without
 * a studio, so no process, port or file is touched.
 */
#include "protocol.h"

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zor::mcp {
namespace {

// A server with one tool of each kind of outcome, so the protocol is tested apart from the studio.
server make_test_server() {
    // json is an ordered_json, so the keys come out in tools/list in the order written here. The
    // property "times" is not required but has a default, which lets the handler read it without
    // asking whether the client sent it.
    json echo_schema = {
        {"type", "object"},
        {"properties", {{"word", {{"type", "string"}}}, {"times", {{"type", "integer"}, {"default", 1}}}}},
        {"required", json::array({"word"})},
    };
    // The tools/list case expects the tools in this order. One returns a text, the other throws,
    // so both ways out of a handler are covered.
    std::vector<tool> tools = {
        {"echo", "Repeats a word.", echo_schema,
         [](const json& args) {
             // at() throws for a missing key, so the handler leans on the arguments having been
             // checked and filled in beforehand. With word "ab" and no times, the default 1 gives
             // "ab"; with times 3 the word is repeated three times. A times of zero or less skips
             // the loop and gives an empty text.
             std::string text;
             for (int i = 0; i < args.at("times").get<int>(); ++i) text += args.at("word").get<std::string>();
             return tool_result{text};
         }},
        {"fail", "Always throws.", {{"type", "object"}, {"properties", json::object()}},
         [](const json&) -> tool_result { throw std::runtime_error("disk on fire"); }},
    };
    // The three strings come back in the initialize answers, as serverInfo and instructions.
    return server({"test-server", "9.9", "Use echo."}, std::move(tools));
}

// The line is a std::string because one case carries a NUL byte in its middle, where a C string
// would end. An answer of nullopt means that nothing may be sent back, which is not the same as an
// empty line.
struct line_case {
    const char* name;
    std::string line;
    std::optional<std::string> answer;
};

// The rows fix which id an error carries: a usable id is repeated, as with 5 when jsonrpc is
// missing, while a line that does not parse or has a null or fractional id is answered with id
// null. They also fix where a failure is reported. An unknown tool or arguments that are no object
// give a JSON-RPC error; an argument that does not fit the schema, or a throwing handler, gives a
// result with isError true.
TEST(ProtocolTest, AnswersEachLineExactly) {
    // Gives that many opening brackets and as many closing ones: nested(2) is "[[]]". The message
    // object and its params object add two levels, so nested(510) reaches exactly MAX_NESTING,
    // 512, and is accepted, while nested(511) makes 513 and is refused. The round parentheses
    // matter: braces would be read as a list of characters, not as a count and a character.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Raw literals know no escapes, so the carriage return and the byte 0xff stand in ordinary
    // literals, and the NUL is appended as a char to a std::string. The number 1e400 is refused
    // because a double ends near 1.8e308. In the last row the deep member comes before id and
    // method, so the parser meets the million levels first; one that recursed for each level
    // without a limit could run out of stack there.
    const line_case cases[] = {
        {"initialize with the newest version",
         R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
         R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use echo."}})"},
        {"initialize with an older supported version",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use echo."}})"},
        {"initialize with an unknown version gets the newest",
         R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2030-01-01"}})",
         R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use echo."}})"},
        {"initialize without params gets the newest", R"({"jsonrpc":"2.0","id":3,"method":"initialize"})",
         R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use echo."}})"},
        {"ping with an integer id", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"a trailing carriage return is ignored", "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\r",
         R"({"jsonrpc":"2.0","id":8,"result":{}})"},
        {"unknown method with a string id, answered at once",
         R"({"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{}})",
         R"({"jsonrpc":"2.0","id":"server-discover-probe-1","error":{"code":-32601,"message":"Method not found: server/discover"}})"},
        {"initialized notification is ignored", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"a request without id is a notification", R"({"jsonrpc":"2.0","method":"tools/list"})", std::nullopt},
        {"an unknown notification is ignored", R"({"jsonrpc":"2.0","method":"no/such","params":[1]})", std::nullopt},
        {"a response from the client is ignored", R"({"jsonrpc":"2.0","id":4,"result":{}})", std::nullopt},
        {"a blank line is ignored", "  \t", std::nullopt},
        {"malformed JSON", R"({"jsonrpc":"2.0","id":1,"method":)",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"a number beyond double range", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":1e400}})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"a batch is not accepted", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: expected a JSON object"}})"},
        {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}})"},
        {"a fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}})"},
        {"no jsonrpc member", R"({"id":5,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""}})"},
        {"method is not a string", R"({"jsonrpc":"2.0","id":5,"method":42})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: method must be a string"}})"},
        {"id without method", R"({"jsonrpc":"2.0","id":5})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: method must be a string"}})"},
        {"params that are not an object", R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1,2]})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: expected an object"}})"},
        {"null params count as none", R"({"jsonrpc":"2.0","id":6,"method":"ping","params":null})",
         R"({"jsonrpc":"2.0","id":6,"result":{}})"},
        {"tools/list without params", R"({"jsonrpc":"2.0","id":"L","method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":"L","result":{"tools":[{"name":"echo","description":"Repeats a word.","inputSchema":{"type":"object","properties":{"word":{"type":"string"},"times":{"type":"integer","default":1}},"required":["word"]}},{"name":"fail","description":"Always throws.","inputSchema":{"type":"object","properties":{}}}]}})"},
        {"tools/call fills defaults", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"echo","arguments":{"word":"ab"}}})",
         R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"ab"}],"isError":false}})"},
        {"tools/call with given values", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"echo","arguments":{"word":"한","times":3}}})",
         R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"한한한"}],"isError":false}})"},
        {"tools/call of a tool that throws", R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"fail"}})",
         R"({"jsonrpc":"2.0","id":12,"result":{"content":[{"type":"text","text":"disk on fire"}],"isError":true}})"},
        {"tools/call with an argument of the wrong type",
         R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"echo","arguments":{"word":"a","times":"3"}}})",
         R"({"jsonrpc":"2.0","id":13,"result":{"content":[{"type":"text","text":"Invalid argument 'times': expected an integer, got string"}],"isError":true}})"},
        {"tools/call without a required argument",
         R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"echo","arguments":{}}})",
         R"({"jsonrpc":"2.0","id":14,"result":{"content":[{"type":"text","text":"Missing required argument 'word'"}],"isError":true}})"},
        {"tools/call of an unknown tool", R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"nope"}})",
         R"({"jsonrpc":"2.0","id":15,"error":{"code":-32602,"message":"Unknown tool: nope"}})"},
        {"tools/call without a name", R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{}})",
         R"({"jsonrpc":"2.0","id":16,"error":{"code":-32602,"message":"Invalid params: name must be a string"}})"},
        {"tools/call without params", R"({"jsonrpc":"2.0","id":17,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":17,"error":{"code":-32602,"message":"Invalid params: name must be a string"}})"},
        {"tools/call with arguments that are not an object",
         R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"echo","arguments":"word=a"}})",
         R"({"jsonrpc":"2.0","id":18,"error":{"code":-32602,"message":"Invalid params: arguments must be an object"}})"},
        {"a NUL byte after the message", std::string(R"({"jsonrpc":"2.0","id":22,"method":"ping"})") + '\0' + "x",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"params nested 512 levels deep", R"({"jsonrpc":"2.0","id":19,"method":"ping","params":{"a":)" + nested(510) + "}}",
         R"({"jsonrpc":"2.0","id":19,"result":{}})"},
        {"params nested 513 levels deep", R"({"jsonrpc":"2.0","id":20,"method":"ping","params":{"a":)" + nested(511) + "}}",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"a member nested a million levels deep before others",
         R"({"jsonrpc":"2.0","x":)" + nested(1'000'000) + R"(,"id":21,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
    };
    // One server answers all the rows, so a malformed line or a throwing tool must leave it able
    // to answer the next one, and a repeated initialize is answered like the first.
    server s = make_test_server();
    for (const auto& c : cases) {
        // Names the row in a failure message. EXPECT_EQ carries on after a mismatch, so one run
        // reports every row that differs.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.handle_line(c.line), c.answer);
    }
}

// Five lines go in and three answers come out. The notification and the empty line leave no trace
// in the output, and the line that is not JSON gets an error without ending the loop.
TEST(ProtocolTest, ServeAnswersLinesInOrderUntilEndOfInput) {
    server s = make_test_server();
    // The last line has no line break: it still counts.
    std::istringstream in(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "\n"
        "not json\n"
        "{\"jsonrpc\":\"2.0\",\"id\":\"b\",\"method\":\"ping\"}");
    std::vector<std::string> written;
    // The view is copied into a string at once, since nothing promises that it stays valid after
    // the callback returns.
    s.serve(in, [&](std::string_view line) { written.emplace_back(line); });
    const std::vector<std::string> expected = {
        R"({"jsonrpc":"2.0","id":1,"result":{}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
        R"({"jsonrpc":"2.0","id":"b","result":{}})",
    };
    // Comparing the whole vectors checks the number and order of the answers, and that none
    // carries a line break.
    EXPECT_EQ(written, expected);
}

// The byte 0xff never occurs in UTF-8, and the JSON library's dump throws on such text unless told
// to replace it. The expected answer holds the replacement character U+FFFD, whose UTF-8 bytes are
// EF BF BD, in place of the bad byte; the rest of the file name is kept.
TEST(ProtocolTest, AnswersWithInvalidUtf8FromAToolStayValidJson) {
    // The full stop after \xff also ends the escape; a hex digit in that place would be read as
    // part of it.
    std::vector<tool> tools = {{"path", "Names a file.", {{"type", "object"}, {"properties", json::object()}},
                                [](const json&) { return tool_result{"file \xff.pdf"}; }}};
    server s({"t", "1", ""}, std::move(tools));
    auto answer = s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"path"}})");
    // An ASSERT, because the next step dereferences the optional.
    ASSERT_TRUE(answer);
    // The parser rejects malformed JSON and invalid UTF-8 by throwing, which fails the test, so
    // this line is a check in itself.
    auto parsed = json::parse(*answer);
    EXPECT_EQ(parsed["result"]["content"][0]["text"], "file \xEF\xBF\xBD.pdf");
}

// A row either has checked, the full object to be returned, or leaves it nullopt and gives the
// message of the expected exception.
struct schema_case {
    const char* name;
    json arguments;
    std::optional<json> checked;   // nullopt: argument_error expected
    // Looked at only when checked is nullopt; the default lets the successful rows leave it out.
    std::string error = "";
};

// Objects of an ordered_json are equal only when their members come in the same order, so the
// results must list the properties in the order expected here, which is that of the schema.
TEST(ApplyInputSchemaTest, ChecksTypesAndFillsDefaults) {
    // One property is required, three have defaults, and "note" has neither: when absent it stays
    // out of the result instead of appearing as null.
    const json schema = {
        {"type", "object"},
        {"properties",
         {
             {"path", {{"type", "string"}}},
             {"ratio", {{"type", "number"}, {"default", 0.1}}},
             {"count", {{"type", "integer"}, {"default", 2}}},
             {"flag", {{"type", "boolean"}, {"default", false}}},
             {"note", {{"type", "string"}}},
         }},
        {"required", json::array({"path"})},
    };
    // A count of 3.0 passes as an integer because it has no fraction, while 2.5 is refused. The
    // library compares 3.0 and 3 as equal, so the row does not fix which of the two forms is kept.
    // Messages name the type of the given value, so 7 is called an integer and 2.5 a number.
    // Infinity and NaN cannot be written in JSON text and are built in C++ here.
    const schema_case cases[] = {
        {"defaults filled, optional without default left out", {{"path", "a"}},
         json{{"path", "a"}, {"ratio", 0.1}, {"count", 2}, {"flag", false}}},
        {"given values kept, unknown ones dropped", {{"path", ""}, {"ratio", 5}, {"count", 3.0}, {"flag", true}, {"extra", 1}},
         json{{"path", ""}, {"ratio", 5}, {"count", 3.0}, {"flag", true}}},
        {"null arguments count as none", nullptr, std::nullopt, "Missing required argument 'path'"},
        {"missing required", json::object(), std::nullopt, "Missing required argument 'path'"},
        {"string for a number", {{"path", "a"}, {"ratio", "0.5"}}, std::nullopt,
         "Invalid argument 'ratio': expected a number, got string"},
        {"boolean for a number", {{"path", "a"}, {"ratio", true}}, std::nullopt,
         "Invalid argument 'ratio': expected a number, got boolean"},
        {"fraction for an integer", {{"path", "a"}, {"count", 2.5}}, std::nullopt,
         "Invalid argument 'count': expected an integer, got number"},
        {"number for a string", {{"path", 7}}, std::nullopt, "Invalid argument 'path': expected a string, got integer"},
        {"null for a string", {{"path", nullptr}}, std::nullopt, "Invalid argument 'path': expected a string, got null"},
        {"string for a boolean", {{"path", "a"}, {"flag", "true"}}, std::nullopt,
         "Invalid argument 'flag': expected a boolean, got string"},
        {"infinite number", {{"path", "a"}, {"ratio", std::numeric_limits<double>::infinity()}}, std::nullopt,
         "Invalid argument 'ratio': expected a finite number"},
        {"not a number", {{"path", "a"}, {"ratio", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt,
         "Invalid argument 'ratio': expected a finite number"},
        {"arguments that are not an object", json::array({1}), std::nullopt, "Invalid arguments: expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.checked) {
            EXPECT_EQ(apply_input_schema(schema, c.arguments), *c.checked);
        } else {
            try {
                apply_input_schema(schema, c.arguments);
                // Reached only when the call returns normally. An exception of another type is not
                // caught below and fails the test as well.
                ADD_FAILURE() << "no argument_error";
            } catch (const argument_error& e) {
                // The wording is compared in full because it reaches the client as the text of a
                // tools/call result.
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
}

}  // namespace
}  // namespace zor::mcp
