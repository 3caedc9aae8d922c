#include "buyer_list.h"

#include <csv.h>

#include <array>
#include <exception>

#include <fmt/format.h>
#include <utf8cpp/utf8.h>

#include "engine.h"
#include "job_inputs.h"
#include "spreadsheet_text.h"

namespace zor::engine {

namespace {

enum column : std::size_t { BUYER, ORDER, ISSUED, LEGAL_LANG, TEXT, COLUMN_COUNT };
constexpr std::array<std::string_view, COLUMN_COUNT> COLUMN_NAMES = {"buyer", "order", "issued", "legal_lang",
                                                                     "text"};

// The names a seller types for each column besides the English one, compared as compact_name has them.
constexpr std::array<std::array<std::string_view, 3>, COLUMN_COUNT> KOREAN_NAMES = {{
    {"구매자", "이름", "성명"},
    {"주문번호", "주문", ""},
    {"발급일", "발급일자", ""},
    {"언어", "", ""},
    {"문구", "", ""},
}};

constexpr std::string_view HEADER_HINT = "첫 행에 buyer(구매자), order(주문번호) 열 이름을 적어 주세요.";
constexpr std::string_view NOT_UTF8 = "UTF-8이 아닌 글자가 있습니다. 목록을 UTF-8로 저장해 주세요 (Excel: CSV UTF-8).";
constexpr std::string_view OUTSIDE_COLUMNS =
    "열 이름이 없는 자리에 값이 있습니다. 쉼표가 든 값은 큰따옴표로 감싸 주세요.";

// The list is fed to the parser in pieces so that reading stops soon after a problem of its shape.
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::size_t VALUE_BUFFER_STEP = 256 * 1024;

// Code points no name may hold: C0 controls (a line break among them), DEL and C1 controls.
bool has_control(std::string_view valid_utf8) {
    for (auto it = valid_utf8.begin(); it != valid_utf8.end();) {
        char32_t c = utf8::unchecked::next(it);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A heading as it is compared with the columns' names: without white space anywhere ("주문 번호"),
// ASCII letters in lower case.
std::string compact_name(std::string_view valid_utf8) {
    std::string out;
    for (auto it = valid_utf8.begin(); it != valid_utf8.end();) {
        auto start = it;
        utf8::unchecked::next(it);
        if (!trim_white_space(std::string(start, it)).empty()) out.append(start, it);
    }
    return ascii_lower(std::move(out));
}

// The column a heading names, if any, and whether it names it in English.
std::optional<std::pair<column, bool>> column_named(std::string_view heading) {
    const std::string name = compact_name(heading);
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
        if (name == COLUMN_NAMES[c]) return std::pair{column(c), true};
        for (std::string_view korean : KOREAN_NAMES[c])
            if (!korean.empty() && name == korean) return std::pair{column(c), false};
    }
    return std::nullopt;
}

// The delimiter of a list: a tab when its first non-blank line holds a tab and no comma.
char delimiter_of(std::string_view text) {
    std::size_t start = text.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return ',';
    std::string_view line = text.substr(start, text.find_first_of("\r\n", start) - start);
    return line.find('\t') != std::string_view::npos && line.find(',') == std::string_view::npos ? '\t' : ',';
}

struct csv_owner {
    csv_parser parser{};
    bool ready = false;
    ~csv_owner() {
        if (ready) csv_free(&parser);
    }
};

buyer_list_problem row_problem_at(buyer_problem_kind kind, std::size_t row, std::string column,
                                  std::string_view label, std::string_view what) {
    std::string message = fmt::format("{}행 {} 열: {}", row, label, what);
    return {kind, row, std::move(column), std::move(message)};
}

// The checks of check_buyer_row, messages naming each column by its label.
std::vector<buyer_list_problem> check_row(buyer_row& row, const std::array<std::string, COLUMN_COUNT>& labels) {
    for (auto* value : {&row.issued, &row.legal_lang, &row.text})
        if (*value && (*value)->empty()) value->reset();
    if (row.legal_lang) *row.legal_lang = ascii_lower(std::move(*row.legal_lang));
    std::vector<buyer_list_problem> problems;
    const std::string* values[COLUMN_COUNT] = {&row.buyer, &row.order, row.issued ? &*row.issued : nullptr,
                                               row.legal_lang ? &*row.legal_lang : nullptr,
                                               row.text ? &*row.text : nullptr};
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
        if (!values[c]) continue;
        const std::string column(COLUMN_NAMES[c]);
        if (!utf8::is_valid(values[c]->begin(), values[c]->end()))
            problems.push_back(row_problem_at(buyer_problem_kind::not_utf8, row.row, column, labels[c], NOT_UTF8));
        else if (has_control(*values[c]))
            problems.push_back(row_problem_at(buyer_problem_kind::control_character, row.row, column, labels[c],
                                              "줄바꿈이나 제어 문자는 쓸 수 없습니다."));
    }
    if (trim_white_space(row.buyer).empty())
        problems.push_back(
            row_problem_at(buyer_problem_kind::empty_buyer, row.row, "buyer", labels[BUYER], "구매자가 비어 있습니다."));
    const auto& lang = row.legal_lang;
    if (lang && *lang != "ko" && *lang != "en" && *lang != "both")
        problems.push_back(row_problem_at(buyer_problem_kind::bad_legal_lang, row.row, "legal_lang", labels[LEGAL_LANG],
                                          "ko, en, both 가운데 하나여야 합니다."));
    return problems;
}

class list_reader {
public:
    buyer_list_review review;
    bool stopped = false;  // a problem of the list's shape: nothing more is read

