// One ZIP file holding the copies of a batch, written to disk beside them so that the service can
// send it as a plain file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zor::web {

// The archive could not be written. what() is the message for the user, in Korean, naming the
// archive and the cause.
class archive_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct archive_member {
    std::filesystem::path file;  // a copy on disk
    std::string name;            // its name inside the archive: one UTF-8 file name, no folders
};

// Writes the members, in the given order, to a ZIP file at `archive`, replacing any file there.
// PDFs are compressed already, so each member is stored as it is; a name beyond ASCII carries
// the archive's UTF-8 flag. Members are read from disk in pieces while the archive is written,
// never held in memory whole. The archive is written under a temporary name beside it
// ("{archive}.XXXXXX", six random characters) and renamed into place, so `archive` is either the
// whole new archive or left as it was, and no temporary file remains after a failure (a full
// disk, a member that cannot be read). Throws archive_error, also when members is empty.
// Requires distinct names without "/" or "\".
void write_batch_archive(const std::filesystem::path& archive, const std::vector<archive_member>& members);

}  // namespace zor::web
