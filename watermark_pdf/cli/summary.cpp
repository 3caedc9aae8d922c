/*
 * Turns numbers and the facts of a finished job into report text. shortest_float_text splits a
 * double into sign, digits and decimal exponent, then lays them out in fixed or exponent form.
 * cli_summary uses it for the opacity and builds labelled lines from the process_info it is given;
 * copy_line formats one more line in the same columns. Nothing is printed here: the caller gets
 * strings.
 */
#include "summary.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "copy_permissions.h"

namespace zor::cli {

std::string shortest_float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come from to_chars; only their layout is decided here.
    char buf[64];
    // Scientific form puts one digit before the point, as in 1.23456e+02, so digits and exponent
    // can be taken apart whatever the size of the number.
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view sci(buf, size_t(end - buf));
    auto e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    std::string sign = mantissa.front() == '-' ? "-" : "";
    std::string digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;

    std::string out = sign;
    if (exponent < -4 || exponent >= 16) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (exponent < 0) {
        // With exponent -4 and digits 15, three zeros go in before the digits: 0.00015.
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (size_t int_len = size_t(exponent) + 1; digits.size() <= int_len) {
        // 110 arrives as digits 11 with exponent 2, so one zero fills the three integer places.
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
    }
    return out;
}

std::string cli_summary(const engine::process_info& info, std::string_view text, double opacity) {
    std::string legal = "(none)";
    if (!info.legal_pages_1based.empty()) legal = fmt::format("[{}]", fmt::join(info.legal_pages_1based, ", "));
    std::string out = "OK\n";
    out += fmt::format("{:<17}{} (content {} + legal pages)\n", "  pages:", info.pages, info.content_pages);
    out += fmt::format("{:<17}{} (diagonal text, no image, opacity={})\n", "  watermark:", text,
                       shortest_float_text(opacity));
    out += fmt::format("{:<17}{}  \u2190 NEW pages, not overlay\n", "  legal pages:", legal);
    out += fmt::format("{:<17}{}\n", "  output:", info.output);
    const auto forbidden = engine::restrictions_of(info.permissions);
    // The separator carries its own "no", so entries a and b read "no a, no b"; without
    // restrictions the line is left out.
    if (!forbidden.empty()) out += fmt::format("{:<17}no {} (encrypted, no password to open)\n", "  restrictions:", fmt::join(forbidden, ", no "));
    return out;
}

std::string copy_line(std::string_view copy_id_hex) { return fmt::format("{:<17}{}\n", "  copy:", copy_id_hex); }

}  // namespace zor::cli
