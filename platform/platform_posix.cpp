// What Linux and macOS share: processes through posix_spawn, signals, sockets, the environment.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform.h"
#include "port_listing.h"
#include "posix_start.h"

// Starts, watches and signals child processes, and wraps file reading, TCP probing and the
// environment for POSIX systems. Program starts meet in spawn_raw, which takes prepared file
// actions and adds signal attributes and C arrays; capture, start_detached_errno and spawn differ
// in where the child's streams go and in who reaps it. Small owner classes release descriptors and
// spawn objects on each way out, including exceptions. on_termination_request depends on call
// order, because threads inherit the signal mask of the thread that starts them.
extern char** environ;

namespace zor::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw platform_error(what + ": " + errno_text(err));
}

// A descriptor owned by one object; closed on destruction.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    // The self-check matters: without it, reset would close the very descriptor that is being
    // moved.
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it, for when something else, such as a FILE stream,
    // has become its owner.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The C arrays that posix_spawn wants, kept alive by the strings they point into.
class c_strings {
public:
    // The pointers are taken after the strings have reached their final place, because a short
    // string may keep its characters inside the string object itself. The null pointer at the end
    // is how posix_spawn finds the end of the array.
    explicit c_strings(std::vector<std::string> items) : items_(std::move(items)) {
        for (auto& s : items_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    char* const* get() { return ptrs_.data(); }

private:
    std::vector<std::string> items_;
    std::vector<char*> ptrs_;
};

// Not copyable, since two copies would destroy the same underlying object twice.
class file_actions {
public:
    file_actions() { posix_spawn_file_actions_init(&fa_); }
    ~file_actions() { posix_spawn_file_actions_destroy(&fa_); }
    file_actions(const file_actions&) = delete;
    file_actions& operator=(const file_actions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

class spawn_attributes {
public:
    explicit spawn_attributes(bool new_session) {
        posix_spawnattr_init(&attr_);
        // The launcher ignores SIGPIPE so that a vanished standard output only drops log echoes;
        // children get the default action back.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        // A mask blocked on the calling thread would otherwise be the child's too.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        // A session of its own separates the child from our controlling terminal, so a Ctrl+C
        // typed there does not reach it.
        if (new_session) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~spawn_attributes() { posix_spawnattr_destroy(&attr_); }
    spawn_attributes(const spawn_attributes&) = delete;
    spawn_attributes& operator=(const spawn_attributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

std::vector<std::string> environment_strings(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Starts argv (looked up on PATH when argv[0] has no slash). Returns the PID or the error number.
int spawn_raw(const std::vector<std::string>& argv, file_actions& fa, bool new_session,
              const std::optional<std::map<std::string, std::string>>& env, pid_t& pid) {
    if (argv.empty()) return EINVAL;
    spawn_attributes attr(new_session);
    c_strings args(argv);
    std::optional<c_strings> envp;
    // envp is declared outside this condition because the strings must live until posix_spawnp
    // returns.
    if (env) envp.emplace(environment_strings(*env));
    // Without env the child gets our current environment. The call returns its error number
    // directly instead of setting errno.
    return posix_spawnp(&pid, argv[0].c_str(), fa.get(), attr.get(), args.get(), envp ? envp->get() : environ);
}

// Folds a wait status into one number: exit code 3 gives 3, and death by SIGKILL gives -9.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return -1;
}

// Blocks until the child ends and reaps it. A signal that interrupts the wait just starts it
// again; another failure, such as no such child, gives -1.
int wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decode_status(raw);
}

// Both ends close on exec, so other children started meanwhile never hold the pipe open.
unique_fd cloexec_pipe_read_end(int fds[2]) {
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    // Takes ownership of the read end alone; the caller has to wrap fds[1] itself.
    return unique_fd(fds[0]);
}

// Runs argv to its end and collects its standard output, plus standard error if merged. nullopt
// means that the program could not be started; a program that ran and failed still gives a result,
// with its status.
std::optional<run_result> capture(const std::vector<std::string>& argv, bool merge_stderr) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    unique_fd read_end = cloexec_pipe_read_end(fds);
    unique_fd write_end(fds[1]);

    file_actions fa;
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 1 survives in the
    // child while the original write end closes there.
    posix_spawn_file_actions_adddup2(fa.get(), write_end.get(), 1);
    if (merge_stderr) posix_spawn_file_actions_adddup2(fa.get(), write_end.get(), 2);
    else posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    if (spawn_raw(argv, fa, false, std::nullopt, pid) != 0) return std::nullopt;
    // As long as we hold a write end ourselves, the read loop below would never see the end of the
    // output.
    write_end.reset();

    run_result result;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    // Waiting comes after the pipe is drained. The other way round, a child with more output than
    // the pipe holds would block on writing while we block on its exit.
    result.status = wait_for(pid);
    return result;
}

}  // namespace

int current_pid() { return static_cast<int>(::getpid()); }

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw_errno("cannot set " + name, errno);
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        // The first equals sign splits the entry, so "A=b=c" becomes A with the value "b=c".
        // Entries without a name are skipped, and for a repeated name emplace keeps the first
        // value.
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry, and then leaves found null. The
    // strings in pw point into buf, so the path is built while buf is still alive.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto executable = [](const std::filesystem::path& p) {
        struct stat st{};
        // Folders can carry the execute permission too, hence the test for a regular file.
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is a path already and is not looked up on PATH, the same rule that
    // posix_spawnp follows.
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    std::string path = get_env("PATH").value_or("/usr/bin:/bin");
    size_t pos = 0;
    for (;;) {
        size_t end = path.find(':', pos);
        std::string dir = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // An empty PATH entry stands for the current directory: "/bin::/opt" tries /bin/name,
        // ./name and /opt/name, in that order.
        std::filesystem::path candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
        if (executable(candidate)) return candidate;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<run_result> run_capture(const std::vector<std::string>& argv, bool merge_stderr) {
    return capture(argv, merge_stderr);
}

std::optional<run_result> run_shell_capture(const std::string& command_line) {
    return capture({"/bin/sh", "-c", command_line}, false);
}

// Starts argv in a new session with its three standard streams on /dev/null. Returns 0 or the
// error number of the start; what the program does afterwards is not reported.
int start_detached_errno(const std::vector<std::string>& argv) {
    file_actions fa;
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (int err = spawn_raw(argv, fa, true, std::nullopt, pid)) return err;
    // Nobody polls a detached program, so a thread of its own reaps it and no zombie is left.
    try {
        // If no thread can be made, the program is running all the same, so the exception is
        // swallowed and the start still counts as a success.
        std::thread([pid] { wait_for(pid); }).detach();
    } catch (...) {
    }
    return 0;
}

std::string start_failure_text(const std::string& program, int err) {
    return "cannot start " + program + ": " + errno_text(err);
}

bool start_detached(const std::vector<std::string>& argv) { return start_detached_errno(argv) == 0; }

child_process::~child_process() = default;

std::optional<int> child_process::poll() {
    // Once the child is reaped its ID may be given to another process, so a known status is
    // returned without asking the system again.
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means that the child is still running, and status_ stays empty.
    if (r == pid_) status_ = decode_status(raw);
    return status_;
}

child_process spawn(const spawn_options& options) {
    if (options.argv.empty()) throw platform_error("cannot start a program: no program given");
    file_actions fa;
    unique_fd out;
    // A child of ours must never read our standard input: in MCP mode it carries the protocol.
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    if (!options.append_output_to.empty()) {
        // Opened here in the parent, so a relative path counts from our directory and not from
        // working_dir, and a failure can be reported with the file's name. Output and error share
        // this one open file, and O_APPEND puts each write at its current end.
        out = unique_fd(::open(options.append_output_to.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (out.get() < 0) throw_errno("cannot open " + options.append_output_to.string(), errno);
        posix_spawn_file_actions_adddup2(fa.get(), out.get(), 1);
        posix_spawn_file_actions_adddup2(fa.get(), out.get(), 2);
    }
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(fa.get(), options.working_dir.c_str());
    pid_t pid = -1;
    int err = spawn_raw(options.argv, fa, options.new_session, options.env, pid);
    if (err != 0) throw platform_error(start_failure_text(options.argv[0], err));
    return child_process(static_cast<int>(pid));
}

signal_result terminate_process(int pid, bool force) {
    // To kill, 0 and negative numbers address process groups or every process we may signal, so
    // they must not get through.
    if (pid <= 0) return {signal_outcome::failed, "not a process ID: " + std::to_string(pid)};
    // Delivered means that the signal was sent; the process may still be running, and on SIGTERM
    // it may choose to go on.
    if (::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0) return {signal_outcome::delivered, ""};
    int err = errno;
    if (err == ESRCH) return {signal_outcome::no_such_process, errno_text(err)};
    return {signal_outcome::failed, errno_text(err)};
}

// A child that has ended but is not yet reaped still counts as existing here.
bool process_exists(int pid) {
    // Signal 0 only asks; EPERM means the process is there but belongs to someone else.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// SIGSTOP cannot be caught or ignored; the process stays suspended until a SIGCONT resumes it from
// here.
void stop_this_process() { ::raise(SIGSTOP); }

// Has to be called before bind. SO_REUSEADDR lets a restarted server take its port again while old
// connections linger in TIME_WAIT.
void prepare_listening_socket(std::uintptr_t socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A listing that cannot be run, fails or names no process gives nullopt, so a returned vector is
// not empty.
std::optional<std::vector<int>> listening_pids(int port) {
    if (port < 1 || port > 65535) return std::nullopt;  // no listing could name such a port
    auto listing = run_capture({"lsof", "-t", "-sTCP:LISTEN", "-i", "tcp:" + std::to_string(port)});
    if (!listing || listing->status != 0) return std::nullopt;
    auto pids = parse_lsof_pids(listing->output);
    if (pids.empty()) return std::nullopt;
    return pids;
}

opened_file open_for_reading(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO that no one writes to would wait for a writer. O_NOCTTY: a
    // terminal opened here must not become the controlling one.
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno("cannot open " + path.string(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot examine " + path.string(), errno);
    opened_file opened;
    if (S_ISDIR(st.st_mode)) opened.kind = file_kind::directory;
    // Neither a folder nor a FIFO or device gets a stream; for the latter, kind keeps the default
    // of opened_file.
    if (!S_ISREG(st.st_mode)) return opened;
    // Reads of a regular file never wait; the flag is cleared so the stream reads as usual.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (!stream) throw_errno("cannot read " + path.string(), errno);
    // From here on the stream closes the descriptor. Releasing it earlier would leak it when
    // fdopen fails.
    fd.release();
    opened.kind = file_kind::regular;
    opened.stream.reset(stream);
    return opened;
}

// The result is meant for read_at. Closing it leaves the first stream open, as each has its own
// descriptor.
unique_file reopen_for_reading_at(std::FILE* file) {
    // A duplicate shares the first stream's offset, which pread neither reads nor moves.
    unique_fd fd(::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) throw_errno("cannot reopen the file", errno);
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (!stream) throw_errno("cannot reopen the file", errno);
    fd.release();
    return unique_file(stream);
}

// Reads up to size bytes at offset without moving the stream's position. A short count means that
// the end of the file was reached.
size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        // A read may return less than asked: if 4096 of 10000 bytes arrive, the next turn asks for
        // 5904 at offset + 4096.
        ssize_t n = ::pread(::fileno(file), static_cast<char*>(buffer) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read the file", errno);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (port < 0 || port > 65535) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    // One deadline covers the connection attempts to all addresses together. The name lookup above
    // is finished by now and does not count against it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        unique_fd fd(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (fd.get() < 0) continue;
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
            break;
        }
        // A non-blocking connect normally reports EINPROGRESS and goes on in the background; other
        // errors move on to the next address.
        if (errno != EINPROGRESS) continue;
        for (;;) {
            // Worked out anew in each turn, so that interrupted polls do not extend the total
            // wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd.get(), POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                // poll also reports a socket whose connection attempt failed, so SO_ERROR decides
                // whether it is really connected.
                int so_error = 0;
                socklen_t len = sizeof so_error;
                connected = ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
            }
            break;
        }
    }
    ::freeaddrinfo(found);
    return connected;
}

std::optional<std::string> read_console_line() {
    std::string line;
    // nullopt means the end of input, while an empty line comes back as an empty string.
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void use_utf8_console() {}

// Call it before other threads start: they inherit the blocked mask, whereas a thread already
// running would still take SIGTERM with its default action. The handler runs on an ordinary thread
// rather than in a signal handler, so it may lock and allocate.
void on_termination_request(std::function<void()> handler) {
    sigset_t requests;
    sigemptyset(&requests);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&requests, s);
    if (pthread_sigmask(SIG_BLOCK, &requests, nullptr) != 0) return;
    try {
        std::thread([requests, handler = std::move(handler)] {
            int received = 0;
            // Takes one request. A second one that arrives while the handler runs stays pending
            // until the unblocking below and then ends the process.
            if (sigwait(&requests, &received) != 0) return;
            try {
                handler();
            } catch (...) {
                // The request still ends the process through a second signal or SIGKILL.
            }
            // From now on the requests take their default action again, delivered to this thread.
            pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
            // The thread must stay alive, as it is the one that no longer blocks the requests.
            for (;;) ::pause();
        }).detach();
    } catch (...) {
        // With nobody waiting for them, blocked requests would have no effect, so their default
        // action is restored.
        pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
    }
}

}  // namespace zor::platform
