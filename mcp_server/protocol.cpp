/*
 * Answers JSON-RPC 2.0 requests, one per line, for a fixed set of tools. serve reads lines and
 * hands each to handle_line, which parses and checks it, lets dispatch choose the method and turns
 * the outcome into one line of text. Faults of the request travel up as rpc_error and become error
 * answers; a failing tool instead gives a normal result marked isError. No record of the handshake
 * is kept, so tools are answered even before initialize.
 */
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace zor::mcp {
namespace {

constexpr int INTERNAL_ERROR = -32603;

// A fault in a request that is answered with a JSON-RPC error instead of a result.
struct rpc_error {
    // The struct does not derive from std::exception, so handle_line needs a handler of its own
    // for it. tools_call_result throws it outside its try, whose catch (...) would otherwise turn
    // it into a tool result.
    int code;
    std::string message;
};

// Without indentation the dump stays on one line, as line breaks inside strings are escaped; a raw
// one would split the message for the reader.
std::string to_line(const json& message) {
    // Paths from the file system need not be valid UTF-8; replace what is not rather than fail.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_line(const json& id, int code, const std::string& message) {
    json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
    return to_line(answer);
}

std::string result_line(const json& id, json result) {
    json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    return to_line(answer);
}

const char* json_type_name(const json& value) {
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    return value.type_name();
}

bool has_schema_type(const json& value, const std::string& type) {
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "number") return value.is_number();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "integer") {
        if (value.is_number_integer()) return true;
        if (!value.is_number_float()) return false;
        double number = value.get<double>();
        // 2.0 passes as an integer and 2.5 does not. The value is not converted, so a tool may
        // still receive a float.
        return std::isfinite(number) && std::trunc(number) == number;
    }
    return true;  // other types are not declared by our tools and are passed through unchecked
}

}  // namespace

// Builds a new object from the properties the schema declares; names it does not know are dropped
// without an error. An optional property with neither a value nor a default stays absent, so a
// tool must not take its presence for granted.
json apply_input_schema(const json& schema, const json& arguments) {
    if (!arguments.is_null() && !arguments.is_object()) throw argument_error("Invalid arguments: expected an object");
    const json empty = json::object();
    const json& given = arguments.is_null() ? empty : arguments;
    const json required = schema.value("required", json::array());

    json checked = json::object();
    for (const auto& [name, property] : schema.at("properties").items()) {
        auto found = given.find(name);
        if (found == given.end()) {
            // Only a missing name gets here. A null that was sent counts as given and fails the
            // type test below for the types checked there.
            if (std::find(required.begin(), required.end(), name) != required.end())
                throw argument_error(fmt::format("Missing required argument '{}'", name));
            if (property.contains("default")) checked[name] = property["default"];
            continue;
        }
        const std::string type = property.value("type", "");
        if (!has_schema_type(*found, type))
            throw argument_error(fmt::format("Invalid argument '{}': expected {} {}, got {}", name,
                                             type == "integer" || type == "array" || type == "object" ? "an" : "a", type, json_type_name(*found)));
        if (found->is_number_float() && !std::isfinite(found->get<double>()))
            throw argument_error(fmt::format("Invalid argument '{}': expected a finite number", name));
        checked[name] = *found;
    }
    return checked;
}

server::server(server_identity identity, std::vector<tool> tools)
    : identity_(std::move(identity)), tools_(std::move(tools)) {}

