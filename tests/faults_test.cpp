// The studio under faults: a disk that fills during a job, its folders removed or unwritable
// while it runs, and a SIGKILL in the middle of a job followed by a fresh start. Each test runs the
// real studio executable in UI mode from a throwaway bundle on a free port (a fake xdg-open first
// on PATH) and talks real HTTP to it on loopback. Full disks and read-only folders are mounts in a
// private mount namespace of the studio's own (root or CAP_SYS_ADMIN; skipped otherwise), so they
// vanish with the studio and other tests never see them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zor::testing::eventually;
using zor::testing::temp_dir;

const fs::path MANUAL = "/usr/share/R/doc/manual/R-intro.pdf";       // 632 KB, its output 830 KB
const fs::path BIG_MANUAL = "/usr/share/R/doc/manual/fullrefman.pdf";  // 2,415 pages: seconds of work

// ---- HTTP on loopback, by hand: the studio closes every connection after its answer ----

struct answer {
    int status = 0;  // 0: no answer (refused, reset, timed out)
    std::string head, body;
    // Parses without exceptions: a body that is not JSON gives a discarded value, for which
    // is_object() is false.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    // Falls back to the raw body, marked as such, so that a failed assertion still shows what came
    // back.
    std::string detail() const {
        auto j = json();
        return j.is_object() && j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>()
                                                                                  : "(no JSON detail) " + body;
    }
};

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// closed peer an error return instead of a SIGPIPE that would end the test program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends one request and reads until the peer closes the connection; the length the answer
// announces is not looked at. Without a complete head the answer keeps status 0.
answer round_trip(int port, const std::string& request, std::chrono::seconds limit = 120s) {
    answer a;
    int fd = zor::testing::connect_loopback(port);
    if (fd < 0) return a;
    std::string raw;
    if (send_all(fd, request)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd p{fd, POLLIN, 0};
        // poll returns after a second at the latest, so the deadline is checked even when nothing
        // arrives.
        while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 1000) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            raw.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    auto end_of_head = raw.find("\r\n\r\n");
    // A status line such as "HTTP/1.1 200" takes 12 characters, with the code at offset 9.
    if (raw.size() < 12 || end_of_head == std::string::npos) return a;
    a.status = std::atoi(raw.substr(9, 3).c_str());
    a.head = raw.substr(0, end_of_head);
    a.body = raw.substr(end_of_head + 4);
    return a;
}

