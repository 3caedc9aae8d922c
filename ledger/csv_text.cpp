/*
 * Builds CSV lines field by field, putting an apostrophe before text that a spreadsheet would run
 * and leaving the quoting to libcsv.
 */
#include "csv_text.h"

#include <csv.h>

namespace zor::ledger {

bool reads_as_formula(std::string_view field) {
    return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

std::string csv_line(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (std::string_view raw : fields) {
        // Even an empty field is written as two quotes, so the line is empty only before the first
        // field.
        if (!line.empty()) line += ',';
        std::string guarded;
        if (reads_as_formula(raw)) guarded.append(1, '\'').append(raw);
        const std::string_view field = guarded.empty() ? raw : std::string_view(guarded);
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
