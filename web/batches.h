// The batches the browser page started: each runs on a thread of its own while the page asks for
// its progress; its copies can be downloaded one by one or as one ZIP made while it is sent.
// Batches are kept in memory for as long as the studio runs, so a page opened again (a reload, a
// second tab) finds them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch.h"
#include "batch_archive.h"
#include "issue_copy.h"

namespace zor::web {

// How a batch names itself to the user.
struct batch_names {
    std::string source;  // the client's file name (safe_name): the ledger rows' source name
    std::string stem;    // of the copies' and the archive's names
};

class batch_board {
public:
    // Copies are stored in `outputs` as "{batch}_{name}". A batch holds one of `slots` while it
    // runs, as a single job does. Every copy is issued as its batch_issue says (the web page's:
    // traced and recorded in the data folder's ledger). A copy's error names the files as the
    // user knows them (user_words.h).
    batch_board(std::filesystem::path uploads, std::filesystem::path outputs, std::counting_semaphore<4096>& slots);
    // Waits for the batches still running.
    ~batch_board();
    batch_board(const batch_board&) = delete;
    batch_board& operator=(const batch_board&) = delete;

    // Starts the batch (its copies named with the prefix "{id}_") in the background. Thread-safe.
    void start(const std::string& id, issuing::batch_issue issue, batch_names names);

    // GET /api/batch/{id}: {"total", "done", "failed", "finished", "zip", "copies": [{"buyer",
    // "order", "filename", "download", "error"}], "source", "started_at", "zip_name"}, copies in the
    // list's order, download and error null until the copy is made or has failed; nullopt for an
    // unknown id. Thread-safe.
    std::optional<nlohmann::ordered_json> progress(const std::string& id) const;

    // GET /api/batches: every batch, newest first, as {"batch", "source", "started_at", "total",
    // "done", "failed", "state": "running" | "finished", "zip", "zip_name"}. Thread-safe.
    nlohmann::ordered_json list() const;

    // What GET /api/batch/{id}/zip finds.
    struct archive {
        enum class state { unknown, running, empty, ready } what = state::unknown;
        std::vector<archive_member> members;  // ready: the copies made that are still in outputs
        std::string name;                     // ready: the attachment's name
    };
    archive archive_of(const std::string& id) const;

    // The uploads of the batches still running, which a clean-up must leave alone. Thread-safe.
    std::set<std::filesystem::path> sources_in_use() const;

private:
    struct batch;
    void run(batch& b);

    std::filesystem::path uploads_, outputs_;
    std::counting_semaphore<4096>& slots_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<batch>> batches_;
    std::vector<std::shared_ptr<batch>> started_;  // in the order they started
    std::vector<std::jthread> threads_;
};

// "{stem}_{date}_{count}부.zip": the archive's name, which tells two batches' archives apart.
std::string archive_name(const std::string& stem, const std::string& local_date, std::size_t copies);

}  // namespace zor::web
