// Deflated bytes for PDF fixtures whose streams are /FlateDecode (zlib format), so that a
// fixture holding a very large stream stays small on disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::testing {

// `unit` repeated `times` times, deflated without ever holding the whole repetition in memory.
std::string flate_repeated(std::string_view unit, size_t times);

inline std::string flate(std::string_view bytes) { return flate_repeated(bytes, 1); }

}  // namespace zor::testing
