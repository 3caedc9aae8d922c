// The evidence report of an identification: the engine's plain description of it built from the
// identification and the ledger's rows, the master files found by their digest, and the report
// written. The description carries nothing of the ledger's secret.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "evidence_report.h"
#include "identify.h"
#include "issuance_ledger.h"

namespace zor::issuing {

// Pairs of pages drawn at most: the runs list every page, the pictures show the first and the
// last page of each run until this many are drawn.
inline constexpr std::size_t MAX_REPORT_PAGES = 24;

// A master file given for the report that is not the source of the suspect's book.
class master_mismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct report_request {
    std::string lang = "ko";          // engine::REPORT_LANGUAGES
    std::filesystem::path suspect;    // the file identify read
    std::string suspect_name;         // as the user knows it (a web upload's own name)
    // The master, when the caller has it: checked by its SHA-256 against the books the suspect's
    // pages are of (master_mismatch when it is none of them).
    std::optional<std::filesystem::path> master;
    // A folder whose PDF files are searched by their SHA-256 for each book's master (the studio's
    // uploads); files that cannot be read are passed over.
    std::optional<std::filesystem::path> masters_folder;
};

// The description the engine lays out. Throws master_mismatch (above) and ledger::ledger_failure.
engine::evidence_report describe_report(ledger::issuance_ledger& ledger, const identification& result,
                                        const report_request& request);

// describe_report, then engine::write_evidence_report to `out`.
void write_report(ledger::issuance_ledger& ledger, const identification& result, const report_request& request,
                  const std::filesystem::path& out);

}  // namespace zor::issuing
