// The two kinds of ledger side by side: an SQLite file (synchronous = FULL) and a PostgreSQL
// database on a server started here (fsync on), both on the disk of the temporary folder.
//   - the time to record a copy as an issue does (claim, row, finish: three transactions) at
//     1,000 and 10,000 copies, and of identify against that many copies of one book (a real traced
//     copy of BOOK with its legal pages cut off, scored against every copy);
//   - the time and size of a snapshot at 10,000 copies;
//   - issuing throughput of the ledger with 1, 4 and 8 writer processes at once, each with its own
//     connection, each recording WRITES copies as an issue does, into a ledger of 1,000 copies
//     (a new file's WAL grows with every commit at first, and growing costs the disk a journal
//     entry per commit; an established ledger's WAL is written over in place).
//   ledger-kinds BOOK [WRITES]      (WRITES default 200)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file_hash.h"
#include "identify.h"
#include "issuance_ledger.h"
#include "issue_copy.h"
#include "postgres_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zor;
using clock_type = std::chrono::steady_clock;

namespace {

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// A copy of the issued one's book, as another buyer's: what identify scores a suspect against.
ledger::copy_record innocent(ledger::issuance_ledger& l, const ledger::copy_record& model, int k) {
    ledger::copy_record r = model;
    r.id = l.new_copy_id();
    r.buyer = "buyer " + std::to_string(k);
    r.order = "FILL-" + std::to_string(k);
    r.output_sha256 = ledger::sha256_hex(r.id.hex());
    return r;
}

// One copy recorded as an issue records it: claimed, recorded, finished.
void record_as_issued(ledger::issuance_ledger& l, const ledger::copy_record& model, int k) {
    const ledger::copy_record r = innocent(l, model, k);
    l.begin_issue({r.id, "bench", "bench", "/x/.c.tmp", "/x/c.pdf"});
    l.record(r);
    l.finish_issue(r.id);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ledger-kinds BOOK [WRITES]\n");
        return 2;
    }
    const fs::path book = argv[1];
    const int writes = argc > 2 ? std::stoi(argv[2]) : 200;
    std::string why;
    auto server = zor::testing::postgres_server::start(&why, true);
    if (!server) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    zor::testing::temp_dir dir;
    struct kind {
        const char* name;
        ledger::ledger_location where;
    };
    std::vector<kind> kinds{{"SQLite", ledger::ledger_location::file(dir / "ledger.sqlite3")},
                            {"PostgreSQL", ledger::ledger_location::server(server->create_database("ledger"))}};

    std::printf("%-11s %7s %16s %14s\n", "kind", "copies", "record (ms/copy)", "identify (ms)");
    for (const kind& k : kinds) {
        auto l = ledger::issuance_ledger::open_for_issuing(k.where);
        engine::job_request request;
        request.source = book.string();
        request.output = (dir / (std::string(k.name) + "-copy.pdf")).string();
        request.buyer = "the one issued";
        const issuing::issued_copy copy = issuing::issue_traced_copy(l, request, engine::CLI_POLICY);
        const fs::path suspect = dir / (std::string(k.name) + "-suspect.pdf");
        zor::testing::run({"qpdf", request.output->c_str(), "--pages", request.output->c_str(), "1,3-r2", "--", suspect.string()});
        int have = 1;
        for (int size : {1000, 10000}) {
            for (; have < size - 200; ++have) l.record(innocent(l, *copy.record, have));
            const auto start = clock_type::now();
            for (; have < size; ++have) record_as_issued(l, *copy.record, have);
            const double record_ms = ms_since(start) / 200;
            std::vector<double> times;
            for (int run = 0; run < 3; ++run) {
                auto reader = ledger::issuance_ledger::open_for_reading(k.where);
                const auto t = clock_type::now();
                const issuing::identification found = issuing::identify(reader, suspect);
                times.push_back(ms_since(t));
                if (!found.identified() || found.copies[0].record.id != copy.record->id) std::printf("(not identified!) ");
            }
            std::printf("%-11s %7d %16.2f %14.0f\n", k.name, size, record_ms, median(times));
        }
    }

    std::printf("\n%-11s %7s %14s %12s\n", "kind", "copies", "snapshot (ms)", "size (MB)");
    for (const kind& k : kinds) {
        auto reader = ledger::issuance_ledger::open_for_reading(k.where);
        const fs::path file = dir / (std::string(k.name) + "-snapshot.sqlite3");
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            const auto t = clock_type::now();
            reader.write_snapshot(file);
            times.push_back(ms_since(t));
        }
        std::printf("%-11s %7zu %14.0f %12.1f\n", k.name, reader.copy_count(), median(times),
                    static_cast<double>(fs::file_size(file)) / 1e6);
    }

    std::printf("\n%-11s %8s %13s %14s\n", "kind", "writers", "copies/s", "ms per copy");
    for (const kind& k : kinds) {
        for (int writers : {1, 4, 8}) {
            // A ledger of its own for each count, with a copy to model the rows on.
            ledger::ledger_location where =
                k.where.is_server()
                    ? ledger::ledger_location::server(server->create_database("writers" + std::to_string(writers)))
                    : ledger::ledger_location::file(dir / ("writers" + std::to_string(writers) + ".sqlite3"));
            ledger::copy_record model;
            {
                auto l = ledger::issuance_ledger::open_for_issuing(where);
                model = innocent(l, ledger::copy_record{}, 0);
                model.source_name = "book.pdf";
                model.source_sha256 = ledger::sha256_hex("book");
                model.settings_json = "{}";
                model.master_info = std::make_shared<const std::string>(150000, 'm');
                for (int i = 0; i < 1000; ++i) l.record(innocent(l, model, i));
            }
            const auto start = clock_type::now();
            std::vector<pid_t> children;
            for (int w = 0; w < writers; ++w) {
                const pid_t pid = fork();
                if (pid == 0) {
                    try {
                        auto l = ledger::issuance_ledger::open_for_issuing(where);
                        for (int i = 0; i < writes; ++i) record_as_issued(l, model, i);
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "%s\n", e.what());
                        _exit(1);
                    }
                    _exit(0);
                }
                children.push_back(pid);
            }
            bool all_well = true;
            for (pid_t pid : children) {
                int status = 0;
                waitpid(pid, &status, 0);
                all_well = all_well && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            const double seconds = ms_since(start) / 1000;
            const int total = writers * writes;
            const std::size_t counted = ledger::issuance_ledger::open_for_reading(where).copy_count() - 1000;
            std::printf("%-11s %8d %13.0f %14.2f%s\n", k.name, writers, total / seconds, seconds * 1000 / total,
                        all_well && counted == std::size_t(total) ? "" : "  (rows lost!)");
        }
    }
    return 0;
}
