/*
 * Moves the protocol onto a duplicate of descriptor 1 and points descriptor 1 at descriptor 2,
 * after flushing what was buffered for the old target.
 */
#include "protocol_stdout.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "platform.h"

namespace zor::platform {

unique_file take_stdout_for_protocol() {
    std::cout.flush();
    std::fflush(stdout);
    int protocol_fd = ::_dup(1);
    if (protocol_fd < 0) throw platform_error(std::string("cannot duplicate standard output: ") + std::strerror(errno));
    // Binary mode: the protocol's line breaks are single LF characters.
    ::_setmode(protocol_fd, _O_BINARY);
    if (::_dup2(2, 1) < 0) {
        // Saved first, because _close may overwrite errno.
        int err = errno;
        ::_close(protocol_fd);
        throw platform_error(std::string("cannot redirect standard output: ") + std::strerror(err));
    }
    // Once this succeeds the stream owns the descriptor; until then each failure path has to close
    // it.
    std::FILE* stream = ::_fdopen(protocol_fd, "wb");
    if (!stream) {
        int err = errno;
        ::_close(protocol_fd);
        throw platform_error(std::string("cannot open the protocol stream: ") + std::strerror(err));
    }
    return unique_file(stream);
}

}  // namespace zor::platform
