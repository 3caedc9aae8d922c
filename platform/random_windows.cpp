/*
 * Fills a string with random bytes in one BCryptGenRandom call and turns a nonzero status into
 * platform_error.
 */
#include "random.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "platform.h"

namespace zor::platform {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
    NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) throw platform_error("BCryptGenRandom failed: " + std::to_string(static_cast<long>(status)));
    return out;
}

}  // namespace zor::platform