    void field(std::string_view value) {
        if (stopped) return;
        const std::size_t at = field_++;
        const bool valid = utf8::is_valid(value.begin(), value.end());
        if (!header_done_) {
            header_field(at, value, valid);
            return;
        }
        row_has_value_ |= !value.empty();
        if (!valid) {
            row_problem(buyer_problem_kind::not_utf8, column_label(at), NOT_UTF8);
            return;
        }
        for (std::size_t c = 0; c < COLUMN_COUNT; ++c)
            if (index_[c] == at) values_[c] = value;
        if (at >= width_ && !value.empty() && !extra_reported_) {
            extra_reported_ = true;
            row_problem(buyer_problem_kind::value_outside_columns, column_label(at), OUTSIDE_COLUMNS);
        }
    }

    // term: the character that ended the row (CR or LF), or -1 at the end of the list.
    void row_end(int term) {
        if (stopped) return;
        // The parser reports CR and LF apart; the LF of a CRLF ends no row of its own.
        const bool lf_of_crlf = term == '\n' && after_cr_ && field_ == 0;
        after_cr_ = term == '\r';
        if (lf_of_crlf) return;
        if (!header_done_) {
            if (header_has_name_) header_end();
        } else if (row_has_value_) {
            data_row_end();
        }
        ++row_;
        field_ = 0;
        row_has_value_ = header_has_name_ = extra_reported_ = row_bad_ = false;
        values_ = {};
    }

    void list_end() {
        if (stopped) return;
        if (!header_done_)
            shape_problem(buyer_problem_kind::empty_list, 0, "", "구매자 목록이 비어 있습니다.");
        else if (data_rows_ == 0)
            shape_problem(buyer_problem_kind::no_rows, header_row_, "",
                          fmt::format("구매자 목록에 구매자 행이 없습니다: {}행의 열 이름 아래에 구매자마다 한 행씩 "
                                      "적어 주세요.",
                                      header_row_));
    }

    void quoting_fault(bool at_end) {
        if (stopped) return;
        std::string column = column_label(field_);
        shape_problem(at_end ? buyer_problem_kind::unclosed_quote : buyer_problem_kind::stray_quote, row_, column,
                      fmt::format("{}행 {} 열: {}", row_, label_of(column),
                                  at_end ? "닫는 큰따옴표가 없습니다."
                                         : "큰따옴표가 맞지 않습니다. 값 안의 큰따옴표는 두 번(\"\") 적고 값 "
                                           "전체를 큰따옴표로 감싸 주세요."));
    }

private:
    std::size_t row_ = 1;
    std::size_t field_ = 0;
    bool after_cr_ = false;
    bool header_done_ = false;
    bool header_has_name_ = false;
    std::size_t header_row_ = 0;
    std::size_t width_ = 0;
    std::array<std::optional<std::size_t>, COLUMN_COUNT> index_{};
    std::size_t data_rows_ = 0;
    bool row_has_value_ = false;
    bool row_bad_ = false;
    bool extra_reported_ = false;
    std::array<std::string, COLUMN_COUNT> values_{};

