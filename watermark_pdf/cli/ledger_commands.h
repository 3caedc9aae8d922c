// The command line's ledger commands: what `--backup-ledger`, `--check-ledger`, `--erase-buyer`
// and `--copy-ledger` do. Each returns its summary for standard output ("OK", then a line per fact,
// in the form of the job's summary) and throws for a failure, whose what() is the one line the
// command line writes to standard error before ending with status 1.
#pragma once

#include <filesystem>
#include <string>

#include "issuance_ledger.h"

namespace zor::cli {

// One snapshot of the ledger at dest: a file, or a folder to hold the day's
// "ledger-YYYY-MM-DD.sqlite3". A file there already is replaced only when it is a ledger.
std::string backup_ledger(const ledger::ledger_location& ledger, const std::filesystem::path& dest);

// Every row read and checked (ledger::issuance_ledger::check) and the counts.
std::string check_ledger(const ledger::ledger_location& ledger);

// The buyer and order of one copy (its ID, or its short code) erased.
std::string erase_buyer(const ledger::ledger_location& ledger, const std::string& copy);

// A whole ledger copied into another (ledger::copy_ledger).
std::string copy_ledger(const ledger::ledger_location& from, const ledger::ledger_location& to);

}  // namespace zor::cli
