/*
 * Passes each open on to ledger::issuance_ledger's own functions; only open_if_made does more,
 * testing first that the file exists, so an absent ledger gives nullopt instead of a failure.
 */
#include "ledger_access.h"

#include <system_error>

namespace zor::issuing {

ledger::issuance_ledger open_for_issuing(const ledger_location& ledger) {
    return ledger::issuance_ledger::open_for_issuing(ledger);
}

ledger::issuance_ledger open_for_reading(const ledger_location& ledger) {
    return ledger::issuance_ledger::open_for_reading(ledger);
}

std::optional<ledger::issuance_ledger> open_if_made(const ledger_location& ledger) {
    std::error_code ec;
    if (!std::filesystem::exists(ledger, ec)) return std::nullopt;
    return ledger::issuance_ledger::open_for_reading(ledger);
}

}  // namespace zor::issuing
