// A batch's buyer list, read as the CLI, the web service and the MCP tool will read it, and the
// file names of its copies. The input is the list's bytes. What may never happen: a crash or an
// exception other than the documented refusal; a refused list without a message, or a message
// that is not UTF-8 (it goes into JSON answers); an accepted list with an empty buyer, a value
// that is not UTF-8 or holds a control character, rows out of order, or more rows than allowed;
// an accepted list that reads back differently once written out again with every value quoted;
// and a copy name that is too long, not UTF-8, holds a separator, or meets another row's name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <utf8cpp/utf8.h>

#include "buyer_list.h"
#include "copy_names.h"
#include "engine.h"
#include "job_inputs.h"

namespace {

using namespace zor::engine;

[[noreturn]] void fault(const char* what, std::string_view input, std::string_view detail = {}) {
    std::fprintf(stderr, "buyer_list: %s\ninput: [%.*s]\ndetail: [%.*s]\n", what, static_cast<int>(input.size()),
                 input.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool valid_utf8(std::string_view s) { return utf8::is_valid(s.begin(), s.end()); }

bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}

std::string csv_quoted(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string row_text(const buyer_row& r) {
    auto opt = [](const std::optional<std::string>& v) { return csv_quoted(v.value_or("")); };
    return csv_quoted(r.buyer) + "," + csv_quoted(r.order) + "," + opt(r.issued) + "," + opt(r.legal_lang) + "," + opt(r.text);
}

void check_accepted(std::string_view input, const std::vector<buyer_row>& rows) {
    if (rows.empty() || rows.size() > MAX_BUYER_ROWS) fault("an accepted list with no rows or too many", input);
    std::size_t last = 0;
    for (const auto& r : rows) {
        if (r.row <= last) fault("rows out of order", input, r.buyer);
        last = r.row;
        if (trim_white_space(r.buyer).empty()) fault("an empty buyer accepted", input);
        for (const std::string* v : {&r.buyer, &r.order, r.issued ? &*r.issued : nullptr,
                                     r.legal_lang ? &*r.legal_lang : nullptr, r.text ? &*r.text : nullptr}) {
            if (!v) continue;
            if (!valid_utf8(*v)) fault("a value that is not UTF-8 accepted", input, *v);
            if (has_control(*v)) fault("a control character accepted", input, *v);
        }
        if (r.legal_lang && *r.legal_lang != "ko" && *r.legal_lang != "en" && *r.legal_lang != "both")
            fault("a legal-page language outside the three", input, *r.legal_lang);
    }
    // Written out again, every value quoted (blanks around a value are dropped when it is read, so
    // they cannot survive the first reading either way), the list reads back the same.
    std::string again = "buyer,order,issued,legal_lang,text\r\n";
    for (const auto& r : rows) again += row_text(r) + "\r\n";
    std::vector<buyer_row> back;
    try {
        back = parse_buyer_list(again);
    } catch (const processing_failure& e) {
        fault("a list written out again is refused", input, e.what());
    }
    if (back.size() != rows.size()) fault("a list written out again has other rows", input, again);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (row_text(back[i]) != row_text(rows[i]) || back[i].row != i + 2)
            fault("a row reads back differently", input, row_text(back[i]) + " / " + row_text(rows[i]));
}

void check_names(std::string_view input, const std::vector<buyer_row>& rows) {
    std::vector<std::string> orders;
    for (const auto& r : rows) orders.push_back(r.order);
    // The orders alone, and the buyers as orders too: the MCP tool may send any text.
    for (const auto& r : rows) orders.push_back(r.buyer);
    orders.emplace_back(input.substr(0, 600));
    const std::vector<std::string> names = copy_file_names("book", orders);
    if (names.size() != orders.size()) fault("not one name per row", input);
    std::set<std::string> seen;
    for (const auto& n : names) {
        if (n.size() > MAX_FILE_NAME_BYTES) fault("a name too long", input, n);
        if (!valid_utf8(n)) fault("a name that is not UTF-8", input, n);
        if (n.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) fault("a name with a separator", input, n);
        if (!n.starts_with("book_") || !n.ends_with(COPY_NAME_ENDING)) fault("a name out of its form", input, n);
        std::string folded = n;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!seen.insert(folded).second) fault("two rows with one name", input, n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    buyer_list_review review = review_buyer_list(input);
    for (const auto& p : review.problems)
        if (p.message.empty() || !valid_utf8(p.message)) fault("a refusal without a readable message", input, p.message);
    if (review.problems.empty()) check_accepted(input, review.rows);
    try {
        std::vector<buyer_row> rows = parse_buyer_list(input);
        if (!review.problems.empty()) fault("a list both refused and accepted", input);
    } catch (const processing_failure& e) {
        if (review.problems.empty() || review.problems.front().message != e.what())
            fault("a refusal other than the review's first problem", input, e.what());
    }
    check_names(input, review.rows);
    return 0;
}
