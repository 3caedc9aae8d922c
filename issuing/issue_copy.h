// Issuing copies: the one door through which every front end (the command-line tool, the web
// service, the MCP server) makes a copy or a batch of copies. A front end hands it the request as
// it received it, its policy and, when its copies are recorded, the location of its ledger; the
// door decides there, once, whether a copy is traced and recorded (a ledger) or plain (none),
// checks the source (source_check.h: a copy the ledger issued is refused, a copy this studio made
// is warned of), runs the job and records it. The front end keeps its transport and its messages.
// New job options travel in engine::job_request and pass the door unchanged.
//
// A traced copy gets a fresh random copy ID, its keyed symbols derived from the ledger's secret
// and its short code; it is claimed in the ledger as a pending issue, written under a temporary
// name beside its destination, hashed, recorded, and only then renamed into place and its issue
// finished, so that no copy reaches its destination without a row, and a failure of any step
// leaves neither a file nor a row. A process killed on the way leaves its claim, which the next
// issue on the same machine settles first (interrupted_issues.h).
//
// Threads: any number of threads may issue copies at once, into one ledger file too (the web
// service issues a copy on each of its request threads, and its batches on threads of their own):
// each call opens the ledger for itself, a connection used by its thread alone
// (issuance_ledger.h), and the file takes writers from several threads and processes in turn.
// Each call blocks its thread until the copy is in place or has failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "issuance_ledger.h"
#include "job.h"
#include "ledger_access.h"
#include "source_check.h"

namespace zor::issuing {

struct issued_copy {
    engine::job_result job;  // info.output is the destination, as run_job reports it
    std::optional<ledger::copy_record> record;  // the ledger's row of a traced copy; none for a plain one
    // The source carries a studio copy's marks that the ledger does not know (source_check.h):
    // the front end shows STUDIO_COPY_WARNING beside its result.
    bool studio_copy_source = false;
};

// The names the ledger keeps where the files' own names are not the ones the user knows (the web
// service stores both under a job's prefix); empty: the file's own name.
struct record_names {
    std::string source_name;  // the source as the user named it
    std::string output_name;  // the copy's stored name, that a download asks for again
};

// One copy. With a ledger: the ledger opened for issuing, plan_job on the request, check_source
// against the ledger, then the traced job and its row. Without one: plan_job, check_source on the
// file alone, then the plain job. Throws engine::job_failure as run_job does, issued_copy_source
// for a source that is a copy the ledger issued (nothing is made), and ledger::ledger_failure when
// the ledger cannot be opened or the row cannot be written (the copy is then removed).
issued_copy issue_copy(const engine::job_request& request, const engine::job_policy& policy,
                       const std::optional<ledger_location>& ledger, const record_names& names = {});

// A batch planned and its source checked, ready to be issued; a front end may answer before it
// issues it (the web service starts it on a thread of its own).
struct batch_issue {
    engine::batch_plan plan;
    engine::job_policy policy;
    std::optional<ledger_location> ledger;  // none: plain copies
    std::string source_name;                // what every row keeps as the source's name; empty: its file's
    source_check checked;                   // of the source, for every copy
    bool checked_against_ledger = false;    // false: the file alone was looked at (no ledger made yet)
    bool studio_copy_source() const { return checked.studio_copy; }
};

// engine::plan_batch on the request, then the source checked once for the whole batch: against
// the ledger when it has been made (one that cannot be read is left to issue_batch, which fails
// every copy with its message), else the file alone. Throws engine::job_failure and
// engine::processing_failure as plan_batch does, and issued_copy_source for a source that is a copy
// the ledger issued. Nothing is made.
batch_issue prepare_batch(const engine::batch_request& request, const engine::job_policy& policy,
                          const std::optional<ledger_location>& ledger, std::string source_name = {});

// Every copy of the batch. With a ledger, each is a traced copy with a row of its own: all are
// claimed, then made by engine::run_batch from one stamped state, each recorded, put in place and
// reported as soon as it is written (from the calling thread or the engine's pool, one at a
// time); a ledger that cannot be opened or read fails every
// copy with its message. Without one, engine::run_batch, each reported as it is made. Never throws
// for a copy's failure.
std::vector<engine::copy_outcome> issue_batch(const batch_issue& batch, const engine::copy_finished& on_copy = {});

// The door's traced step, for a caller that holds an open ledger: plan_job on the request,
// check_source against the ledger, the traced job and its row. Throws as issue_copy does.
issued_copy issue_traced_copy(ledger::issuance_ledger& ledger, const engine::job_request& request,
                              const engine::job_policy& policy, const record_names& names = {});

// The job's settings as the ledger's settings column keeps them: a JSON object.
std::string settings_json(const engine::job_result& job);

}  // namespace zor::issuing