std::string host_header(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

answer get(int port, const std::string& path) {
    return round_trip(port, "GET " + path + " HTTP/1.1\r\n" + host_header(port) + "Connection: close\r\n\r\n");
}

// Must not occur in the uploaded bytes, or the form would end there. Head and body have to use the
// same one.
const std::string BOUNDARY = "zorfaultsboundary7d1f";

// Puts the text fields first, then the file, then the closing boundary with its two extra dashes.
// Field and file names go in unescaped, so they must not contain a quote or a line break.
std::string upload_body(const std::string& file_name, const std::string& bytes,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
            "\"\r\nContent-Type: application/pdf\r\n\r\n" + bytes + "\r\n--" + BOUNDARY + "--\r\n";
    return body;
}

// Built apart from the body, so that a test can announce the full length and send only part of it,
// or change the path before sending.
std::string upload_head(int port, std::size_t body_length) {
    return "POST /api/watermark HTTP/1.1\r\n" + host_header(port) +
           "Content-Type: multipart/form-data; boundary=" + BOUNDARY +
           "\r\nContent-Length: " + std::to_string(body_length) + "\r\nConnection: close\r\n\r\n";
}

answer upload(int port, const std::string& file_name, const std::string& bytes,
              const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    std::string body = upload_body(file_name, bytes, fields);
    return round_trip(port, upload_head(port, body.size()) + body);
}

// ---- the studio in a bundle of its own ----

// A mount made in the studio's own mount namespace before it starts.
struct mount_step {
    // tmpfs lays an empty disk of limited size over the folder; read_only binds the folder onto
    // itself and takes write access away from that bind.
    enum class kind { tmpfs, read_only } what;
    // Has to exist before the studio starts, since nothing in start creates the mount point.
    fs::path where;
    std::size_t bytes = 0;  // tmpfs size
};

// Root (or CAP_SYS_ADMIN) can give a child a private mount namespace with a tmpfs in it.
bool can_mount_privately() {
    // Tried once in a forked child and remembered for the rest of the run. The trial mount belongs
    // to the child's own namespace and goes away when the child exits.
    static const bool able = [] {
        temp_dir dir;
        const std::string target = dir.path().string();
        pid_t pid = fork();
        if (pid == 0) {
            // The child leaves through _exit, so it runs no exit handlers that belong to the test
            // program.
            if (unshare(CLONE_NEWNS) != 0) _exit(1);
            // Without private propagation a mount made here could spread back to the namespace of
            // the test program.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(1);
            _exit(mount("tmpfs", target.c_str(), "tmpfs", 0, "size=64k") == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return able;
}

// Exit code of a child whose mounts could not be set up, distinct from the 127 used when execve
// fails.
constexpr int MOUNT_FAILED = 97;

class studio {
public:
    studio() {
        zor::testing::copy_studio_into(dir_.path());
        fs::create_directories(dir_.path() / "fakebin");
        fs::create_directories(dir_.path() / "home");
        zor::testing::write_script(dir_.path() / "fakebin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    }
    // Asked to end as a user would, so a sanitizer build also checks the studio's exit for leaks.
    ~studio() {
        if (pid_ > 0 && !ended()) kill(pid_, SIGTERM);
        wait_for(15s);
        kill_now();
    }
    studio(const studio&) = delete;
    studio& operator=(const studio&) = delete;

    fs::path bundle() const { return dir_.path(); }
    fs::path exe() const { return dir_.path() / "zor-watermark-studio"; }
    fs::path data() const { return dir_.path() / "ZOR-Watermark-Data"; }
    fs::path output_file() const { return dir_.path() / "output.txt"; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The data folder as the running studio sees it: through its own mount namespace.
    fs::path seen(const fs::path& sub = {}) const {
        // A tmpfs mounted by the studio is invisible from the test's namespace, where only the
        // folder beneath it shows. relative_path drops the leading slash, because appending an
        // absolute path would replace the /proc prefix.
        fs::path d = pid_ > 0 ? fs::path("/proc/" + std::to_string(pid_) + "/root") / data().relative_path() : data();
        return sub.empty() ? d : d / sub;
    }

    // Prepares the environment, arguments and mount options before the fork, which leaves the
    // child little more than system calls. The environment is built from nothing, so a ZOR_WM_DATA
    // set for the test run does not reach the studio.
    void start(const std::vector<mount_step>& mounts = {}) {
        std::vector<std::string> env = {"PATH=" + (dir_.path() / "fakebin").string() + ":" + std::getenv("PATH"),
                                        "HOME=" + (dir_.path() / "home").string(),
                                        "ZOR_WM_PORT=" + std::to_string(port_)};
        // Passed on by name, since the child would not inherit them.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        std::vector<std::string> options;
        // Every mount gets an entry, read-only ones included, so that options[i] belongs to
        // mounts[i].
        for (const auto& m : mounts) options.push_back("size=" + std::to_string(m.bytes));
        const std::string exe_path = exe().string(), out_path = output_file().string();
        std::vector<char*> envp, argv = {const_cast<char*>(exe_path.c_str()), nullptr};
        // Taken once env is complete: a later push_back could move the strings and leave these
        // pointers dangling.
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        // Without this, ended() would report a restarted studio as finished because of its earlier
        // exit.
        status_.reset();
        pid_ = fork();
        if (pid_ == 0) {
            // Opened before the mounts: the bundle itself may become read-only.
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // Both streams go to one file opened for appending, so a restart adds to the output of
            // the earlier run.
            dup2(fd, 1);
            dup2(fd, 2);
            if (!mounts.empty()) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    _exit(MOUNT_FAILED);
                for (std::size_t i = 0; i < mounts.size(); ++i) {
                    const char* where = mounts[i].where.c_str();
                    // Linux ignores MS_RDONLY on the call that creates a bind mount, so a second
                    // call remounts it read-only.
                    bool ok = mounts[i].what == mount_step::kind::tmpfs
                                  ? mount("tmpfs", where, "tmpfs", 0, options[i].c_str()) == 0
                                  : mount(where, where, nullptr, MS_BIND, nullptr) == 0 &&
                                        mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                    if (!ok) _exit(MOUNT_FAILED);
                }
            }
            // Gives the studio an immediate end of file on standard input instead of the terminal
            // of the test run.
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            execve(exe_path.c_str(), argv.data(), envp.data());
            // Reached only when execve fails.
            _exit(127);
        }
    }
    // Starts it and waits until GET / answers 200.
    void start_serving(const std::vector<mount_step>& mounts = {}) {
        start(mounts);
        // Also stops when the process ends, so a studio that dies at startup is reported at once
        // with its output. These assertions return only from this method, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(eventually([&] { return get(port_, "/").status == 200 || ended(); }));
        ASSERT_FALSE(ended()) << "status " << *status_ << "\n" << zor::testing::read_file(output_file());
    }

    // The exit status (negative signal number when killed) once it has ended.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        eventually([&] { return ended(); }, limit);
        return status_;
    }
    // Looks for the exit without blocking. A process can be reaped only once, so the result is
    // stored and later calls answer from status_.
    bool ended() {
        if (!status_ && pid_ > 0) {
            int s = 0;
            // An exit code stays as it is and a signal turns negative: SIGKILL gives -9.
            if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
        }
        return status_.has_value();
    }
    void kill_now() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGKILL);
            int s = 0;
            // Blocks until the process is gone, so its port and open files are released when this
            // returns.
            waitpid(pid_, &s, 0);
            status_ = -SIGKILL;
        }
    }

private:
    // Destroyed after the destructor's body has ended the process that writes into it.
    temp_dir dir_;
    // Chosen once per object, so a restart listens on the same port.
    int port_ = zor::testing::free_port();
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A folder that is missing or cannot be read gives an empty or shortened list rather than an
// exception, which lets tests poll a folder while the studio changes it. The sorting makes lists
// comparable.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Needs both the leading dot and one of the suffixes: ".x.part" counts, "notes.part" and
// "draft.tmp" do not.
bool is_temporary(const std::string& name) {
    return name.starts_with('.') && (name.ends_with(".part") || name.ends_with(".tmp"));
}

// A small job that must succeed: the answer, its download and the download's own validity.
void expect_small_job_works(int port, const std::string& buyer) {
    answer a = upload(port, "small.pdf", zor::testing::make_pdf(2), {{"buyer", buyer}});
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string link = a.json()["download"].get<std::string>();
    answer file = get(port, link);
    ASSERT_EQ(file.status, 200);
    temp_dir check;
    zor::testing::write_file(check / "out.pdf", file.body);
    // qpdf --check exits with 0 only when it finds neither errors nor warnings.
    EXPECT_EQ(zor::testing::run({"qpdf", "--check", (check / "out.pdf").string()}).status, 0);
    EXPECT_NE(zor::testing::mutool_page_text(check / "out.pdf", 2).find(buyer), std::string::npos);
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself.
#define SKIP_WITHOUT_PRIVATE_MOUNTS()                                                                   \
    if (!can_mount_privately())                                                                         \
    GTEST_SKIP() << "needs root or CAP_SYS_ADMIN for a private mount namespace (tmpfs, read-only bind)"

// The sizes decide which step fails. The upload takes 632 KB, so a disk of 256 KB cannot hold it;
// one of 1024 KB holds it but has only about 400 KB left for an output of 830 KB.
TEST(Faults, TheDiskFillsDuringAJob) {
    SKIP_WITHOUT_PRIVATE_MOUNTS();
    const std::string manual = zor::testing::read_file(MANUAL);
    struct Case {
        const char* name;
        std::size_t disk_bytes;
        const char* detail_start;
        std::size_t uploads_left;  // the stored upload stays when the engine fails
    } cases[] = {
        {"the upload does not fit", 256 * 1024, "업로드 파일을 저장할 수 없습니다: ", 0},
        {"the output does not fit", 1024 * 1024, "처리 실패: 출력 파일을 쓸 수 없습니다: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio s;
        // The mount point has to be there before the child lays the tmpfs over it.
        fs::create_directories(s.data());
        ASSERT_NO_FATAL_FAILURE(s.start_serving({{mount_step::kind::tmpfs, s.data(), c.disk_bytes}}));

        answer a = upload(s.port(), "R-intro.pdf", manual, {{"buyer", "Full Disk"}});
        EXPECT_EQ(a.status, 500);
        EXPECT_TRUE(a.detail().starts_with(c.detail_start)) << a.detail();
        EXPECT_NE(a.detail().find("No space left on device"), std::string::npos) << a.detail();

        EXPECT_TRUE(names_in(s.seen("outputs")).empty());
        std::vector<std::string> uploads = names_in(s.seen("uploads"));
        ASSERT_EQ(uploads.size(), c.uploads_left);
        for (const auto& name : uploads) EXPECT_FALSE(is_temporary(name)) << name;
        EXPECT_EQ(get(s.port(), "/").status, 200);

        // Space given back, the next job goes through.
        for (const auto& name : uploads) fs::remove(s.seen("uploads") / name);
        expect_small_job_works(s.port(), "After The Disk Filled");
        EXPECT_FALSE(s.ended());
    }
}

// A batch on a disk that fills after a few copies: the copies made are whole and listed, the rest
// failed with the reason, nothing half-written stays.
TEST(Faults, TheDiskFillsDuringABatch) {
    SKIP_WITHOUT_PRIVATE_MOUNTS();
    studio s;
    fs::create_directories(s.data());
    // The upload (632 KB) and three or four copies (830 KB each) fit.
    ASSERT_NO_FATAL_FAILURE(s.start_serving({{mount_step::kind::tmpfs, s.data(), 4u << 20}}));
    std::string list = "buyer,order\n";
    for (int i = 1; i <= 8; ++i) list += "Buyer " + std::to_string(i) + "," + std::to_string(i) + "\n";
    std::string body = upload_body("R-intro.pdf", zor::testing::read_file(MANUAL), {{"buyers", list}});
    std::string head = upload_head(s.port(), body.size());
    head.replace(head.find("/api/watermark"), 14, "/api/batch");
    answer started = round_trip(s.port(), head + body);
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string id = started.json()["batch"];
    nlohmann::json progress;
    ASSERT_TRUE(eventually([&] {
        progress = get(s.port(), "/api/batch/" + id).json();
        return progress.value("finished", false);
    }, 120s, 100ms));
    EXPECT_EQ(progress["total"], 8);
    EXPECT_EQ(progress["done"], 8);
    const int failed = progress["failed"];
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 8);
    temp_dir check;
    for (const auto& copy : progress["copies"]) {
        SCOPED_TRACE(copy["buyer"].get<std::string>());
        if (copy["download"].is_null()) {
            // The copies are written at once: the full disk stops a copy's file, or its row once
            // the other copies took the space.
            const std::string error = copy["error"];
            EXPECT_TRUE(error.find("No space left on device") != std::string::npos ||
                        error.find("(database or disk is full)") != std::string::npos)
                << error;
            continue;
        }
        answer file = get(s.port(), copy["download"]);
        ASSERT_EQ(file.status, 200);
        zor::testing::write_file(check / "copy.pdf", file.body);
        EXPECT_EQ(zor::testing::run({"qpdf", "--check", (check / "copy.pdf").string()}).status, 0);
        EXPECT_NE(zor::testing::mutool_page_text(check / "copy.pdf", 2).find(copy["buyer"].get<std::string>()),
                  std::string::npos);
    }
    for (const auto& name : names_in(s.seen("outputs"))) EXPECT_FALSE(is_temporary(name)) << name;
    // The archive of the copies made, or the reason the full disk gave for it.
    answer zip = get(s.port(), "/api/batch/" + id + "/zip");
    if (zip.status != 200) {
        EXPECT_EQ(zip.status, 500);
        EXPECT_TRUE(zip.detail().starts_with("ZIP을 만들 수 없습니다: ")) << zip.detail();
    }
    EXPECT_EQ(get(s.port(), "/").status, 200);
}

TEST(Faults, FoldersRemovedWhileRunningAreMadeAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> removed;
    } cases[] = {
        {"outputs", {"outputs"}},
        {"uploads", {"uploads"}},
        {"both", {"uploads", "outputs"}},
        {"the whole data folder", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio s;
        ASSERT_NO_FATAL_FAILURE(s.start_serving());
        expect_small_job_works(s.port(), "Before");
        // The studio runs without mounts here, so the test deletes the very folders it uses. An
        // empty entry stands for the whole data folder.
        for (const auto& sub : c.removed) fs::remove_all(sub.empty() ? s.data() : s.data() / sub);

        expect_small_job_works(s.port(), "After Removal");
        EXPECT_TRUE(fs::is_directory(s.data() / "uploads"));
        EXPECT_TRUE(fs::is_directory(s.data() / "outputs"));
        EXPECT_EQ(get(s.port(), "/").status, 200);
    }
}

TEST(Faults, AnUnwritableDataFolderGivesClearErrors) {
    SKIP_WITHOUT_PRIVATE_MOUNTS();
    struct Case {
        const char* name;
        std::string read_only;  // below the data folder; "" the data folder itself
        const char* detail_start;
    } cases[] = {
        {"data folder", "", "업로드 파일을 저장할 수 없습니다: "},
        {"uploads", "uploads", "업로드 파일을 저장할 수 없습니다: "},
        {"outputs", "outputs", "처리 실패: 출력 파일을 쓸 수 없습니다: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        studio s;
        // Both folders are made beforehand, because the bind needs an existing target and the
        // studio could not create them below a read-only data folder.
        fs::create_directories(s.data() / "uploads");
        fs::create_directories(s.data() / "outputs");
        const fs::path target = c.read_only.empty() ? s.data() : s.data() / c.read_only;
        ASSERT_NO_FATAL_FAILURE(s.start_serving({{mount_step::kind::read_only, target}}));

        // The second attempt shows that a failed job does not change how the next one is answered.
        for (int attempt = 0; attempt < 2; ++attempt) {
            answer a = upload(s.port(), "book.pdf", zor::testing::make_pdf(2));
            EXPECT_EQ(a.status, 500);
            EXPECT_TRUE(a.detail().starts_with(c.detail_start)) << a.detail();
            EXPECT_NE(a.detail().find("Read-only file system"), std::string::npos) << a.detail();
        }
        EXPECT_EQ(get(s.port(), "/").status, 200);
        EXPECT_FALSE(s.ended());
        EXPECT_TRUE(names_in(s.seen("outputs")).empty());
        for (const auto& name : names_in(s.seen("uploads"))) EXPECT_FALSE(is_temporary(name)) << name;
    }
}

TEST(Faults, ADataFolderThatCannotBeCreatedEndsTheStudioWithAReport) {
    SKIP_WITHOUT_PRIVATE_MOUNTS();
    studio s;
    // Uses start, as this studio is expected to end and never serve. The bundle is read-only and
    // holds no data folder yet, so creating it has to fail.
    s.start({{mount_step::kind::read_only, s.bundle()}});
    auto status = s.wait_for(30s);
    ASSERT_TRUE(status.has_value());
    // The value also tells this exit from MOUNT_FAILED (97) and from a failed execve (127).
    EXPECT_EQ(*status, 3);  // ended on its own, not by a signal
    const std::string out = zor::testing::read_file(s.output_file());
    EXPECT_NE(out.find("cannot create the data folder " + s.data().string() + ": Read-only file system"),
              std::string::npos)
        << out;
}

// Brings the studio to a moment when both kinds of temporary file exist, kills it there, and
// checks that the next start clears away its leftovers and nothing else. Catching that moment is a
// race, so up to five jobs are tried.
TEST(Faults, KilledMidJobAndStartedAgain) {
    const std::string big = zor::testing::read_file(BIG_MANUAL);
    studio s;
    ASSERT_NO_FATAL_FAILURE(s.start_serving());
    const fs::path uploads = s.data() / "uploads", outputs = s.data() / "outputs";
    auto temporaries_in = [](const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& name : names_in(folder))
            if (is_temporary(name)) found.push_back(name);
        return found;
    };

    // An upload still arriving leaves its part file; a second, whole upload runs the engine. The
    // studio is killed while the engine saves, which is when its temporary output exists.
    std::string slow_body = upload_body("slow.pdf", big, {});
    int slow = zor::testing::connect_loopback(s.port());
    ASSERT_GE(slow, 0);
    // The head announces the whole body but only 256 KB follow, which keeps the studio waiting for
    // the rest.
    ASSERT_TRUE(send_all(slow, upload_head(s.port(), slow_body.size()) + slow_body.substr(0, 256 * 1024)));
    std::size_t sent = 256 * 1024;
    bool caught = false;
    // An attempt ends when the temporary output is seen and the studio killed, when the finished
    // output shows that the save slipped by between two looks, or after 120 seconds.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        // upload blocks until an answer comes, so it runs beside the polling. Killing the studio
        // closes the connection, which lets the thread finish.
        std::thread job([&] { upload(s.port(), "fullrefman.pdf", big, {{"buyer", "Killed Job"}}); });
        auto deadline = std::chrono::steady_clock::now() + 120s;
        auto last_trickle = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            bool saving = false, done = false;
            for (const auto& name : names_in(outputs)) {
                saving |= name.ends_with(".tmp");
                done |= name.ends_with("_fullrefman_ZOR_watermarked.pdf");
            }
            if (saving) {
                // Comes straight after the sighting, since any delay would give the engine time to
                // finish saving.
                s.kill_now();
                caught = true;
                break;
            }
            if (done) break;
            // A byte now and then keeps the slow upload from timing out on the studio's side.
            if (std::chrono::steady_clock::now() - last_trickle > 200ms) {
                // sent moves on by one, so each byte continues the form where the previous one
                // stopped.
                send_all(slow, slow_body.substr(sent++, 1));
                last_trickle = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(1ms);
        }
        // Destroying a thread that was not joined would terminate the test program.
        job.join();
        // A finished output left here would make the next attempt give up at its first look.
        for (const auto& name : names_in(outputs))
            if (name.ends_with("_fullrefman_ZOR_watermarked.pdf")) fs::remove(outputs / name);
    }
    // Closed only after the kill, so that the part file is left by the killed studio and not by a
    // client that hung up.
    close(slow);
    ASSERT_TRUE(caught) << "the engine never was seen saving";
    ASSERT_EQ(temporaries_in(uploads).size(), 1u) << "the slow upload's part file";
    ASSERT_EQ(temporaries_in(outputs).size(), 1u) << "the engine's temporary output";
    for (const auto& name : names_in(outputs)) EXPECT_FALSE(name.ends_with(".pdf")) << "a partial output: " << name;

    // Files that only look like the studio's own stay where they are.
    const std::vector<fs::path> lookalikes = {
        uploads / "notes.part",
        uploads / ".0123456789ab.part.pdf",
        outputs / "draft.tmp",
        outputs / ".0123456789ab_x_ZOR_watermarked.pdf.tmp",
        s.data() / ".0123456789ab.part",
        s.data() / ".0123456789ab_x_ZOR_watermarked.pdf.00112233aabbccdd.tmp",
    };
    // The last two are there for their place: they lie in the data folder itself, not in uploads
    // or outputs.
    for (const auto& p : lookalikes) zor::testing::write_file(p, "mine");

    ASSERT_NO_FATAL_FAILURE(s.start_serving());
    EXPECT_TRUE(temporaries_in(uploads).empty());
    // is_temporary also matches the planted name with the leading dot and the .tmp ending, so that
    // one is expected to remain. The engine's own leftover must be gone, and "draft.tmp" is not
    // counted because it has no leading dot.
    EXPECT_EQ(temporaries_in(outputs), std::vector<std::string>{".0123456789ab_x_ZOR_watermarked.pdf.tmp"});
    for (const auto& p : lookalikes) EXPECT_TRUE(fs::exists(p)) << p;
    expect_small_job_works(s.port(), "After The Restart");
}

}  // namespace
