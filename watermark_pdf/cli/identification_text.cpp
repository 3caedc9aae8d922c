#include "identification_text.h"

#include <fmt/format.h>

namespace zor::cli {

using zor::issuing::identification;
using zor::issuing::identified_copy;

namespace {

// Which of the fingerprint's layers clear the bound alone: the mark's geometry, the page's text.
std::string layers_line(const identified_copy& c) {
    if (c.layers.geometry && c.layers.text) return "  layers:  mark, text\n";
    if (c.layers.geometry) return "  layers:  mark\n";
    if (c.layers.text) return "  layers:  text\n";
    return "";
}

}  // namespace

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
        out += layers_line(c);
    }
    for (const zor::issuing::unproven_copy& u : result.evidence.unproven)
        out += fmt::format("  {}\n", zor::issuing::unproven_line(u));
    if (result.evidence.stamp_removed) out += "  stamp removed: the text layer names the copy\n";
    return out;
}

}  // namespace zor::cli
