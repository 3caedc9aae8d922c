// One ledger in a PostgreSQL database shared by two studios and the command line, as a seller's
// staff on several machines would share it: four command-line batches and a studio issue into it
// at once, and every copy is named afterwards from the other studio and from the command line; a
// buyer erased on one studio is erased on the other. The studios are the real executable in UI
// mode, each from a throwaway bundle of its own, spoken to over HTTP on loopback; the database is
// on a server of the test's own, reached over TCP with a password that nothing shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "postgres_server.h"
#include "programs_under_test.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string CLI = ZOR_WATERMARK_PDF_EXE;
const std::string PASSWORD = "Shared-Pw-3141";

// The studio in UI mode from a bundle of its own (its data folder beside it), with a do-nothing
// browser opener first on PATH.
class studio_process {
public:
    explicit studio_process(const std::string& ledger) {
        zor::testing::copy_studio_into(dir_.path());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "fakebin");
        zor::testing::write_script(dir_ / "fakebin" / "xdg-open", "#!/bin/sh\nexit 0\n");
        std::vector<std::string> env{"PATH=" + (dir_ / "fakebin").string() + ":" + std::getenv("PATH"),
                                     "HOME=" + (dir_ / "home").string(), "ZOR_WM_PORT=" + std::to_string(port_),
                                     "ZOR_WM_LEDGER=" + ledger};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        const std::string exe = (dir_ / "zor-watermark-studio").string(), out = (dir_ / "output.txt").string();
        std::vector<char*> envp, argv{const_cast<char*>(exe.c_str()), nullptr};
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        const bool answers = zor::testing::eventually([&] {
            auto r = client().Get("/");
            return r && r->status == 200;
        });
        if (!answers) ADD_FAILURE() << "the studio did not answer: " << read_file(dir_ / "output.txt");
    }
    // Asked to end as a user would, so a sanitizer build also checks its exit.
    ~studio_process() {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, WNOHANG);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(300, 0);
        return c;
    }
    fs::path data() const { return dir_ / "ZOR-Watermark-Data"; }
    std::string output() const { return read_file(dir_ / "output.txt"); }

private:
    temp_dir dir_;
    int port_ = zor::testing::free_port();
    pid_t pid_ = -1;
};

httplib::MultipartFormDataItems upload(const std::string& filename, const std::string& bytes,
                                       std::vector<std::pair<std::string, std::string>> fields = {}) {
    httplib::MultipartFormDataItems items;
    for (auto& [k, v] : fields) items.push_back({k, v, "", ""});
    items.push_back({"file", bytes, filename, "application/pdf"});
    return items;
}

