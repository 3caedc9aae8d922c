// Where a ledger lives: an SQLite file on this machine, or a PostgreSQL database named by a
// connection URI in libpq's own syntax ("postgresql://user@host:port/db", libpq's environment and
// password file apply as libpq says). What `--ledger` and ZOR_WM_LEDGER hold is one or the other.
//
// A URI may carry a password (in its user part or a `password` parameter). It is used to connect
// and for nothing else: shown() and every message built from a location have it removed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::ledger {

// Whether the text names a PostgreSQL database: it begins with "postgresql://" or "postgres://",
// the two prefixes libpq takes for a URI. Anything else is a file path.
bool is_server_address(std::string_view text);

// The URI with its password removed (the ":password" of the user part and every `password`
// parameter, its name percent-encoded or not); the rest as written. Pure text: the URI need not
// parse.
std::string without_password(std::string_view uri);

class ledger_location {
public:
    ledger_location() = default;
    // A file's path names a file ledger, wherever a location is asked for (file(path)).
    ledger_location(std::filesystem::path path) : ledger_location(file(std::move(path))) {}
    // An SQLite file (checked when it is opened, not here); `shown` names it in messages where that
    // is not its path (a temporary that becomes that file).
    static ledger_location file(std::filesystem::path path);
    static ledger_location file(std::filesystem::path path, std::string shown);
    // A PostgreSQL URI, checked by libpq's own parser. Throws ledger_failure (bad_address) naming
    // the URI without its password when it does not parse.
    static ledger_location server(std::string uri);
    // What `--ledger` or ZOR_WM_LEDGER holds: a server when is_server_address(text), else the file
    // that resolve_path makes of it (a front end's rule: "~", the working folder).
    static ledger_location from_text(const std::string& text,
                                     const std::function<std::filesystem::path(const std::string&)>& resolve_path);

    bool is_server() const { return server_; }
    const std::filesystem::path& path() const { return path_; }  // a file's; empty for a server
    const std::string& uri() const { return uri_; }               // a server's, password and all: for connecting only
    // The file's path, or the URI without its password: what messages, answers and the page show.
    const std::string& shown() const { return shown_; }
    // Text from libpq or the server with any trace of the password replaced, for messages.
    std::string scrubbed(std::string_view text) const;

private:
    bool server_ = false;
    std::filesystem::path path_;
    std::string uri_, shown_;
    std::vector<std::string> password_forms_;  // the password as written and as decoded
};

}  // namespace zor::ledger
