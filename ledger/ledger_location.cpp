/*
 * Turns the text a user gives for a ledger into either a file path or a PostgreSQL URI, each with
 * a form fit for display. For a URI, one split into user part and parameters serves both to cut
 * the password from the displayed address and to collect the spellings of it that scrubbed() later
 * replaces in messages. Both are done before libpq parses the URI, because the error for a bad
 * address already needs them. Parsing opens no connection, so a server that cannot be reached is
 * not noticed here.
 */
#include "ledger_location.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "ledger_failure.h"

namespace zor::ledger {

namespace {

constexpr std::string_view SCHEMES[] = {"postgresql://", "postgres://"};

// Returns 13 or 11 for the two schemes and 0 for other text, so it also answers whether the text
// is a server address. The match is case-sensitive.
std::size_t scheme_length(std::string_view uri) {
    for (std::string_view s : SCHEMES)
        if (uri.starts_with(s)) return s.size();
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded as libpq decodes them; a broken one is kept as written.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after the "%": "p%40ss" becomes "p@ss", while a final "%4"
        // stays as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The parts of a URI that hold a password: where libpq finds them.
struct uri_parts {
    std::size_t user_begin = 0, user_end = 0;  // the user part before "@", or empty
    std::optional<std::size_t> password_colon;  // its ":" when it has a password
    std::size_t query = std::string_view::npos;  // the "?" that begins the parameters
};

uri_parts parts_of(std::string_view uri) {
    uri_parts p;
    const std::size_t start = scheme_length(uri);
    // libpq takes the user part up to an "@" met before any "/".
    const std::size_t at = uri.find_first_of("@/", start);
    if (at != std::string_view::npos && uri[at] == '@') {
        p.user_begin = start;
        p.user_end = at;
        const std::size_t colon = uri.find(':', start);
        // A colon after the "@" belongs to the port, and npos is not below at either, so neither
        // counts as a password.
        if (colon < at) p.password_colon = colon;
    }
    // The parameters begin at the first "?" after the user part (a password may hold one).
    p.query = uri.find('?', p.user_end > 0 ? p.user_end : start);
    return p;
}

// The name is decoded before the comparison because libpq decodes names too: "pass%77ord" is also
// the password.
bool is_password_parameter(std::string_view parameter) {
    const std::size_t eq = parameter.find('=');
    return percent_decoded(parameter.substr(0, eq)) == "password";
}

}  // namespace

bool is_server_address(std::string_view text) { return scheme_length(text) > 0; }

std::string without_password(std::string_view uri) {
    const uri_parts p = parts_of(uri);
    std::string out;
    if (p.password_colon) {
        out.append(uri.substr(0, *p.password_colon));
        // Goes on from the "@" itself, so the colon and the password are left out and the user
        // name stays.
        out.append(uri.substr(p.user_end, (p.query == std::string_view::npos ? uri.size() : p.query) - p.user_end));
    } else {
        out.append(uri.substr(0, p.query == std::string_view::npos ? uri.size() : p.query));
    }
    if (p.query == std::string_view::npos) return out;
    std::string kept;
    std::string_view rest = uri.substr(p.query + 1);
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        if (!parameter.empty() && !is_password_parameter(parameter)) {
            kept += kept.empty() ? "" : "&";
            kept += parameter;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    // The "?" is written only if a parameter is left after the password is dropped.
    if (!kept.empty()) out += "?" + kept;
    return out;
}

ledger_location ledger_location::file(std::filesystem::path path) {
    ledger_location l;
    l.path_ = std::move(path);
    // UTF-8 whatever the platform's path encoding; the bytes are copied over because char8_t
    // strings do not convert to std::string.
    const std::u8string text = l.path_.u8string();
    l.shown_.assign(text.begin(), text.end());
    return l;
}

ledger_location ledger_location::file(std::filesystem::path path, std::string shown) {
    ledger_location l = file(std::move(path));
    l.shown_ = std::move(shown);
    return l;
}

ledger_location ledger_location::server(std::string uri) {
    ledger_location l;
    l.server_ = true;
    l.shown_ = without_password(uri);
    const uri_parts p = parts_of(uri);
    // Keeps the password as written and, if different, decoded, since a message may quote either.
    // An empty one is left out: scrubbed() would find it at every position and never finish.
    const auto remember = [&](std::string_view raw) {
        if (raw.empty()) return;
        l.password_forms_.emplace_back(raw);
        if (std::string decoded = percent_decoded(raw); decoded != raw) l.password_forms_.push_back(std::move(decoded));
    };
    // The views point into uri, so this has to come before uri is moved from below.
    if (p.password_colon) remember(std::string_view(uri).substr(*p.password_colon + 1, p.user_end - *p.password_colon - 1));
    if (p.query != std::string::npos) {
        std::string_view rest = std::string_view(uri).substr(p.query + 1);
        while (!rest.empty()) {
            const std::size_t amp = rest.find('&');
            const std::string_view parameter = rest.substr(0, amp);
            if (is_password_parameter(parameter) && parameter.find('=') != std::string_view::npos)
                remember(parameter.substr(parameter.find('=') + 1));
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    // The whole URI too: libpq quotes it in some of its complaints.
    l.password_forms_.push_back(uri);
    l.uri_ = std::move(uri);

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(l.uri_.c_str(), &error);
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owned(options, PQconninfoFree);
    if (!options) {
        // libpq leaves error null when it runs out of memory.
        std::string detail = error ? error : "out of memory";
        PQfreemem(error);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        throw ledger_failure(failure_kind::bad_address,
                             fmt::format("발급 기록 주소를 읽을 수 없습니다: {} ({})", l.shown_, l.scrubbed(detail)));
    }
    return l;
}

ledger_location ledger_location::from_text(const std::string& text,
                                           const std::function<std::filesystem::path(const std::string&)>& resolve_path) {
    // resolve_path is called for file paths only; a URI goes to server() unchanged.
    return is_server_address(text) ? server(text) : file(resolve_path(text));
}

std::string ledger_location::scrubbed(std::string_view text) const {
    std::string out(text);
    // Longest first, so that the whole URI is replaced before the password inside it.
    std::vector<std::string> forms = password_forms_;
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : forms) {
        // The full URI becomes its displayed form, so the message still says which server is
        // meant; a password alone becomes "***".
        const std::string replacement = secret == uri_ ? shown_ : "***";
        // The search goes on behind the replacement, so a password such as "*" is not found again
        // in the text just put in.
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + replacement.size()))
            out.replace(at, secret.size(), replacement);
    }
    return out;
}

}  // namespace zor::ledger
