// One ZIP holding the copies of a batch, made while it is sent: nothing of it is kept on disk, and
// at no time is more than a piece of one copy held in memory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace zor::web {

// The archive could not be made. what() is the message for the user, in Korean, naming the cause.
class archive_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct archive_member {
    std::filesystem::path file;  // a copy on disk
    std::string name;            // its name inside the archive: one UTF-8 file name, no folders
};

// The archive of `members`, in their order, written piece by piece. PDFs are compressed already, so
// each member is stored as it is; every name carries the archive's UTF-8 flag. A member's size and
// checksum follow its data (the archive is a stream: nothing is written twice), as every unzip
// program reads them. Use from one thread at a time.
class archive_stream {
public:
    // Requires distinct names without "/" or "\".
    explicit archive_stream(std::vector<archive_member> members);
    ~archive_stream();
    archive_stream(const archive_stream&) = delete;
    archive_stream& operator=(const archive_stream&) = delete;

    // Makes the next piece of the archive (a little more than 64 KB at most) and hands it to `out`;
    // returns what `out` returned (false: the client went away). Throws archive_error when a
    // member cannot be read (one removed since the archive began among them); the archive is then
    // unusable. Call while !done().
    bool next(const std::function<bool(std::string_view)>& out);
    // True once every byte of the archive has been handed out.
    bool done() const { return closed_ && pending_.empty(); }

private:
    void step();

    std::vector<archive_member> members_;
    std::size_t member_ = 0;
    bool member_open_ = false;
    bool closed_ = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
    struct ::archive* zip_ = nullptr;
    std::string pending_;  // what the archive wrote and `out` has not taken yet
};

}  // namespace zor::web
