// Issuing a traced copy: the one place where a job meets the issuance ledger. Every front end that
// records its copies (the web service, the MCP server, the command-line tool with a ledger, a
// batch for each of its copies) calls issue_traced_copy instead of run_job.
//
// The copy gets a fresh random copy ID, its keyed symbols derived from the ledger's secret and its
// short code; it is written under a temporary name beside its destination, hashed, recorded, and
// only then renamed into place, so that no copy reaches its destination without a row, and a
// failure of any step leaves neither a file nor a row.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "issuance_ledger.h"
#include "job.h"
#include "source_check.h"

namespace zor::issuing {

struct issued_copy {
    engine::job_result job;  // info.output is the destination, as run_job reports it
    ledger::copy_record record;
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

// plan_job on the request, check_source on its source, then the traced job and its row. Throws
// engine::job_failure as run_job does, issued_copy_source for a source that is a copy the ledger
// issued (nothing is made), and ledger::ledger_failure when the row cannot be written (the copy is
// then removed).
issued_copy issue_traced_copy(ledger::issuance_ledger& ledger, const engine::job_request& request,
                              const engine::job_policy& policy, const record_names& names = {});

// As issue_traced_copy, for a job planned already (a copy of a batch's plan).
issued_copy issue_traced_plan(ledger::issuance_ledger& ledger, engine::job_plan plan, const engine::job_policy& policy,
                              const record_names& names = {});

// Every copy of a batch issued as a traced copy with a row of its own in the ledger at
// ledger_path, one after the other: a traced copy's stamp differs on every page, so the copies
// share no stamped state. The source is checked once, before any copy: a copy the ledger issued
// throws issued_copy_source and nothing is made. Reports each copy as engine::run_batch does and
// never throws for a copy's failure; a ledger that cannot be opened or read fails every copy with
// its message. Every row keeps `source_name` as the source's name (empty: the source file's own
// name); each copy's own file name is its output name. A front end that shows the warning of
// source_check.h calls check_source itself first.
std::vector<engine::copy_outcome> issue_traced_batch(const std::filesystem::path& ledger_path,
                                                     const engine::batch_plan& plan, const engine::job_policy& policy,
                                                     const engine::copy_finished& on_copy = {},
                                                     const std::string& source_name = {});

// The job's settings as the ledger's settings column keeps them: a JSON object.
std::string settings_json(const engine::job_result& job);

}  // namespace zor::issuing
