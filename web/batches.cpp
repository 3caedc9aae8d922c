/*
 * Issues batches of copies on background threads and keeps their progress in memory for the page
 * to ask about. start() records a batch and gives it a thread; run() waits for a slot of the
 * shared semaphore, has issue_batch make the copies and stores each outcome as it is reported. The
 * remaining methods answer from those records under the same mutex, which is never held while
 * waiting for a slot or for the whole of an issue. No batch is dropped from the records here.
 */
#include "batches.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "issue_copy.h"
#include "job_inputs.h"
#include "platform.h"
#include "user_words.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Everything above the guarded fields is filled in by start() before the thread exists. outcomes
// runs parallel to the plan's copies: entry i belongs to copy i and is empty until that copy is
// reported.
struct batch_board::batch {
    std::string id;
    issuing::batch_issue issue;  // its plan, its policy and its ledger
    batch_names names;
    std::string started_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ", as the ledger writes times
    std::string local_date;  // of the start, for the archive's name
    // Below: guarded by the board's mutex.
    std::vector<std::optional<engine::copy_outcome>> outcomes;
    // done includes the failures, so done 5 with failed 2 means 3 copies made.
    std::size_t done = 0, failed = 0;
    bool finished = false;
};

std::string archive_name(const std::string& stem, const std::string& local_date, std::size_t copies) {
    return fmt::format("{}_{}_{}부.zip", stem, local_date, copies);
}

// The semaphore is shared, not copied, and must outlive the board, whose threads use it until they
// are joined.
batch_board::batch_board(fs::path uploads, fs::path outputs, std::counting_semaphore<4096>& slots)
    : uploads_(std::move(uploads)), outputs_(std::move(outputs)), slots_(slots) {}

// run() takes no stop request, so destruction waits for each batch to end, those still queued for
// a slot included.
batch_board::~batch_board() = default;  // the jthreads join

// Returns without waiting for a slot. The id must be new: batches_ holds one batch per id, while
// started_ keeps them in order of start.
void batch_board::start(const std::string& id, issuing::batch_issue issue, batch_names names) {
    auto b = std::make_shared<batch>();
    b->id = id;
    b->issue = std::move(issue);
    b->names = std::move(names);
    // Cut to whole seconds, as %S would otherwise print the clock's fraction too.
    b->started_at = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    b->local_date = engine::today_local_date();
    // Sized before the thread starts, so run() and the readers can index it by copy without a
    // bounds check.
    b->outcomes.resize(b->issue.plan.copies.size());
    std::lock_guard lock(mutex_);
    batches_[id] = b;
    started_.push_back(b);
    // The thread holds its own shared_ptr, so the batch lives at least as long as its run.
    threads_.emplace_back([this, b] { run(*b); });
}

void batch_board::run(batch& b) {
    // One slot covers the whole batch. Until it is granted the batch already shows as running,
    // with done at 0.
    slots_.acquire();
    try {
        issuing::issue_batch(b.issue, [&](const engine::copy_outcome& c) {
            // Locked per report, so progress can be read between copies.
            std::lock_guard lock(mutex_);
            b.outcomes[c.index] = c;
            ++b.done;
            if (!c.info) ++b.failed;
        });
    } catch (const std::exception& e) {
        // Only the batch's own bookkeeping can fail here (memory); the copies not yet reported fail
        // with it rather than the thread ending the studio.
        std::lock_guard lock(mutex_);
        // With 5 copies and 2 reported, the other 3 take the exception's text, done becomes 5 and
        // failed grows by 3.
        for (std::size_t i = 0; i < b.outcomes.size(); ++i) {
            if (b.outcomes[i]) continue;
            b.outcomes[i] = engine::copy_outcome{i, std::nullopt, e.what()};
            ++b.done;
            ++b.failed;
        }
    }
    slots_.release();
    platform::release_free_memory();
    std::lock_guard lock(mutex_);
    // Set last, so whoever sees it also sees final outcomes and counts.
    b.finished = true;
}

