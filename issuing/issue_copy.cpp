#include "issue_copy.h"

#include <memory>
#include <optional>
#include <vector>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_hash.h"
#include "interrupted_issues.h"
#include "platform.h"
#include "short_code.h"
#include "utf8.h"

namespace zor::issuing {

namespace fs = std::filesystem;

namespace {

// Beside the destination under a name of the engine's temporary form (".{name}.{16 hex}.tmp"),
// which the web service clears from its outputs after a crash.
fs::path pending_name(const fs::path& dst, ledger::copy_id id) {
    // Staying in the destination's folder keeps the final rename within one folder, and the copy
    // ID in the name keeps two jobs for the same destination apart.
    return dst.parent_path() / text::path_from_utf8(fmt::format(".{}.{}.tmp", text::utf8_of(dst.filename()), id.hex()));
}

// An issue claimed in the ledger that did not reach its destination: its row and claim are
// withdrawn, and only then is its file removed. A ledger that cannot be reached to withdraw them
// (a lost connection, a full disk) keeps both, and a recorded copy's file stays for
// finish_interrupted_issues to undo the issue once this process has ended; a file that never got
// its row is only a temporary, and goes (on a full disk it holds the space other copies need).
// The first failure is the one reported.
struct issue_in_progress {
    ledger::issuance_ledger& ledger;
    ledger::copy_id id;
    fs::path path;
    bool placed = false;
    bool recorded = false;
    ~issue_in_progress() {
        if (placed) return;
        try {
            ledger.withdraw_issue(id);
        } catch (const std::exception&) {
            if (recorded) return;
        }
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The points of an issue where a test stops the issuing process to kill it (ZOR_WM_TEST_STOP_AT
// names one): claimed, written under its temporary name, recorded, renamed into place.
void stop_point(std::string_view point) {
    if (platform::get_env("ZOR_WM_TEST_STOP_AT") == point) platform::stop_this_process();
}

issued_copy issue_checked_plan(ledger::issuance_ledger& ledger, engine::job_plan plan, const engine::job_policy& policy,
                               const record_names& names, const source_check& checked);

// A traced copy claimed in the ledger on its way to its destination: its plan writes it under its
// pending name.
struct claimed_copy {
    engine::job_plan plan;
    fs::path destination;
    std::unique_ptr<issue_in_progress> pending;
};

claimed_copy claim_copy(ledger::issuance_ledger& ledger, engine::job_plan plan,
                        const std::vector<std::shared_ptr<const std::string>>& masters);

issued_copy settle_copy(ledger::issuance_ledger& ledger, claimed_copy& claimed, engine::job_result job,
                        const record_names& names, const source_check& checked);

}  // namespace

std::string settings_json(const engine::job_result& job) {
    const engine::watermark_settings& s = job.plan.settings;
    nlohmann::ordered_json j;
    j["front_end"] = std::string(job.front_end);
    j["text"] = s.text;
    j["opacity"] = s.opacity;
    j["fontsize"] = s.fontsize;
    j["step"] = s.step;
    j["add_legal"] = s.add_legal;
    j["legal_lang"] = s.legal_lang;
    j["no_print"] = s.no_print;
    j["no_copy"] = s.no_copy;
    // The flags the copy carries, the source's own included; null when it restricts nothing.
    j["permissions"] = job.info.permissions ? nlohmann::ordered_json(*job.info.permissions) : nlohmann::ordered_json(nullptr);
    j["content_pages"] = job.info.content_pages;
    j["pages"] = job.info.pages;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

issued_copy issue_traced_copy(ledger::issuance_ledger& ledger, const engine::job_request& request,
                              const engine::job_policy& policy, const record_names& names) {
    engine::job_plan plan = engine::plan_job(request, policy);
    const source_check checked = check_source(&ledger, plan.source);
    return issue_checked_plan(ledger, std::move(plan), policy, names, checked);
}

issued_copy issue_copy(const engine::job_request& request, const engine::job_policy& policy,
                       const std::optional<ledger_location>& ledger, const record_names& names) {
    if (ledger) {
        ledger::issuance_ledger book = open_for_issuing(*ledger);
        return issue_traced_copy(book, request, policy, names);
    }
    engine::job_plan plan = engine::plan_job(request, policy);
    const source_check checked = check_source(nullptr, plan.source);
    return {engine::run_plan(std::move(plan), policy), std::nullopt, checked.studio_copy};
}

batch_issue prepare_batch(const engine::batch_request& request, const engine::job_policy& policy,
                          const std::optional<ledger_location>& ledger, std::string source_name) {
    batch_issue batch{engine::plan_batch(request, policy), policy, ledger, std::move(source_name), {}, false};
    std::optional<ledger::issuance_ledger> book;
    if (ledger) {
        try {
            book = open_if_made(*ledger);
        } catch (const ledger::ledger_failure&) {
            // Left to issue_batch, which fails every copy with the ledger's message.
        }
    }
    // A copy the ledger issued is refused here, before any copy is made.
    batch.checked = check_source(book ? &*book : nullptr, batch.plan.source);
    batch.checked_against_ledger = book.has_value();
    return batch;
}

std::vector<engine::copy_outcome> issue_batch(const batch_issue& batch, const engine::copy_finished& on_copy) {
    if (!batch.ledger) return engine::run_batch(batch.plan, on_copy);
    const size_t count = batch.plan.copies.size();
    std::vector<engine::copy_outcome> outcomes(count);
    for (size_t i = 0; i < count; ++i) outcomes[i].index = i;
    std::optional<ledger::issuance_ledger> book;
    source_check checked = batch.checked;
    std::string unusable;
    // Every copy claimed first, then made from one stamped state (engine::run_batch).
    std::vector<std::optional<claimed_copy>> claims(count);
    try {
        book.emplace(open_for_issuing(*batch.ledger));
        // The ledger made since the batch was prepared (or unreadable then) is asked now: its
        // copies' rows need the source's digest from before any copy is written.
        if (!batch.checked_against_ledger) checked = check_source(&*book, batch.plan.source);
        finish_interrupted_issues(*book);
    } catch (const std::exception& e) {
        unusable = e.what();
    }
    std::vector<size_t> claimed;
    if (unusable.empty()) {
        std::vector<std::shared_ptr<const std::string>> masters;
        try {
            if (!checked.source_sha256.empty()) masters = book->masters_of_source(checked.source_sha256);
        } catch (const std::exception& e) {
            unusable = e.what();
        }
        for (size_t i = 0; i < count && unusable.empty(); ++i) {
            try {
                claims[i] = claim_copy(*book, batch.plan.copies[i], masters);
                claimed.push_back(i);
            } catch (const std::exception& e) {
                outcomes[i].error = e.what();
            }
        }
    }
    std::vector<char> reported(count, 0);
    if (!claimed.empty()) {
        engine::batch_plan made = batch.plan;
        made.copies.clear();
        made.rows.clear();
        for (size_t i : claimed) made.copies.push_back(claims[i]->plan);
        // Each copy recorded and put in place as soon as it is written, one at a time: a copy
        // waiting for its row would hold its disk space from the copies after it.
        engine::run_batch(made, [&](const engine::copy_outcome& written) {
            const size_t i = claimed[written.index];
            if (!written.info) {
                outcomes[i].error = written.error;
            } else {
                try {
                    outcomes[i].info = settle_copy(*book, *claims[i], {claims[i]->plan, *written.info, batch.policy.name},
                                                   {batch.source_name, {}}, checked)
                                           .job.info;
                } catch (const std::exception& e) {
                    outcomes[i].error = e.what();
                }
            }
            // An issue that failed is withdrawn and its file removed now.
            claims[i].reset();
            reported[i] = 1;
            if (on_copy) on_copy(outcomes[i]);
        });
    }
    for (engine::copy_outcome& c : outcomes) {
        if (reported[c.index]) continue;
        if (!unusable.empty() && !c.info && c.error.empty()) c.error = unusable;
        if (on_copy) on_copy(c);
    }
    return outcomes;
}

namespace {

claimed_copy claim_copy(ledger::issuance_ledger& ledger, engine::job_plan plan,
                        const std::vector<std::shared_ptr<const std::string>>& masters) {
    const ledger::copy_id id = ledger.new_copy_id();
    const ledger::symbol_key key(ledger.secret());
    plan.settings.trace = engine::copy_mark{id.value, ledger::symbol_function(key, id), ledger::short_code(id), masters};
    claimed_copy claimed{std::move(plan), {}, nullptr};
    claimed.destination = claimed.plan.output;
    claimed.plan.output = pending_name(claimed.destination, id);
    ledger.begin_issue(pending_issue_here(id, claimed.plan.output, claimed.destination));
    // Made in place: a moved-from claim would withdraw the issue as it goes.
    claimed.pending.reset(new issue_in_progress{ledger, id, claimed.plan.output});
    stop_point("claimed");
    return claimed;
}

issued_copy settle_copy(ledger::issuance_ledger& ledger, claimed_copy& claimed, engine::job_result job,
                        const record_names& names, const source_check& checked) {
    issue_in_progress& pending = *claimed.pending;
    issued_copy out{std::move(job), ledger::copy_record{}, checked.studio_copy};
    stop_point("written");
    ledger::copy_record& r = *out.record;
    r.id = pending.id;
    r.source_name = names.source_name.empty() ? text::utf8_of(out.job.plan.source.filename()) : names.source_name;
    // Hashed by the check, before the job: the source may be the destination. A source the check
    // could not read, yet the job could, is hashed now that the engine has read it (a regular
    // file, never a pipe to block on), before the rename.
    r.source_sha256 = checked.source_sha256.empty() ? ledger::sha256_file(out.job.plan.source) : checked.source_sha256;
    r.output_name = names.output_name.empty() ? text::utf8_of(claimed.destination.filename()) : names.output_name;
    r.output_sha256 = ledger::sha256_file(pending.path);
    r.buyer = out.job.plan.settings.buyer;
    r.order = out.job.plan.settings.order;
    r.issued = out.job.plan.settings.issued;
    r.settings_json = settings_json(out.job);
    r.master_info = out.job.info.trace_master;
    r = ledger.record(r);
    pending.recorded = true;
    stop_point("recorded");

    std::error_code ec;
    fs::rename(pending.path, claimed.destination, ec);
    if (ec)
        throw engine::job_failure(engine::failure_kind::processing, out.job.plan.source,
                                  fmt::format("출력 파일을 쓸 수 없습니다: {} ({})", text::utf8_of(claimed.destination), ec.message()));
    pending.placed = true;
    stop_point("renamed");
    try {
        ledger.finish_issue(pending.id);
    } catch (const ledger::ledger_failure&) {
        // The copy is in place and its row recorded: the claim left behind is finished by the
        // next issue on this machine once this process has ended.
    }
    out.job.plan.output = claimed.destination;
    out.job.info.output = claimed.destination.string();
    return out;
}

issued_copy issue_checked_plan(ledger::issuance_ledger& ledger, engine::job_plan plan, const engine::job_policy& policy,
                               const record_names& names, const source_check& checked) {
    finish_interrupted_issues(ledger);
    // A master recorded by an earlier copy of the same source is followed, not read again.
    std::vector<std::shared_ptr<const std::string>> masters;
    if (!checked.source_sha256.empty()) masters = ledger.masters_of_source(checked.source_sha256);
    claimed_copy claimed = claim_copy(ledger, std::move(plan), masters);
    engine::job_result job = engine::run_plan(claimed.plan, policy);
    return settle_copy(ledger, claimed, std::move(job), names, checked);
}

}  // namespace

}  // namespace zor::issuing