TEST(SharedLedger, BatchesAndAStudioIssueIntoOneDatabaseAtOnceAndAnotherStudioNamesEveryCopy) {
    ZOR_START_POSTGRES(pg);
    pg->create_database("shop");
    const std::string uri = pg->password_uri("shop", "seller", PASSWORD);
    const std::string shown = fmt::format("postgresql://seller@127.0.0.1:{}/shop", pg->port());
    temp_dir work;
    const std::string book = zor::testing::make_text_book(12);
    write_file(work / "book.pdf", book);
    studio_process first(uri), second(uri);

    // Four batches of three and one copy on the first studio, all at once.
    constexpr int batches = 4, per_batch = 3;
    std::vector<std::future<run_output>> cli_runs;
    for (int b = 0; b < batches; ++b) {
        std::string list = "buyer,order\n";
        for (int i = 0; i < per_batch; ++i) list += fmt::format("batch {} buyer {},ORD-{}-{}\n", b, i, b, i);
        write_file(work / fmt::format("list{}.csv", b), list);
        cli_runs.push_back(std::async(std::launch::async, [&, b] {
            return run({CLI, (work / "book.pdf").string(), "--buyers", (work / fmt::format("list{}.csv", b)).string(), "-o",
                        (work / fmt::format("out{}", b)).string(), "--ledger", uri});
        }));
    }
    auto studio_issue = std::async(std::launch::async, [&] {
        return first.client().Post("/api/watermark", upload("강의.pdf", book, {{"buyer", "studio buyer"}, {"order", "WEB-1"}}));
    });
    for (auto& r : cli_runs) {
        const run_output done = r.get();
        EXPECT_EQ(done.status, 0) << done.out << done.err;
    }
    const auto issued = studio_issue.get();
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->status, 200) << issued->body;
    const json answer = json::parse(issued->body);
    const std::string studio_copy_id = answer["copy_id"];
    auto downloaded = first.client().Get(answer["download"].get<std::string>());
    ASSERT_TRUE(downloaded);
    write_file(work / "studio copy.pdf", downloaded->body);

    // Every copy, the second studio's list, no row lost or doubled.
    auto listed = second.client().Get("/api/ledger?limit=100");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    const json rows = json::parse(listed->body)["copies"];
    EXPECT_EQ(rows.size(), std::size_t(batches * per_batch + 1));
    std::set<std::string> ids, buyers;
    for (const auto& row : rows) {
        ids.insert(row["copy_id"].get<std::string>());
        buyers.insert(row["buyer"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), rows.size());
    EXPECT_EQ(buyers.size(), rows.size());

    // Each copy named by the second studio and by the command line.
    std::vector<std::pair<fs::path, std::string>> copies{{work / "studio copy.pdf", "studio buyer"}};
    for (int b = 0; b < batches; ++b)
        for (const auto& e : fs::directory_iterator(work / fmt::format("out{}", b)))
            copies.emplace_back(e.path(), "");
    ASSERT_EQ(copies.size(), std::size_t(batches * per_batch + 1));
    for (const auto& [file, buyer] : copies) {
        SCOPED_TRACE(file.string());
        auto named = second.client().Post("/api/identify", upload("suspect.pdf", read_file(file)));
        ASSERT_TRUE(named);
        ASSERT_EQ(named->status, 200) << named->body;
        const json by_studio = json::parse(named->body);
        ASSERT_EQ(by_studio["copies"].size(), 1u) << named->body;
        EXPECT_TRUE(ids.count(by_studio["copies"][0]["copy_id"].get<std::string>()));
        if (!buyer.empty()) {
            EXPECT_EQ(by_studio["copies"][0]["buyer"], buyer);
        }
        const run_output by_cli = run({CLI, "--identify", file.string(), "--ledger", uri, "--json"});
        ASSERT_EQ(by_cli.status, 0) << by_cli.err;
        EXPECT_EQ(json::parse(by_cli.out)["copies"][0]["copy_id"], by_studio["copies"][0]["copy_id"]);
    }

    // Erased on the second studio, erased for the first.
    auto erased = second.client().Post("/api/ledger/erase", json{{"copy_id", studio_copy_id}}.dump(), "application/json");
    ASSERT_TRUE(erased);
    ASSERT_EQ(erased->status, 200) << erased->body;
    EXPECT_EQ(json::parse(erased->body)["already"], false);
    auto named = first.client().Post("/api/identify", upload("suspect.pdf", read_file(work / "studio copy.pdf")));
    ASSERT_TRUE(named);
    const json after = json::parse(named->body);
    EXPECT_TRUE(after["copies"][0]["erased"].get<bool>());
    EXPECT_EQ(after["copies"][0]["buyer"], "");

    // The first studio's snapshot of the shared ledger, and nothing that shows the password.
    auto backup = first.client().Get("/api/ledger/backup");
    ASSERT_TRUE(backup);
    const json status = json::parse(backup->body);
    EXPECT_EQ(status["ledger"], shown);
    EXPECT_EQ(status["kind"], "database");
    ASSERT_TRUE(status["folders"][0]["latest"].is_string()) << backup->body;
    const run_output checked = run({CLI, "--check-ledger", "--ledger", status["folders"][0]["latest"].get<std::string>()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    for (const studio_process* s : {&first, &second}) {
        EXPECT_EQ(s->output().find(PASSWORD), std::string::npos);
        if (fs::exists(s->data() / "studio.log")) {
            EXPECT_EQ(read_file(s->data() / "studio.log").find(PASSWORD), std::string::npos);
        }
    }
    EXPECT_EQ(backup->body.find(PASSWORD), std::string::npos);
    EXPECT_EQ(listed->body.find(PASSWORD), std::string::npos);
}

}  // namespace
