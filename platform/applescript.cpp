/*
 * Builds AppleScript source text in which titles and messages stay inside their string literals;
 * the dialog script flattens the message's line breaks first and then escapes it.
 */
#include "applescript.h"

namespace zor::platform {

std::string applescript_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::string osascript_dialog_script(std::string_view title, std::string_view message) {
    std::string flat;
    flat.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        // For "a\r\nb" the CR is skipped and the LF becomes the space, giving "a b".
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;  // CR LF is one break
        flat += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return "display dialog \"" + applescript_escape(flat) + "\" with title \"" + applescript_escape(title) +
           "\" buttons {\"OK\"} default button 1";
}

}  // namespace zor::platform