    std::array<std::string, COLUMN_COUNT> labels_{};

    // How messages name a column given by its English name (or "3번째").
    std::string label_of(const std::string& column) const {
        for (std::size_t c = 0; c < COLUMN_COUNT; ++c)
            if (column == COLUMN_NAMES[c] && !labels_[c].empty()) return labels_[c];
        return column;
    }

    std::string column_label(std::size_t at) const {
        for (std::size_t c = 0; c < COLUMN_COUNT; ++c)
            if (header_done_ && index_[c] == at) return std::string(COLUMN_NAMES[c]);
        return fmt::format("{}번째", at + 1);
    }

    void shape_problem(buyer_problem_kind kind, std::size_t row, std::string column, std::string message) {
        review.problems.push_back({kind, row, std::move(column), std::move(message)});
        review.rows.clear();
        stopped = true;
    }

    void row_problem(buyer_problem_kind kind, std::string column, std::string_view what) {
        row_bad_ = true;
        const std::string label = label_of(column);
        add_row_problem(row_problem_at(kind, row_, std::move(column), label, what));
    }

    void add_row_problem(buyer_list_problem problem) {
        review.problems.push_back(std::move(problem));
        if (review.problems.size() >= MAX_REPORTED_PROBLEMS) stopped = true;
    }

    void header_field(std::size_t at, std::string_view value, bool valid) {
        if (!valid) {
            std::string label = fmt::format("{}번째", at + 1);
            shape_problem(buyer_problem_kind::not_utf8, row_, label, fmt::format("{}행 {} 열: {}", row_, label, NOT_UTF8));
            return;
        }
        header_has_name_ |= !value.empty();
        const std::string heading = trim_white_space(value);
        const auto named = column_named(heading);
        if (!heading.empty()) {
            const std::string field = named ? std::string(COLUMN_NAMES[named->first]) : std::string();
            review.columns.push_back({at + 1, heading, field, named && !named->second ? heading : field});
        }
        if (!named) return;
        const column c = named->first;
        if (index_[c]) {
            shape_problem(buyer_problem_kind::duplicate_column, row_, std::string(COLUMN_NAMES[c]),
                          fmt::format("{}행에 {} 열이 두 번 있습니다 ({}번째, {}번째 열).", row_, labels_[c],
                                      *index_[c] + 1, at + 1));
            return;
        }
        index_[c] = at;
        labels_[c] = named->second ? std::string(COLUMN_NAMES[c]) : heading;
    }

    void header_end() {
        if (!index_[BUYER] && !index_[ORDER]) {
            shape_problem(buyer_problem_kind::no_header, row_, "",
                          fmt::format("{}행에 열 이름이 없습니다: {}", row_, HEADER_HINT));
            return;
        }
        for (column c : {BUYER, ORDER}) {
            if (index_[c]) continue;
            shape_problem(buyer_problem_kind::missing_column, row_, std::string(COLUMN_NAMES[c]),
                          fmt::format("{}행에 {} 열이 없습니다: {}", row_, COLUMN_NAMES[c], HEADER_HINT));
            return;
        }
        header_done_ = true;
        header_row_ = row_;
        width_ = field_;
    }

