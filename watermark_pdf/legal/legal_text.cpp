/*
 * Turns the fixed notice templates into finished text. build_legal_body settles the year first,
 * from the issue date or the local clock, then passes all five values as views to
 * fill_legal_template, once per language wanted. No state is kept between calls.
 */
#include "legal/legal_text.h"

#include <array>
#include <utility>

#include "job_inputs.h"

namespace zor::engine {

std::string fill_legal_template(std::string_view tmpl, const legal_fields& fields) {
    const std::array<std::pair<std::string_view, std::string_view>, 5> names{{
        {"{mark}", fields.mark},
        {"{buyer}", fields.buyer},
        {"{order}", fields.order},
        {"{issued}", fields.issued},
        {"{year}", fields.year},
    }};
    std::string out;
    out.reserve(tmpl.size() + 64);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        bool replaced = false;
        if (tmpl[i] == '{') {
            for (const auto& [name, value] : names) {
                // substr shortens the piece near the end of the template, so a brace in the last
                // bytes compares unequal instead of reading past the end.
                if (tmpl.substr(i, name.size()) == name) {
                    out += value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += tmpl[i++];
    }
    return out;
}

std::optional<std::string> year_from_issued(std::string_view issued) {
    // A character begins at every byte that is not a UTF-8 continuation byte (10xxxxxx).
    int characters = 0;
    std::size_t end = 0;
    for (; end < issued.size(); ++end) {
        const auto byte = static_cast<unsigned char>(issued[end]);
        if ((byte & 0xC0) != 0x80) {
            // Stopping at the first byte of the fifth character keeps the fourth one whole:
            // "이천이십오년" has three bytes per character and stops at end = 12.
            if (characters == 4) break;
            ++characters;
        }
    }
    if (characters == 4) return std::string(issued.substr(0, end));
    return std::nullopt;
}

std::string build_legal_body(std::string_view mark, std::string_view buyer, std::string_view order,
                             std::string_view issued, std::string_view lang) {
    // Only a short issue date needs the clock.
    const std::optional<std::string> from_issued = year_from_issued(issued);
    // legal_fields only views its text, so the year needs a named string that outlives both fills.
    const std::string year = from_issued ? *from_issued : today_local_date().substr(0, 4);
    const legal_fields fields{mark, buyer, order, issued, year};
    if (lang == "en") return fill_legal_template(LEGAL_EN, fields);
    std::string body = fill_legal_template(LEGAL_KO, fields);
    if (lang == "both") {
        body += "\n\n";
        body += fill_legal_template(LEGAL_EN, fields);
    }
    return body;
}

}  // namespace zor::engine
