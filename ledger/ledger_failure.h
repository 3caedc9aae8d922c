// The ledger's one failure type: what() is the message a front end shows the user (Korean, the
// file named); kind() lets a front end or a test tell the cases apart without reading the text.
#pragma once

#include <stdexcept>
#include <string>

namespace zor::ledger {

enum class failure_kind {
    missing,        // no ledger at that path, or no ledger's tables in that database (only when reading)
    not_a_file,     // a folder, FIFO or device where the ledger should be
    not_sqlite,     // the file is not an SQLite database
    not_a_ledger,   // an SQLite database of some other program
    newer_version,  // written by a newer studio whose schema this one does not know
    locked,         // another process held the ledger for longer than the busy timeout
    damaged,        // the file is an SQLite database but parts of it are unreadable or inconsistent
    cannot_open,    // the OS refused to open it for reading (no permission, an I/O error)
    cannot_write,   // the OS refused to create or write it (a missing folder, a read-only disk, disk
                    // full), or it was opened for reading only
    unreadable,     // a file to hash could not be read
    bad_address,    // a PostgreSQL URI that libpq cannot parse
    cannot_connect, // the database server refused or could not be reached, or the connection was lost
    no_such_copy,   // a copy ID that the ledger has no row for
    different_secret,  // a copy into a ledger that has copies of its own under another secret
};

class ledger_failure : public std::runtime_error {
public:
    ledger_failure(failure_kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    failure_kind kind() const { return kind_; }

private:
    failure_kind kind_;
};

}  // namespace zor::ledger