namespace {

// The zip link and name of a batch, null until it has ended with at least one copy.
std::pair<json, json> archive_link(const std::string& id, bool finished, std::size_t made, const std::string& name) {
    if (!finished || made == 0) return {nullptr, nullptr};
    return {"/api/batch/" + id + "/zip", name};
}

}  // namespace

std::optional<json> batch_board::progress(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(id);
    if (found == batches_.end()) return std::nullopt;
    const batch& b = *found->second;
    json copies = json::array();
    for (std::size_t i = 0; i < b.issue.plan.copies.size(); ++i) {
        const engine::job_plan& copy = b.issue.plan.copies[i];
        // A pending copy has neither link nor error, a made one only the link, a failed one only
        // the error.
        const auto& outcome = b.outcomes[i];
        copies.push_back({{"buyer", copy.settings.buyer},
                          {"order", copy.settings.order},
                          {"filename", b.issue.plan.names[i]},
                          {"download", outcome && outcome->info
                                           ? json("/api/download/" + text::utf8_of(copy.output.filename()))
                                           : json(nullptr)},
                          {"error", outcome && !outcome->info
                                        ? json(in_user_terms(outcome->error, uploads_, outputs_, b.issue.plan.source, b.names.source))
                                        : json(nullptr)}});
    }
    const std::size_t made = b.done - b.failed;
    const auto [zip, zip_name] = archive_link(id, b.finished, made, archive_name(b.names.stem, b.local_date, made));
    json answer = {{"total", b.issue.plan.copies.size()}, {"done", b.done}, {"failed", b.failed}, {"finished", b.finished}};
    answer["zip"] = zip;
    answer["copies"] = std::move(copies);
    answer["source"] = b.names.source;
    answer["started_at"] = b.started_at;
    answer["zip_name"] = zip_name;
    return answer;
}

json batch_board::list() const {
    std::lock_guard lock(mutex_);
    json batches = json::array();
    // Newest batch first.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
        const batch& b = **it;
        const std::size_t made = b.done - b.failed;
        const auto [zip, zip_name] = archive_link(b.id, b.finished, made, archive_name(b.names.stem, b.local_date, made));
        batches.push_back({{"batch", b.id},
                           {"source", b.names.source},
                           {"started_at", b.started_at},
                           {"total", b.issue.plan.copies.size()},
                           {"done", b.done},
                           {"failed", b.failed},
                           {"state", b.finished ? "finished" : "running"},
                           {"zip", zip},
                           {"zip_name", zip_name}});
    }
    return batches;
}

batch_board::archive batch_board::archive_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(id);
    archive a;
    if (found == batches_.end()) return a;
    const batch& b = *found->second;
    // Outcomes may still be arriving, so no partial member list is given out.
    if (!b.finished) {
        a.what = archive::state::running;
        return a;
    }
    // Copies the seller has deleted since are left out; the name counts those that remain.
    for (std::size_t i = 0; i < b.issue.plan.copies.size(); ++i) {
        // With an error code the check does not throw; a file that cannot be examined is left out
        // like a deleted one.
        std::error_code ec;
        if (b.outcomes[i] && b.outcomes[i]->info && fs::is_regular_file(b.issue.plan.copies[i].output, ec))
            a.members.push_back({b.issue.plan.copies[i].output, b.issue.plan.names[i]});
    }
    // Empty covers both a batch whose copies all failed and one whose copies have all been
    // deleted.
    a.what = a.members.empty() ? archive::state::empty : archive::state::ready;
    a.name = archive_name(b.names.stem, b.local_date, a.members.size());
    return a;
}

// Batches still waiting for a slot count too, since they have yet to read their source; two
// batches on one path give one entry.
std::set<fs::path> batch_board::sources_in_use() const {
    std::lock_guard lock(mutex_);
    std::set<fs::path> in_use;
    for (const auto& b : started_)
        if (!b->finished) in_use.insert(b->issue.plan.source);
    return in_use;
}

}  // namespace zor::web
