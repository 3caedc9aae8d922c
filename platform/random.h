// Random bytes from the operating system's cryptographic source, for names that a stranger must
// not be able to guess (the web service's job ids).
#pragma once

#include <cstddef>
#include <string>

namespace zor::platform {

// n bytes from the OS's cryptographic random source (getentropy on POSIX, BCryptGenRandom on
// Windows). Throws platform_error (platform.h) when the source fails; never falls back to a weaker one.
std::string random_bytes(std::size_t n);

}  // namespace zor::platform
