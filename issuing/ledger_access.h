// Where a front end's ledger is, and the one place it is opened for the issuing layer and for the
// ledger's views: every front end names its ledger by its location and asks these, so that a
// ledger of another kind changes this file alone.
#pragma once

#include <filesystem>
#include <optional>

#include "issuance_ledger.h"

namespace zor::issuing {

// The ledger's file: the command line's --ledger or ZOR_WM_LEDGER, "ledger.sqlite3" in the data
// folder for the studio and the MCP server.
using ledger_location = std::filesystem::path;

// For issuing: made with its secret when missing. Throws ledger::ledger_failure naming it.
ledger::issuance_ledger open_for_issuing(const ledger_location& ledger);
// For reading; a missing ledger is ledger::failure_kind::missing. Throws ledger::ledger_failure.
ledger::issuance_ledger open_for_reading(const ledger_location& ledger);
// For reading, when it has been made: nullopt when there is none yet, which has issued nothing.
// Throws ledger::ledger_failure for one that cannot be read.
std::optional<ledger::issuance_ledger> open_if_made(const ledger_location& ledger);

}  // namespace zor::issuing
