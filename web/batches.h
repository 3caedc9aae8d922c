// The batches the browser page started: each runs on a thread of its own while the page asks for
// its progress, and ends with one ZIP of every copy made.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch.h"
#include "studio_ledger.h"

namespace zor::web {

class batch_board {
public:
    // Copies are stored in `outputs` as "{batch}_{name}"; the archive as "{batch}_{stem}_copies.zip".
    // A batch holds one of `slots` while it runs, as a single job does.
    // Every copy is traced and recorded in `ledger` (which must outlive the board), and the day's
    // snapshot of it made after the batch.
    batch_board(std::filesystem::path outputs, const issuing::studio_ledger& ledger, std::counting_semaphore<4096>& slots);
    // Waits for the batches still running.
    ~batch_board();
    batch_board(const batch_board&) = delete;
    batch_board& operator=(const batch_board&) = delete;

    // Starts the plan (copies named with the prefix "{id}_") in the background. `stem` names the
    // archive. Thread-safe.
    void start(const std::string& id, engine::batch_plan plan, const std::string& stem);

    // {"total", "done", "failed", "copies": [{"buyer", "order", "filename", "download", "error"}]},
    // copies in the list's order, download and error null until the copy is made or has failed;
    // nullopt for an unknown id. Thread-safe.
    std::optional<nlohmann::ordered_json> progress(const std::string& id) const;

    // What GET /api/batch/{id}/zip finds.
    struct archive {
        enum class state { unknown, running, empty, ready, failed } what = state::unknown;
        std::filesystem::path file;  // ready: the archive, "{batch}_{stem}_copies.zip"
        std::string error;           // failed: why it could not be written
    };
    archive archive_of(const std::string& id) const;

private:
    struct batch;
    void run(batch& b);

    std::filesystem::path outputs_;
    std::counting_semaphore<4096>& slots_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<batch>> batches_;
    const issuing::studio_ledger& ledger_;
    std::vector<std::jthread> threads_;
};

}  // namespace zor::web
