#include "csv_text.h"

#include <csv.h>

namespace zor::ledger {

std::string csv_line(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (std::string_view field : fields) {
        if (!line.empty()) line += ',';
        // csv_write tells the size it needs when the buffer is too small: at most 2n + 2.
        const std::size_t at = line.size();
        line.resize(at + 2 * field.size() + 2);
        const std::size_t written = csv_write(line.data() + at, line.size() - at, field.data(), field.size());
        line.resize(at + written);
    }
    line += "\r\n";
    return line;
}

}  // namespace zor::ledger
