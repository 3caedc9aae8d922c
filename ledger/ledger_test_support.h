// What the ledger's tests share: a sample record, a raw SQLite connection as other programs have
// one, and a check of a failure's kind and exact message.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_hash.h"
#include "issuance_ledger.h"

namespace zor::ledger {

inline copy_record sample(issuance_ledger& ledger, std::string buyer = "김민지 (minji@example.com)",
                          std::string order = "ORD-2026-0042", std::string source = "강의 교재.pdf") {
    copy_record r;
    r.id = ledger.new_copy_id();
    r.source_name = std::move(source);
    r.source_sha256 = sha256_hex(r.source_name);
    r.output_name = "강의 교재_ZOR_watermarked.pdf";
    r.output_sha256 = sha256_hex(r.id.hex());
    r.buyer = std::move(buyer);
    r.order = std::move(order);
    r.issued = "2026-12-18";
    r.settings_json = R"({"text":"ZOR CLASS LICENSE","opacity":0.1,"fontsize":26,"step":110})";
    r.master_info = std::make_shared<const std::string>(std::string("pages=3\0sig", 11));
    return r;
}

// A raw SQLite connection, as another program (or a person with the sqlite3 shell) has it.
struct raw_db {
    explicit raw_db(const std::filesystem::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~raw_db() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string value;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return value;
    }
    sqlite3* db = nullptr;
};

// Threads that each open the ledger at `where` for issuing (the first of them making it) and
// record `each` copies at once; the secret each of them read.
inline std::vector<secret_key> record_from_threads(const ledger_location& where, int threads, int each) {
    std::vector<std::thread> pool;
    std::vector<secret_key> secrets(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            try {
                auto ledger = issuance_ledger::open_for_issuing(where);
                secrets[static_cast<std::size_t>(t)] = ledger.secret();
                for (int i = 0; i < each; ++i)
                    ledger.record(sample(ledger, "thread " + std::to_string(t) + " copy " + std::to_string(i)));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& th : pool) th.join();
    return secrets;
}

// Processes that each open the ledger at `where` for issuing and record `each` copies at once,
// while `meanwhile` runs here; every one must end well.
inline void record_from_processes(const ledger_location& where, int processes, int each,
                                  const std::function<void()>& meanwhile = {}) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                auto ledger = issuance_ledger::open_for_issuing(where);
                for (int i = 0; i < each; ++i) ledger.record(sample(ledger, "process " + std::to_string(p) + " copy " + std::to_string(i)));
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    if (meanwhile) meanwhile();
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

inline void expect_failure(failure_kind kind, const std::string& message, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const ledger_failure& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace zor::ledger