// nullopt means that nothing is to be sent. Until the id has proved usable, errors carry a null
// id; from then on they carry the request's own, so the client can match them.
std::optional<std::string> server::handle_line(std::string_view line) {
    // std::getline cuts only the line feed, so a client that ends lines with CR LF leaves a CR
    // here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;

    // Building and copying a document recurse once per level of nesting (an object copies its
    // members as it grows), so a line nested deeper than the stack reaches would overflow it:
    // such a line is refused, its deep part never kept.
    bool too_deep = false;
    const auto depth_limit = [&too_deep](int depth, json::parse_event_t event, json&) {
        // depth counts the objects and arrays around the one that starts.
        if (depth >= MAX_NESTING &&
            (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
            too_deep = true;
        // Once set, the flag makes the callback drop every later value, yet parsing runs on to the
        // end, so a syntax error further on still throws.
        return !too_deep;
    };
    json message;
    try {
        // The parser takes a NUL byte for the end of the text; what follows would go unread.
        if (line.find('\0') != std::string_view::npos) return error_line(nullptr, PARSE_ERROR, "Parse error");
        message = json::parse(line, depth_limit);
    } catch (const json::exception&) {
        // Syntax errors, invalid UTF-8 and numbers too large for a double alike.
        return error_line(nullptr, PARSE_ERROR, "Parse error");
    }
    // This has to come before the type test: the callback has also dropped the enclosing values as
    // they ended, so message is no longer what was sent.
    if (too_deep) return error_line(nullptr, PARSE_ERROR, "Parse error");
    if (!message.is_object()) return error_line(nullptr, INVALID_REQUEST, "Invalid Request: expected a JSON object");

    // Without an id the message is a notification (or a response to a request we never send):
    // JSON-RPC gives no answer to either, whatever else is wrong with it.
    auto id_it = message.find("id");
    if (id_it == message.end()) return std::nullopt;
    auto method_it = message.find("method");
    if (method_it == message.end()) {
        // A result or error without a method is a response and gets no answer; with neither, the
        // message is refused by the checks below.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
    }
    const json& id = *id_it;
    // An id of null is refused here too: it is present, so the message is no notification.
    if (!id.is_string() && !id.is_number_integer())
        return error_line(nullptr, INVALID_REQUEST, "Invalid Request: id must be a string or an integer");
    if (message.value("jsonrpc", json()) != "2.0")
        return error_line(id, INVALID_REQUEST, "Invalid Request: jsonrpc must be \"2.0\"");
    if (method_it == message.end() || !method_it->is_string())
        return error_line(id, INVALID_REQUEST, "Invalid Request: method must be a string");

    json params = json::object();
    if (auto params_it = message.find("params"); params_it != message.end() && !params_it->is_null()) {
        if (!params_it->is_object()) return error_line(id, INVALID_PARAMS, "Invalid params: expected an object");
        params = *params_it;
    }

    try {
        return result_line(id, dispatch(method_it->get<std::string>(), params));
    } catch (const rpc_error& e) {
        return error_line(id, e.code, e.message);
    } catch (const std::exception& e) {
        // Keeps a fault in one request from ending serve and with it the session.
        return error_line(id, INTERNAL_ERROR, fmt::format("Internal error: {}", e.what()));
    }
}

void server::serve(std::istream& in, const std::function<void(std::string_view)>& write_line) {
    std::string line;
    while (std::getline(in, line)) {
        // Each answer is written before the next line is read, so answers keep the order of the
        // requests and a slow tool holds up those behind it.
        if (auto answer = handle_line(line)) write_line(*answer);
    }
}

json server::dispatch(const std::string& method, const json& params) {
    if (method == "initialize") return initialize_result(params);
    if (method == "ping") return json::object();
    if (method == "tools/list") return tools_list_result();
    if (method == "tools/call") return tools_call_result(params);
    throw rpc_error{METHOD_NOT_FOUND, fmt::format("Method not found: {}", method)};
}

json server::initialize_result(const json& params) const {
    // The fallback is the last entry of the list; a client asking for an unlisted version gets
    // this one instead of an error.
    std::string_view version = SUPPORTED_PROTOCOL_VERSIONS.back();
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        if (std::find(SUPPORTED_PROTOCOL_VERSIONS.begin(), SUPPORTED_PROTOCOL_VERSIONS.end(), text) !=
            SUPPORTED_PROTOCOL_VERSIONS.end())
            version = text;
    }
    return {
        {"protocolVersion", version},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo", {{"name", identity_.name}, {"version", identity_.version}}},
        {"instructions", identity_.instructions},
    };
}

json server::tools_list_result() const {
    json list = json::array();
    for (const auto& t : tools_)
        list.push_back({{"name", t.name}, {"description", t.description}, {"inputSchema", t.input_schema}});
    return {{"tools", list}};
}

json server::tools_call_result(const json& params) {
    auto name_it = params.find("name");
    if (name_it == params.end() || !name_it->is_string())
        throw rpc_error{INVALID_PARAMS, "Invalid params: name must be a string"};
    const auto& name = name_it->get_ref<const std::string&>();
    auto found = std::find_if(tools_.begin(), tools_.end(), [&](const tool& t) { return t.name == name; });
    if (found == tools_.end()) throw rpc_error{INVALID_PARAMS, fmt::format("Unknown tool: {}", name)};
    // Left out, arguments are null, which apply_input_schema treats as an empty object.
    json arguments = params.value("arguments", json());
    if (!arguments.is_null() && !arguments.is_object())
        throw rpc_error{INVALID_PARAMS, "Invalid params: arguments must be an object"};

    tool_result result;
    try {
        // The schema is applied inside the try, so a missing argument comes back as an isError
        // result, whereas an unknown tool name above is a JSON-RPC error.
        result = found->call(apply_input_schema(found->input_schema, arguments));
    } catch (const std::exception& e) {
        result = {e.what(), true, nullptr};
    } catch (...) {
        result = {"Internal error in tool " + name, true, nullptr};
    }
    json answer = {
        {"content", json::array({{{"type", "text"}, {"text", result.text}}})},
        {"isError", result.is_error},
    };
    // A result whose structured part is no object, as after an exception, goes out without the
    // field rather than with a null.
    if (result.structured.is_object()) answer["structuredContent"] = std::move(result.structured);
    return answer;
}

}  // namespace zor::mcp
