#include "source_check.h"

#include <fmt/format.h>

#include "identify.h"
#include "trace_read.h"

namespace zor::issuing {

namespace {

std::string refusal(const ledger::copy_record& copy) {
    // The date on the copy's legal pages; a row without one still has the time it was issued.
    const std::string date = copy.issued.empty() ? copy.issued_at.substr(0, 10) : copy.issued;
    // A copy whose buyer asked to be forgotten is still refused, without the name.
    return fmt::format("이 파일은 {}에 {}에게 발급된 사본입니다: 원본을 선택하세요", date,
                       copy.erased_at.empty() ? copy.buyer : "(삭제됨)");
}

// The copy the ledger issued that `found` shows: the file as issued first, then the copy the marks
// name (the best, should a file of several copies be the source), then the copy the keyed
// document ID names.
const ledger::copy_record* issued_copy_in(const identification& found) {
    for (const identified_copy& c : found.copies)
        if (c.layers.exact_file) return &c.record;
    if (!found.copies.empty()) return &found.copies.front().record;
    for (const unproven_copy& u : found.evidence.unproven)
        if (u.layers.document_id) return &u.record;
    return nullptr;
}

}  // namespace

issued_copy_source::issued_copy_source(ledger::copy_record copy)
    : std::runtime_error(refusal(copy)), copy_(std::move(copy)) {}

source_check check_source(ledger::issuance_ledger* ledger, const std::filesystem::path& source) {
    try {
        if (!ledger) {
            const engine::suspect_reading file = engine::read_suspect(source, {}, {SOURCE_CHECK_PAGES, false});
            return {{}, file.stamped || !file.info_copy.empty() || !file.xmp_copy.empty()};
        }
        // A source's text is what a quick look reads: drawing pictures would cost a scanned book's
        // every job a second or more.
        const identification found = identify(*ledger, source, {SOURCE_CHECK_PAGES, false});
        if (const ledger::copy_record* copy = issued_copy_in(found)) throw issued_copy_source(*copy);
        return {found.suspect_sha256, found.evidence.studio_marks};
    } catch (const engine::processing_failure&) {
        // A file the engine cannot read is no copy the ledger issued; the job says what is wrong
        // with it, in the words it has for its sources.
        return {};
    }
}

}  // namespace zor::issuing
