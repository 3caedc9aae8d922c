// A PostgreSQL server of a test's own, from Debian's postgresql package: initdb into a throwaway
// folder, then the server on a Unix socket in that folder and on 127.0.0.1 at a free port; stopped
// and removed when the owner goes. initdb and the server refuse to run as root, so a test run as
// root starts them as the user "nobody" through util-linux's setpriv (the folder is handed to that
// user first); an ordinary user runs them as itself.
//
// Local (socket) connections are trusted for the superuser "postgres"; connections over TCP need a
// password (SCRAM), which is what a seller's URI with a password meets.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace zor::testing {

class postgres_server {
public:
    // The server, started and ready; nullptr with *why set when the package is not installed
    // (the test is then skipped with that message). Throws std::runtime_error when it is
    // installed but does not start. Tests kill clients, never the machine, so the server does not
    // wait for the disk unless `durable` (the benchmarks' figures).
    static std::unique_ptr<postgres_server> start(std::string* why, bool durable = false);
    ~postgres_server();
    postgres_server(const postgres_server&) = delete;
    postgres_server& operator=(const postgres_server&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& socket_dir() const { return socket_dir_; }

    // Creates a database (UTF-8) and returns its URI over the socket as the superuser.
    std::string create_database(const std::string& name);
    // The URI of a database over the socket, as the superuser.
    std::string socket_uri(const std::string& database) const;
    // Creates a role that may log in with a password and owns the database; returns the URI of
    // the database over TCP with that user and password in it.
    std::string password_uri(const std::string& database, const std::string& user, const std::string& password);
    // Runs SQL through psql as the superuser over the socket; throws with psql's message on failure.
    std::string psql(const std::string& database, const std::string& sql) const;
    // Ends every connection of the studio's programs to the database (pg_terminate_backend).
    void drop_connections(const std::string& database) const;
    // Stops the server at once (as a crash would), or starts it again.
    void stop();
    void restart();

private:
    postgres_server() = default;
    std::vector<std::string> as_server_user(std::vector<std::string> argv) const;

    temp_dir dir_;
    std::filesystem::path bin_, data_, socket_dir_, log_;
    int port_ = 0;
    bool as_nobody_ = false;
    bool durable_ = false;
    bool running_ = false;
};

}  // namespace zor::testing

// In a test: the server of this test, or the test skipped with the reason.
#define ZOR_START_POSTGRES(var)                                      \
    std::string var##_why;                                           \
    auto var = ::zor::testing::postgres_server::start(&var##_why);   \
    if (!var) GTEST_SKIP() << var##_why
