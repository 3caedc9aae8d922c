/*
 * Renders an identify result as plain text, verdict line first, then indented lines for the copies
 * and for the evidence. The labels carry their own padding, so a new one must be padded to the
 * same 11 columns to keep the values aligned.
 */
#include "identification_text.h"

#include <fmt/format.h>

#include "evidence_text.h"

namespace zor::cli {

using zor::issuing::identification;
using zor::issuing::identified_copy;

std::string identification_text(const identification& result) {
    std::string out = result.identified() ? "IDENTIFIED\n" : "NOT IDENTIFIED\n";
    // Counted by index because copy_layer_names takes the whole result and the copy's position in
    // it.
    for (std::size_t k = 0; k < result.copies.size(); ++k) {
        const identified_copy& c = result.copies[k];
        out += fmt::format("  copy:    {}\n", c.record.id.hex());
        out += fmt::format("  buyer:   {}\n", issuing::shown_buyer(c.record));
        out += fmt::format("  order:   {}\n", issuing::shown_order(c.record));
        out += fmt::format("  issued:  {}\n", c.record.issued);
        out += fmt::format("  source:  {}\n", c.record.source_name);
        // The bound is printed in scientific form, since two decimals would show a small one as
        // zero: 0.00000123 reads 1.2e-06.
        out += fmt::format("  score:   {:.2f} ({} pages matched, false-match bound {:.1e})\n", c.verdict.z,
                           c.pages_matched, c.verdict.false_match_bound);
        out += fmt::format("  layers:  {}\n", fmt::join(zor::issuing::copy_layer_names(result, k), ", "));
    }
    if (result.evidence.stamp_removed) out += "  stamp removed: no page shows the mark; another layer names the copy\n";
    if (const std::string pixels = zor::issuing::pixel_pages_line(result); !pixels.empty()) out += fmt::format("  {}\n", pixels);
    for (const zor::issuing::unproven_copy& u : result.evidence.unproven)
        out += fmt::format("  {}\n", zor::issuing::unproven_line(u));
    for (const std::string& line : zor::issuing::page_run_lines(result)) out += fmt::format("  {}\n", line);
    return out;
}

}  // namespace zor::cli
