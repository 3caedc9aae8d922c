// File names of the copies of one batch: "{stem}_{order}_watermarked.pdf", one per buyer row, all
// in one output folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zor::engine {

// The longest file name, in bytes, that every file system the studio runs on accepts (ext4 and
// APFS count 255 bytes of UTF-8, NTFS 255 UTF-16 units, never fewer than the UTF-8 bytes).
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
inline constexpr std::string_view COPY_NAME_ENDING = "_watermarked.pdf";

// A text as a part of a file name: every character that would end, split or disguise the name
// becomes "_": path separators ("/" and "\"), the characters Windows and macOS forbid in names
// (<>:"|?*), control characters, Unicode white space (the plain space included), the
// right-to-left and other bidirectional formatting marks (which can make "x_fdp.exe" read as
// "x_exe.pdf"), and each byte that is not well-formed UTF-8. Anything else is kept.
std::string file_name_part(std::string_view text);

// The longest prefix of text of at most max_bytes bytes that ends on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The names of a batch's copies, one for each order in the same sequence:
// "{stem}_{file_name_part(order)}{ending}". A name that would be longer than max_bytes is cut on a
// character boundary, the order first (it must keep at least half the room) and then the stem.
// When two rows arrive at the same name (the same order, orders that differ only in letter case
// or in characters made "_", or orders cut to the same prefix) the first row keeps it and each
// later one is numbered "{stem}_{part}_2{ending}", "_3" and so on, skipping any number whose name
// another row has. Names are compared without regard to ASCII letter case, as macOS and Windows
// compare them. The stem is used as given (it comes from a file name already) apart from the cut.
// The names never hold a path separator, so they stay in the folder they are joined to.
// A caller that stores names with a prefix of its own ("{job}_") passes max_bytes less its size.
// Requires max_bytes to leave room for "_", the ending, a number and a character or two.
std::vector<std::string> copy_file_names(std::string_view stem, const std::vector<std::string>& orders,
                                         std::string_view ending = COPY_NAME_ENDING,
                                         std::size_t max_bytes = MAX_FILE_NAME_BYTES);

}  // namespace zor::engine
