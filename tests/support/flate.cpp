/*
 * Feeds zlib one prepared block of copies again and again, so memory holds that block plus the
 * deflated result.
 */
#include "flate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace zor::testing {

std::string flate_repeated(std::string_view unit, size_t times) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
    // Some thousand copies of the unit at a time: large enough for speed, small next to the whole.
    std::string chunk;
    // With a 3-byte unit a block holds 349525 copies; 400000 repetitions go in as 349525 and then
    // 50475, the last with Z_FINISH. Zero repetitions still give a valid empty stream.
    size_t per_chunk = unit.empty() ? 1 : std::max<size_t>(1, (1 << 20) / unit.size());
    for (size_t k = 0; k < std::min(per_chunk, times); ++k) chunk += unit;
    std::string out;
    char buffer[1 << 16];
    size_t left = times;
    int flush = Z_NO_FLUSH;
    do {
        size_t copies = std::min(per_chunk, left);
        left -= copies;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_in = uInt(copies * unit.size());
        // A full buffer may mean more output is pending; spare room means the block is consumed.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace zor::testing
