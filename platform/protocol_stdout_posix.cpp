/*
 * Hands the caller the original standard output on a new close-on-exec descriptor and sends
 * descriptor 1 to standard error, after flushing what was buffered for the old target.
 */
#include "protocol_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "platform.h"

namespace zor::platform {

unique_file take_stdout_for_protocol() {
    std::cout.flush();
    std::fflush(stdout);
    // The minimum of 3 keeps the copy clear of the three standard descriptors.
    int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol_fd < 0) throw platform_error(std::string("cannot duplicate standard output: ") + std::strerror(errno));
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(protocol_fd);
        throw platform_error(std::string("cannot redirect standard output: ") + std::strerror(err));
    }
    std::FILE* stream = ::fdopen(protocol_fd, "w");
    if (!stream) {
        int err = errno;
        ::close(protocol_fd);
        throw platform_error(std::string("cannot open the protocol stream: ") + std::strerror(err));
    }
    return unique_file(stream);
}

}  // namespace zor::platform
