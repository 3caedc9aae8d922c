#include "identification_text.h"

#include <fmt/format.h>

namespace zor::cli {

using zor::issuing::identification;
using zor::issuing::identified_copy;

std::string identification_text(const identification& result) {
    std::string out = result.identified() ? "IDENTIFIED\n" : "NOT IDENTIFIED\n";
    for (const identified_copy& c : result.copies) {
        out += fmt::format("  copy:    {}\n", c.record.id.hex());
        out += fmt::format("  buyer:   {}\n", c.record.buyer);
        out += fmt::format("  order:   {}\n", c.record.order);
        out += fmt::format("  issued:  {}\n", c.record.issued);
        out += fmt::format("  source:  {}\n", c.record.source_name);
        out += fmt::format("  score:   {:.2f} ({} pages matched, false-match bound {:.1e})\n", c.verdict.z,
                           c.pages_matched, c.verdict.false_match_bound);
    }
    for (const zor::issuing::unproven_copy& u : result.evidence.unproven)
        out += fmt::format("  {}\n", zor::issuing::unproven_line(u));
    return out;
}

}  // namespace zor::cli
