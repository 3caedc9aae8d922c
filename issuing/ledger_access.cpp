#include "ledger_access.h"

namespace zor::issuing {

ledger::issuance_ledger open_for_issuing(const ledger_location& ledger) {
    return ledger::issuance_ledger::open_for_issuing(ledger);
}

ledger::issuance_ledger open_for_reading(const ledger_location& ledger) {
    return ledger::issuance_ledger::open_for_reading(ledger);
}

std::optional<ledger::issuance_ledger> open_if_made(const ledger_location& ledger) {
    try {
        return ledger::issuance_ledger::open_for_reading(ledger);
    } catch (const ledger::ledger_failure& e) {
        // No file yet, or a database without the ledger's tables yet.
        if (e.kind() == ledger::failure_kind::missing) return std::nullopt;
        throw;
    }
}

}  // namespace zor::issuing
