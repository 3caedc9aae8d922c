// The buyer list of a batch: one licensed copy per row of a CSV file.
//
// The list is read as a spreadsheet saves it (text/spreadsheet_text.h): UTF-8 with or without a
// byte order mark, UTF-16 with one, or CP949 (EUC-KR); a list that is none of these is refused with
// the hint to save it as "CSV UTF-8". Values are separated by commas with RFC 4180 quoting, or by
// tabs when the first non-blank line holds a tab and no comma (Excel's "유니코드 텍스트"). Its first
// non-blank row names the columns: `buyer` and `order` are required, `issued`, `legal_lang` and
// `text` optional, any other column is ignored. Each has Korean names too, as a seller types them:
// 구매자, 이름 or 성명; 주문번호 or 주문; 발급일 or 발급일자; 언어; 문구. Column names are matched
// without regard to ASCII letter case or white space ("Buyer ", "ORDER", "주문 번호"). Messages
// name a column as its heading has it when that is a Korean name, else by its English name.
//
// Rows are numbered as a spreadsheet shows them: the first line of the file is row 1, a blank line
// is a row too, and a quoted value that spans lines stays within its row. Rows that are blank or
// hold only empty values are skipped (spreadsheets leave such rows at the end). Blanks around a
// value are dropped; what lies inside quotes is kept as written.
//
// A list is refused as a whole, before any copy is made, when any of its rows cannot be used. Each
// refusal names its row and, where there is one, its column, in Korean for the person who made the
// list. Values with right-to-left marks or of any length are used as given; line breaks and other
// control characters are refused, since they would forge lines on the legal pages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::engine {

// More data rows than this are refused.
inline constexpr std::size_t MAX_BUYER_ROWS = 10000;
// A longer list is refused before it is read: ten thousand rows of long names fit well within it.
inline constexpr std::size_t MAX_BUYER_LIST_BYTES = 8u << 20;  // 8 MiB

// One copy to make. An optional value that the row leaves empty (or whose column the list does not
// have) is nullopt: the batch's own setting applies.
struct buyer_row {
    std::size_t row = 0;  // the row's number in the list, as above
    std::string buyer;    // never empty
    std::string order;    // may be empty
    std::optional<std::string> issued;
    std::optional<std::string> legal_lang;  // "ko", "en" or "both" (written in any letter case)
    std::optional<std::string> text;
};

// Why a row (or the whole list) cannot be used. The kinds let a front end that speaks to an AI
// assistant say the same in English.
enum class buyer_problem_kind {
    too_large,          // more than MAX_BUYER_LIST_BYTES
    empty_list,         // nothing but blank rows
    no_rows,            // the names of the columns and nothing else
    no_header,          // the first row names neither buyer nor order
    missing_column,     // buyer or order is not named
    duplicate_column,   // a column named twice
    stray_quote,        // a quote inside an unquoted value, or text after a closing quote
    unclosed_quote,     // the list ends inside quotes
    not_utf8,
    value_outside_columns,  // more values than named columns: an unquoted comma, most likely
    empty_buyer,        // empty or white space only
    control_character,  // a line break, tab or other control character
    bad_legal_lang,     // not "ko", "en" or "both"
    too_many_rows,      // more than MAX_BUYER_ROWS
    // Warnings (batch_warnings in batch.h): the row is issued, but not as the seller may expect.
    empty_order,      // the copy gets the default order, or none
    duplicate_order,  // an earlier row has the same order: the later copy's file name is numbered
};

struct buyer_list_problem {
    buyer_problem_kind kind{};
    std::size_t row = 0;  // 0 when the problem is the list as a whole (too large, empty)
    std::string column;   // the column's name, "3번째" for a column without one, "" for a whole row
    std::string message;  // the full message, row and column included
};

// What a list holds: the rows that can be used and the problems of the others. A list with any
// problem must not be issued. After a problem of the list's shape (its size, quoting, header or
// row count) nothing further is read; problems of single rows are all collected, up to
// MAX_REPORTED_PROBLEMS, so a page can mark every bad row at once.
struct buyer_list_column {
    std::size_t column = 0;  // 1-based, as a spreadsheet counts them
    std::string heading;     // as written, white space around it dropped
    std::string field;       // "buyer", "order", "issued", "legal_lang", "text"; empty: not read
    std::string label;       // how messages name the column: the heading when it is Korean, else field
};

struct buyer_list_review {
    std::vector<buyer_row> rows;
    std::vector<buyer_list_problem> problems;
    // The named columns of the header row, once it has been read, in the list's order.
    std::vector<buyer_list_column> columns;
    // The encoding the list was read in ("UTF-8", "UTF-16", "CP949"); empty when it is none of them.
    std::string encoding;
    char delimiter = ',';  // ',' or '\t'
};
inline constexpr std::size_t MAX_REPORTED_PROBLEMS = 100;

// Reads a whole list. Never throws for any content.
buyer_list_review review_buyer_list(std::string_view csv);

// The checks of one row's values, shared by every source of rows (a row of a list, an entry that
// an MCP client sends): a value that is not UTF-8 or holds a control character, an empty buyer, a
// legal-page language other than the three. Normalises the row on the way: an optional value
// that is empty becomes nullopt, and legal_lang is lower-cased. The messages name `row.row` as
// the row.
std::vector<buyer_list_problem> check_buyer_row(buyer_row& row);

// The rows of a list that can be issued as it is. Throws processing_failure with the message of the
// first problem otherwise.
std::vector<buyer_row> parse_buyer_list(std::string_view csv);

}  // namespace zor::engine
