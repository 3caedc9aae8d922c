// The evidence report's words in each of its languages: labels, the sentences that explain the
// score and its bound, and the names of the layers.
#pragma once

#include <string>
#include <string_view>

#include "evidence_report.h"

namespace zor::engine {

struct report_words {
    const char* title;
    const char* suspect_heading;
    const char* file_name;
    const char* file_size;
    const char* sha256;
    const char* checked_at;
    const char* pages;
    const char* result_heading;
    const char* identified;
    const char* not_identified;
    const char* stamp_removed;
    const char* copy_heading;  // "{label}"
    const char* buyer;
    const char* order;
    const char* issued;
    const char* copy_id;
    const char* copy_sha256;
    const char* score;
    const char* layers;
    const char* exact_only;
    const char* unproven_heading;
    const char* runs_heading;
    const char* no_copy;
    const char* bound_heading;
    const char* evidence_heading;
    const char* suspect_caption;
    const char* master_caption;
    const char* no_master;
    const char* secret_note;
};

// The words of `lang` (one of REPORT_LANGUAGES); throws processing_failure for another.
const report_words& words_for(std::string_view lang);

// A layer's name as the report prints it ("mark" -> "워터마크 위치" in Korean); a name it does not
// know is printed as it is.
std::string layer_label(std::string_view lang, std::string_view layer);

// "A (사선 워터마크의 위치, ...)" for each mention, joined; the words for no copy when there is none.
std::string mentions_text(std::string_view lang, const std::vector<report_mention>& copies);

// The report's own sentences, with the report's numbers in them.
std::string pages_line(std::string_view lang, int suspect_pages, int pages_matched, int master_pages);
std::string score_line(std::string_view lang, const report_copy& copy);
std::string run_line(std::string_view lang, const report_run& run);
std::string page_caption(std::string_view lang, const report_page& page);
std::string no_master_text(std::string_view lang, const report_page& page);
// How the score and its bound were computed, in paragraphs a reader without the mathematics can
// follow.
std::string bound_explanation(std::string_view lang, const evidence_report& report);

}  // namespace zor::engine
