/*
 * Runs a throwaway PostgreSQL server by driving initdb, pg_ctl and psql as child processes.
 * start() finds the programs, prepares a folder the server's user can use, runs initdb and hands
 * over to restart(), which also serves later starts after stop(). Commands that touch the cluster
 * go through as_server_user(), while the SQL helpers go through psql() over the socket. A child
 * whose failure matters is passed to require(), which turns a non-zero exit status into an
 * exception carrying its output.
 */
#include "postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace zor::testing {

namespace fs = std::filesystem;

namespace {

// Debian keeps the server's programs out of PATH, one folder per major version.
std::optional<fs::path> server_bin() {
    std::optional<fs::path> best;
    std::error_code ec;
    // A missing folder sets ec instead of throwing, so the loop is skipped and the result stays
    // empty.
    for (auto it = fs::directory_iterator("/usr/lib/postgresql", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path bin = it->path() / "bin";
        // Both programs must be there for a folder to count. Candidates are compared as paths, so
        // with 15 and 16 installed, 16/bin wins.
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && (!best || bin > *best)) best = bin;
    }
    return best;
}

void require(const run_output& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.status) + "): " + r.out + r.err);
}

}  // namespace

std::vector<std::string> postgres_server::as_server_user(std::vector<std::string> argv) const {
    if (!as_nobody_) return argv;
    // By number: the group of "nobody" is "nogroup" on Debian and "nobody" elsewhere.
    const passwd* nobody = getpwnam("nobody");
    std::vector<std::string> wrapped{"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::unique_ptr<postgres_server> postgres_server::start(std::string* why, bool durable) {
    const auto bin = server_bin();
    if (!bin) {
        *why = "PostgreSQL's server is not installed (Debian package postgresql: /usr/lib/postgresql/*/bin/initdb)";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<postgres_server> s(new postgres_server);
    s->bin_ = *bin;
    s->data_ = s->dir_ / "data";
    s->socket_dir_ = s->dir_.path();
    s->log_ = s->dir_ / "server.log";
    s->as_nobody_ = geteuid() == 0;
    s->durable_ = durable;
    if (s->as_nobody_) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) throw std::runtime_error("no user nobody to run the PostgreSQL server as");
        // Done before initdb, which has to create the data folder inside this one as that user.
        if (chown(s->dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot give the server's folder to nobody");
    }
    const fs::path password_file = s->dir_ / "superuser-password";
    write_file(password_file, "not-used-over-the-socket\n");
    if (s->as_nobody_) {
        const passwd* nobody = getpwnam("nobody");
        chown(password_file.c_str(), nobody->pw_uid, nobody->pw_gid);
        // The folder lies below the temporary folder, whose parents "nobody" must be able to pass.
        if (run(s->as_server_user({"test", "-w", s->dir_.path().string()})).status != 0)
            throw std::runtime_error("the user nobody cannot reach " + s->dir_.path().string() +
                                     " to run the PostgreSQL server there: point TMPDIR at a folder every user may pass, such as /tmp");
    }
    require(run(s->as_server_user({(s->bin_ / "initdb").string(), "-D", s->data_.string(), "-U", "postgres",
                                   "--auth-local=trust", "--auth-host=scram-sha-256", "--pwfile=" + password_file.string(),
                                   "-E", "UTF8", "--locale=C.UTF-8", "-N"})),
            "initdb");
    s->restart();
    return s;
}

void postgres_server::restart() {
    // The first start picks a port and later ones reuse it, so URIs handed out earlier still work
    // after stop() and restart().
    port_ = port_ ? port_ : free_port();
    const std::string options = "-k " + socket_dir_.string() + " -p " + std::to_string(port_) +
                                " -c listen_addresses=127.0.0.1 -c max_connections=100" + (durable_ ? "" : " -c fsync=off");
    // With -w, pg_ctl returns once the server accepts connections, or fails after 60 seconds.
    require(run(as_server_user({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-l", log_.string(), "-o", options, "-w",
                                "-t", "60", "start"})),
            "pg_ctl start");
    running_ = true;
}

void postgres_server::stop() {
    if (!running_) return;
    // Immediate mode skips the shutdown checkpoint, so the next start goes through crash recovery.
    // The exit status is not checked, as this also runs from the destructor.
    run(as_server_user({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "immediate", "-w", "stop"}));
    running_ = false;
}

// The body runs before the members are destroyed, so the server is down before dir_ goes.
postgres_server::~postgres_server() { stop(); }

std::string postgres_server::socket_uri(const std::string& database) const {
    // The host is left empty after the @ because a socket folder contains slashes; it travels as
    // the host parameter instead.
    return "postgresql://postgres@/" + database + "?host=" + socket_dir_.string() + "&port=" + std::to_string(port_);
}

std::string postgres_server::psql(const std::string& database, const std::string& sql) const {
    const run_output r = run({"psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-d", socket_uri(database), "-c", sql});
    require(r, "psql " + sql);
    return r.out;
}

std::string postgres_server::create_database(const std::string& name) {
    // The name is spliced in unquoted and PostgreSQL folds it to lower case, so pass a plain
    // lower-case identifier or the returned URI will not match.
    psql("postgres", "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0");
    return socket_uri(name);
}

std::string postgres_server::password_uri(const std::string& database, const std::string& user, const std::string& password) {
    // The role must not exist yet and the database must. The password enters both an SQL literal
    // and a URI unescaped, so keep it to letters and digits.
    psql("postgres", "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "'");
    psql("postgres", "ALTER DATABASE " + database + " OWNER TO " + user);
    return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

void postgres_server::drop_connections(const std::string& database) const {
    // The application_name condition spares other sessions on the same database, such as a test's
    // own psql.
    psql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database +
                         "' AND application_name = 'zor-watermark'");
}

}  // namespace zor::testing
