// A traced copy is never the source of another copy. A copy made from one would carry the first
// buyer's legal pages and marks beside the new buyer's, and a leak of it would blame the first
// buyer. So the issuing door (issue_copy.h) asks check_source before any copy or batch is made,
// and each front end reports its answer in its own channel: the refusal as its failure, the
// warning beside its result.
//
// What tells a copy of this studio, in the file alone (engine::read_suspect): its pages draw the
// stamp's forms, or its Info or XMP carry a copy ID, or (against a ledger) a traced mark is read
// on its pages. What tells a copy the ledger issued: the file's digest is a copy's output digest,
// its document ID carries a copy's ID with the keyed check only the ledger's secret makes, or
// its marks, read on a few of its pages, name a copy as identify would. So an edited copy (legal
// pages dropped, metadata stripped, rewritten) is still refused.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "issuance_ledger.h"

namespace zor::issuing {

// The refusal: "이 파일은 {date}에 {buyer}에게 발급된 사본입니다: 원본을 선택하세요", the date being the
// copy's issue date (its legal pages' date).
class issued_copy_source : public std::runtime_error {
public:
    explicit issued_copy_source(ledger::copy_record copy);
    const ledger::copy_record& copy() const { return copy_; }

private:
    ledger::copy_record copy_;
};

// What the check found of a source it did not refuse.
struct source_check {
    std::string source_sha256;  // of the file as checked; empty when no ledger was asked
    // The file carries this studio's marks, but is no copy the ledger (if any) knows: an untraced
    // copy, another ledger's copy. Worth a warning, not a refusal.
    bool studio_copy = false;
};

// The warning for studio_copy: Korean for people, English for AI assistants (the MCP answers).
inline constexpr std::string_view STUDIO_COPY_WARNING =
    "경고: 이 파일은 이미 워터마크를 넣은 사본으로 보입니다. 원본을 골랐는지 확인하세요.";
inline constexpr std::string_view STUDIO_COPY_WARNING_EN =
    "WARNING: this file looks like a copy that was watermarked already; check that the original was chosen";

// How many of a source's pages the check reads its marks on: enough symbols for a claim against
// a ledger of any size, in a few dozen milliseconds.
inline constexpr int SOURCE_CHECK_PAGES = 8;

// Checks `source` against `ledger`, or the file alone when ledger is null. Throws
// issued_copy_source for a copy the ledger issued, and ledger::ledger_failure for a ledger that
// cannot be read. A source the engine cannot read (a folder, a named pipe, a damaged file) passes,
// unhashed, for the job to refuse in its own words: nothing is read from it but what the engine's
// door to a source lets through.
source_check check_source(ledger::issuance_ledger* ledger, const std::filesystem::path& source);

}  // namespace zor::issuing
