// Issues on their way out. A traced copy is claimed in the ledger as a pending issue before its
// file is made (ledger::pending_issue: this machine, this process, the copy's temporary name and
// its destination), recorded once written, renamed into place, and only then finished. A process
// killed anywhere in between leaves a pending issue that whoever issues next on the same machine
// settles, so that the ledger and the folder end with both the copy and its row, or neither.
#pragma once

#include <cstddef>
#include <filesystem>

#include "issuance_ledger.h"

namespace zor::issuing {

// This process's pending issue of copy `id`, written at pending_file and renamed to destination.
ledger::pending_issue pending_issue_here(ledger::copy_id id, const std::filesystem::path& pending_file,
                                         const std::filesystem::path& destination);

// Whether the process that a pending issue of this machine names has ended (a later process with
// the same ID is another process).
bool issuer_gone(const ledger::pending_issue& issue);

struct settled_issues {
    std::size_t finished = 0;  // put in place before the kill: the copy and its row stay
    std::size_t undone = 0;    // never put in place: the row, the temporary files and the claim go
};

// Settles every pending issue of this machine whose process has ended. Its temporary file still
// there means the rename never happened: the row and the claim are withdrawn, then the file and
// the engine's temporaries beside it are removed. Its temporary file gone means the copy was put
// in place: the issue is finished. Issues of live processes and of other machines are left alone.
// Throws ledger::ledger_failure when the ledger cannot be written.
settled_issues finish_interrupted_issues(ledger::issuance_ledger& ledger);

// The same for a program about to clear the temporary files of a folder it issues into (the web
// service at its start): the ledger is read, and opened for writing only when there is something to
// settle. False when it cannot be read or written (its temporaries must then stay, for a later
// settling to tell an issue that was put in place from one that was not); a ledger not made yet
// has nothing to settle.
bool settle_interrupted_issues(const ledger::ledger_location& where);

}  // namespace zor::issuing
