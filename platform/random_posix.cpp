/*
 * Fills a string with random bytes through getentropy, in as many calls as its limit per call
 * requires.
 */
#include "random.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace zor::platform {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // getentropy hands out at most 256 bytes per call.
    for (std::size_t done = 0; done < n;) {
        // For n = 600 the chunks are 256, 256 and 88.
        std::size_t chunk = std::min<std::size_t>(256, n - done);
        if (getentropy(out.data() + done, chunk) != 0)
            throw platform_error(std::string("getentropy: ") + std::strerror(errno));
        done += chunk;
    }
    return out;
}

}  // namespace zor::platform
