// The Model Context Protocol as this server speaks it: JSON-RPC 2.0, one UTF-8 message per line,
// tools only. This layer knows nothing of the studio; it is handed a list of tools and answers
// lines. It never throws for anything a client sends: faults in a message become JSON-RPC errors,
// failures inside a tool become tool results with the error flag set.
#pragma once

#include <array>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zor::mcp {

// Versions accepted from a client's initialize request, oldest first; a client asking for any
// other version is answered with the newest.
inline constexpr std::array<std::string_view, 4> SUPPORTED_PROTOCOL_VERSIONS = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// JSON-RPC error codes used in answers.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;

// A line whose objects and arrays nest deeper than this is answered with PARSE_ERROR.
inline constexpr int MAX_NESTING = 512;

using json = nlohmann::ordered_json;

struct tool_result {
    std::string text;  // the one text item of the result
    bool is_error = false;
    json structured = nullptr;  // an object: sent as structuredContent beside the text; null: none
};

// A tool's handler receives its arguments already checked against input_schema: an object in
// which every declared property is present with its declared JSON type (defaults filled in).
// Anything it throws becomes an error-flagged result whose text is the exception's message.
struct tool {
    std::string name;
    std::string description;
    json input_schema;  // {"type": "object", "properties": {...}, "required": [...]}
    std::function<tool_result(const json& arguments)> call;
};

struct server_identity {
    std::string name;
    std::string version;
    std::string instructions;
};

// Arguments that do not fit a tool's input schema; the message names the argument.
class argument_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks arguments (an object; null or absent counts as empty) against an input schema whose
// properties are of type "string", "number", "integer", "boolean", "array" or "object" (the
// type of an array's items and an object's members is left to the tool), and returns them with the
// defaults of absent properties filled in. Properties the schema does not declare are dropped.
// Throws argument_error for a missing required property, a value of the wrong JSON type or a
// number that is not finite.
json apply_input_schema(const json& schema, const json& arguments);

class server {
public:
    server(server_identity identity, std::vector<tool> tools);

    // Answers one line of input (without its line break; a trailing carriage return is ignored).
    // Returns the answer line, without line break, or nothing when no answer is due: for
    // notifications, for responses from the client and for blank lines.
    std::optional<std::string> handle_line(std::string_view line);

    // Answers every line of in until end of input, handing each answer to write_line.
    void serve(std::istream& in, const std::function<void(std::string_view line)>& write_line);

private:
    json dispatch(const std::string& method, const json& params);
    json initialize_result(const json& params) const;
    json tools_list_result() const;
    json tools_call_result(const json& params);

    server_identity identity_;
    std::vector<tool> tools_;
};

}  // namespace zor::mcp