    void data_row_end() {
        if (++data_rows_ > MAX_BUYER_ROWS) {
            shape_problem(buyer_problem_kind::too_many_rows, row_, "",
                          fmt::format("{}행: 구매자 목록은 최대 {}행까지입니다.", row_, MAX_BUYER_ROWS));
            return;
        }
        if (row_bad_) return;  // its values are not UTF-8, or it has values outside the columns
        buyer_row r{row_, std::move(values_[BUYER]), std::move(values_[ORDER]), std::move(values_[ISSUED]),
                    std::move(values_[LEGAL_LANG]), std::move(values_[TEXT])};
        std::vector<buyer_list_problem> problems = check_row(r, labels_);
        for (auto& p : problems) add_row_problem(std::move(p));
        if (!problems.empty()) return;
        review.rows.push_back(std::move(r));
    }
};

// libcsv calls back through C: nothing may be thrown across it.
struct callback_state {
    list_reader* reader;
    std::exception_ptr failure;
};

void on_field(void* data, std::size_t size, void* state) {
    auto* s = static_cast<callback_state*>(state);
    if (s->failure) return;
    try {
        s->reader->field(std::string_view(static_cast<const char*>(data), data ? size : 0));
    } catch (...) {
        s->failure = std::current_exception();
    }
}

void on_row(int term, void* state) {
    auto* s = static_cast<callback_state*>(state);
    if (s->failure) return;
    try {
        s->reader->row_end(term);
    } catch (...) {
        s->failure = std::current_exception();
    }
}

}  // namespace

buyer_list_review review_buyer_list(std::string_view csv) {
    list_reader reader;
    if (csv.size() > MAX_BUYER_LIST_BYTES) {
        reader.review.problems.push_back(
            {buyer_problem_kind::too_large, 0, "", fmt::format("구매자 목록 크기 제한: {}MB", MAX_BUYER_LIST_BYTES >> 20)});
        return std::move(reader.review);
    }
    // A list in none of the encodings spreadsheets save is read as it is, so that its first row
    // that is not UTF-8 is named with the hint to save it as UTF-8.
    const std::optional<text::spreadsheet_text> decoded = text::read_spreadsheet_text(csv);
    if (decoded) {
        csv = decoded->utf8;
        reader.review.encoding = text::encoding_name(decoded->encoding);
    } else if (csv.starts_with("\xEF\xBB\xBF")) {
        csv.remove_prefix(3);
    }
    reader.review.delimiter = delimiter_of(csv);

    csv_owner owner;
    // Strict: a stray quote is refused rather than guessed at; every CR and LF is reported, so
    // blank lines keep the row numbers a spreadsheet shows.
    if (csv_init(&owner.parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) throw std::bad_alloc();
    owner.ready = true;
    csv_set_delim(&owner.parser, static_cast<unsigned char>(reader.review.delimiter));
    // The parser grows a value's buffer by this much at a time, not by doubling: with its default
    // of 128 bytes, one long value costs a copy of everything read so far every 128 bytes.
    csv_set_blk_size(&owner.parser, VALUE_BUFFER_STEP);
    callback_state state{&reader, nullptr};
    auto rethrow = [&] {
        if (state.failure) std::rethrow_exception(state.failure);
    };
    while (!csv.empty() && !reader.stopped) {
        std::string_view chunk = csv.substr(0, CHUNK_BYTES);
        std::size_t used = csv_parse(&owner.parser, chunk.data(), chunk.size(), on_field, on_row, &state);
        rethrow();
        if (used != chunk.size()) {
            if (csv_error(&owner.parser) == CSV_ENOMEM) throw std::bad_alloc();
            reader.quoting_fault(false);
        }
        csv.remove_prefix(chunk.size());
    }
    if (!reader.stopped) {
        if (csv_fini(&owner.parser, on_field, on_row, &state) != 0) reader.quoting_fault(true);
        rethrow();
        reader.list_end();
    }
    return std::move(reader.review);
}

std::vector<buyer_list_problem> check_buyer_row(buyer_row& row) {
    std::array<std::string, COLUMN_COUNT> labels;
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) labels[c] = COLUMN_NAMES[c];
    return check_row(row, labels);
}

std::vector<buyer_row> parse_buyer_list(std::string_view csv) {
    buyer_list_review review = review_buyer_list(csv);
    if (!review.problems.empty()) throw processing_failure(review.problems.front().message);
    return std::move(review.rows);
}

}  // namespace zor::engine
