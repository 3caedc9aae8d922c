#include "batches.h"

#include <fmt/format.h>

#include "batch_archive.h"
#include "issue_copy.h"
#include "platform.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct batch_board::batch {
    std::string id;
    engine::batch_plan plan;
    std::string archive_name;
    // Below: guarded by the board's mutex.
    std::vector<std::optional<engine::copy_outcome>> outcomes;
    std::size_t done = 0, failed = 0;
    bool finished = false;
    std::string archive_error;
};

batch_board::batch_board(fs::path outputs, const issuing::studio_ledger& ledger, std::counting_semaphore<4096>& slots)
    : outputs_(std::move(outputs)), slots_(slots), ledger_(ledger) {}

batch_board::~batch_board() = default;  // the jthreads join

void batch_board::start(const std::string& id, engine::batch_plan plan, const std::string& stem) {
    auto b = std::make_shared<batch>();
    b->id = id;
    b->plan = std::move(plan);
    b->archive_name = stem + "_copies.zip";
    b->outcomes.resize(b->plan.copies.size());
    std::lock_guard lock(mutex_);
    batches_[id] = b;
    threads_.emplace_back([this, b] { run(*b); });
}

void batch_board::run(batch& b) {
    slots_.acquire();
    try {
        issuing::issue_traced_batch(
            ledger_.location(), b.plan, engine::WEB_POLICY,
            [&](const engine::copy_outcome& c) {
                std::lock_guard lock(mutex_);
                b.outcomes[c.index] = c;
                ++b.done;
                if (!c.info) ++b.failed;
            },
            [&](ledger::issuance_ledger& ledger) { issuing::snapshot_after_issue(ledger, ledger_); });
    } catch (const std::exception& e) {
        // Only the batch's own bookkeeping can fail here (memory); the copies not yet reported fail
        // with it rather than the thread ending the studio.
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < b.outcomes.size(); ++i) {
            if (b.outcomes[i]) continue;
            b.outcomes[i] = engine::copy_outcome{i, std::nullopt, e.what()};
            ++b.done;
            ++b.failed;
        }
    }
    slots_.release();
    platform::release_free_memory();
    std::vector<archive_member> members;
    for (std::size_t i = 0; i < b.plan.copies.size(); ++i)
        if (b.outcomes[i] && b.outcomes[i]->info) members.push_back({b.plan.copies[i].output, b.plan.names[i]});
    std::string error;
    if (!members.empty()) {
        try {
            write_batch_archive(outputs_ / text::path_from_utf8(b.id + "_" + b.archive_name), members);
        } catch (const archive_error& e) {
            error = e.what();
        }
    }
    std::lock_guard lock(mutex_);
    b.archive_error = error;
    b.finished = true;
}

std::optional<json> batch_board::progress(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(id);
    if (found == batches_.end()) return std::nullopt;
    const batch& b = *found->second;
    json copies = json::array();
    for (std::size_t i = 0; i < b.plan.copies.size(); ++i) {
        const engine::job_plan& copy = b.plan.copies[i];
        const auto& outcome = b.outcomes[i];
        copies.push_back({{"buyer", copy.settings.buyer},
                          {"order", copy.settings.order},
                          {"filename", b.plan.names[i]},
                          {"download", outcome && outcome->info
                                           ? json("/api/download/" + text::utf8_of(copy.output.filename()))
                                           : json(nullptr)},
                          {"error", outcome && !outcome->info ? json(outcome->error) : json(nullptr)}});
    }
    json answer = {{"total", b.plan.copies.size()}, {"done", b.done}, {"failed", b.failed}, {"finished", b.finished}};
    answer["zip"] = b.finished && b.done > b.failed && b.archive_error.empty() ? json("/api/batch/" + id + "/zip") : json(nullptr);
    answer["copies"] = std::move(copies);
    return answer;
}

batch_board::archive batch_board::archive_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(id);
    archive a;
    if (found == batches_.end()) return a;
    const batch& b = *found->second;
    if (!b.finished) a.what = archive::state::running;
    else if (b.done == b.failed) a.what = archive::state::empty;
    else if (!b.archive_error.empty()) {
        a.what = archive::state::failed;
        a.error = b.archive_error;
    } else {
        a.what = archive::state::ready;
        a.file = outputs_ / text::path_from_utf8(b.id + "_" + b.archive_name);
    }
    return a;
}

}  // namespace zor::web
