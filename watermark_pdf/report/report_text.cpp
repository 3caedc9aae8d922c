/*
 * Turns the figures of a finished check into Korean or English prose for a report. Fixed labels
 * come from two constant tables chosen by words_for, and sentences with numbers are formatted by
 * one function each. Layer keys go through layer_label into mentions_text, whose result ends the
 * lines built by run_line and page_caption. Nothing here keeps changing state, so the functions
 * can be called in any order. Only words_for rejects an unsupported language; the others take
 * whatever is not exactly "ko" as English.
 */
#include "report/report_text.h"

#include <fmt/format.h>

#include "engine.h"

namespace zor::engine {

namespace {

// The entries fill report_words by position, and each field is a const char*, so two swapped lines
// still compile and print under the wrong label. Add, remove or move an entry in the struct, here
// and in ENGLISH together; one left out would leave the last pointer null. Entries holding {} are
// patterns with one argument, and both languages must keep the same placeholder.
const report_words KOREAN = {
    "유출본 확인 보고서",
    "확인한 파일",
    "파일 이름",
    "크기",
    "SHA-256",
    "확인 시각 (UTC)",
    "쪽",
    "결과",
    "발급 기록의 사본으로 확인되었습니다.",
    "어느 사본인지 확인되지 않았습니다.",
    "이 파일의 쪽에는 사선 워터마크가 남아 있지 않습니다(제거됨). 사본은 다른 표지로 확인되었습니다.",
    "사본 {}",
    "구매자",
    "주문번호",
    "발급일",
    "사본 ID",
    "발급한 사본의 SHA-256",
    "점수",
    "확인한 표지",
    "파일이 발급한 사본과 바이트 단위로 같습니다(SHA-256 일치).",
    "증명되지 않은 사본 (메타데이터만 가리킴, 주장하지 않음)",
    "쪽별 근거",
    "어느 사본도 가리키지 않음",
    "점수와 오인 확률의 계산",
    "쪽 대조",
    "유출본 {}쪽",
    "원본 {}쪽",
    "원본 파일 없음",
    "이 보고서에는 발급 기록의 비밀 키가 들어 있지 않습니다. 같은 계산은 발급 기록을 가진 사람만 다시 할 수 있습니다.",
};

const report_words ENGLISH = {
    "Evidence report",
    "The file checked",
    "File name",
    "Size",
    "SHA-256",
    "Checked at (UTC)",
    "Pages",
    "Result",
    "The file was made from copies recorded in the issuance ledger.",
    "No issued copy could be named.",
    "No page of this file still shows the diagonal mark (it was removed). The copy was named by another layer.",
    "Copy {}",
    "Buyer",
    "Order",
    "Issue date",
    "Copy ID",
    "SHA-256 of the issued copy",
    "Score",
    "Layers found",
    "The file is the issued copy byte for byte (its SHA-256 matches).",
    "Unproven copies (named by metadata only, not claimed)",
    "Page by page",
    "no copy",
    "How the score and its bound were computed",
    "Pages compared",
    "Suspect page {}",
    "Master page {}",
    "No master file",
    "This report does not contain the ledger's secret key. Only someone holding the ledger can repeat the computation.",
};

}  // namespace

const report_words& words_for(std::string_view lang) {
    // The match is exact and case-sensitive: "KO" or "en-US" throws. The tables have static
    // storage, so the returned reference stays valid for the whole run.
    if (lang == "ko") return KOREAN;
    if (lang == "en") return ENGLISH;
    throw processing_failure(fmt::format("보고서 언어는 ko 또는 en입니다: {}", lang));
}

// The result is an owned string, so it does not depend on the lifetime of the layer argument, even
// when an unknown key is handed back.
std::string layer_label(std::string_view lang, std::string_view layer) {
    struct name {
        const char *layer, *ko, *en;
    };
    static constexpr name names[] = {
        {"exact_file", "파일 그대로", "the file itself"},
        {"mark", "사선 워터마크의 위치", "the mark's geometry"},
        {"text", "본문 글줄의 위치", "the body text's positions"},
        {"raster", "이미지 속 글줄의 위치", "text lines in page images"},
        {"short_code", "워터마크 속 짧은 코드", "the short code in the mark"},
        {"document_id", "문서 ID", "the document ID"},
        {"info", "문서 정보(Info)", "the Info dictionary"},
        {"xmp", "XMP 메타데이터", "the XMP metadata"},
    };
    // Compares the characters, not the pointers, because layer is a string_view. With "info" this
    // gives "the Info dictionary" for "en".
    for (const name& n : names)
        if (layer == n.layer) return lang == "ko" ? n.ko : n.en;
    // Falling through instead of throwing keeps a layer that has no entry yet visible in the
    // report under its raw key.
    return std::string(layer);
}

// Layers are joined with commas inside a mention and mentions with semicolons, so the two levels
// stay apart: A with mark and text, then B with xmp, gives "A (the mark's geometry, the body
// text's positions); B (the XMP metadata)". A mention without layers prints empty parentheses.
std::string mentions_text(std::string_view lang, const std::vector<report_mention>& copies) {
    // Only this empty case goes through words_for, so an unsupported language throws here but is
    // written as English when there are mentions.
    if (copies.empty()) return words_for(lang).no_copy;
    std::vector<std::string> parts;
    for (const report_mention& m : copies) {
        std::vector<std::string> layers;
        for (const std::string& l : m.layers) layers.push_back(layer_label(lang, l));
        parts.push_back(fmt::format("{} ({})", m.label, fmt::join(layers, ", ")));
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::string pages_line(std::string_view lang, int suspect_pages, int pages_matched, int master_pages) {
    // The two sentences take their numbers in different orders: Korean names the master's total
    // before the matched pages, English after. For 10 suspect pages, 8 matched and 12 in the
    // master, English reads "10 pages; 8 of the master's 12 pages matched". All three are ints, so
    // a swapped pair would compile unnoticed.
    if (lang == "ko")
        return fmt::format("유출본 {}쪽, 원본 {}쪽 중 {}쪽과 맞음", suspect_pages, master_pages, pages_matched);
    return fmt::format("{} pages; {} of the master's {} pages matched", suspect_pages, pages_matched, master_pages);
}

// The score keeps two decimals, the symbol count none, and the bound is in scientific form because
// it can be too small for fixed decimals: 0.00000032 prints as 3.2e-07.
std::string score_line(std::string_view lang, const report_copy& c) {
    if (lang == "ko")
        return fmt::format("{:.2f} (측정한 기호 {:.0f}개, 무관한 사본이 이만큼 맞을 확률의 상한 {:.1e})", c.score,
                           c.read_symbols, c.false_match_bound);
    return fmt::format("{:.2f} ({:.0f} symbols measured; an unrelated copy scores this high with a probability of at most {:.1e})",
                       c.score, c.read_symbols, c.false_match_bound);
}

std::string run_line(std::string_view lang, const report_run& r) {
    const std::string copies = mentions_text(lang, r.copies);
    // A run of one page prints as "3", a longer one as "3-7". These numbers are printed as they
    // come, unlike the page indexes in page_caption, which have one added.
    const std::string pages = r.first == r.last ? fmt::format("{}", r.first) : fmt::format("{}-{}", r.first, r.last);
    if (lang == "ko") return fmt::format("유출본 {}쪽 = {} 원본 {}쪽: {}", pages, r.source, r.master_pages, copies);
    // master_pages is already text, so a comma or hyphen in it is the sign of more than one page:
    // "5" takes "page", "5-9" or "5,8" takes "pages". The suspect side decides by first and last
    // instead. Korean needs no plural.
    return fmt::format("suspect {} {} = {} master {} {}: {}", r.first == r.last ? "page" : "pages", pages, r.source,
                       r.master_pages.find_first_of(",-") == std::string::npos ? "page" : "pages", r.master_pages, copies);
}

// Page indexes count from zero and match is a fraction, so suspect_page 0, master_page 4 and match
// 0.87 print as page 1, page 5 and 87%.
std::string page_caption(std::string_view lang, const report_page& p) {
    const std::string copies = mentions_text(lang, p.copies);
    // The percentage measures different things: lines found in the picture for a page read from
    // pixels, otherwise the share of the content signature. The wording has to follow this flag.
    if (p.from_pixels) {
        if (lang == "ko")
            return fmt::format("유출본 {}쪽 = {} 원본 {}쪽 (그림으로 읽음, 글줄 {:.0f}% 일치) · {}", p.suspect_page + 1, p.source,
                               p.master_page + 1, p.match * 100, copies);
        return fmt::format("Suspect page {} = {} master page {} (read from its pixels, {:.0f}% of its lines) · {}",
                           p.suspect_page + 1, p.source, p.master_page + 1, p.match * 100, copies);
    }
    if (lang == "ko")
        return fmt::format("유출본 {}쪽 = {} 원본 {}쪽 (내용 서명 {:.0f}% 일치) · {}", p.suspect_page + 1, p.source,
                           p.master_page + 1, p.match * 100, copies);
    return fmt::format("Suspect page {} = {} master page {} ({:.0f}% of its signature) · {}", p.suspect_page + 1, p.source,
                       p.master_page + 1, p.match * 100, copies);
}

std::string no_master_text(std::string_view lang, const report_page& p) {
    if (p.from_pixels) {
        if (lang == "ko")
            return fmt::format(
                "원본 파일을 찾지 못해 원본 쪽을 그리지 못했습니다. 유출본 {}쪽은 그림이어서 발급 기록에 남은 원본 {}쪽의 "
                "글줄 위치와 맞추었고, 그 글줄의 {:.0f}%가 맞았습니다. 원본 파일을 주면(--master) 이 자리에 원본 쪽이 "
                "그려집니다.",
                p.suspect_page + 1, p.master_page + 1, p.match * 100);
        return fmt::format(
            "The master file was not at hand, so its page is not drawn. Suspect page {} is a picture: it was matched to "
            "the lines the ledger records of master page {}, and shows {:.0f}% of them. Given the master file (--master), "
            "its page is drawn here.",
            p.suspect_page + 1, p.master_page + 1, p.match * 100);
    }
    // Here the master page comes first, then signature_size, then the suspect page, while the
    // picture variant above starts with the suspect page. Keep the arguments in step with the
    // sentence when rewording.
    if (lang == "ko")
        return fmt::format(
            "원본 파일을 찾지 못해 원본 쪽을 그리지 못했습니다. 발급 기록에는 원본 {}쪽의 내용 서명(글자 조각의 지문 {}개)이 "
            "남아 있고, 유출본 {}쪽은 그중 {:.0f}%와 맞았습니다. 원본 파일을 주면(--master) 이 자리에 원본 쪽이 그려집니다.",
            p.master_page + 1, p.signature_size, p.suspect_page + 1, p.match * 100);
    return fmt::format(
        "The master file was not at hand, so its page is not drawn. The ledger records a signature of master page {} "
        "({} fingerprints of its text); suspect page {} shows {:.0f}% of them. Given the master file (--master), its page "
        "is drawn here.",
        p.master_page + 1, p.signature_size, p.suspect_page + 1, p.match * 100);
}

// Builds five numbered paragraphs separated by single newlines. The shifts of 0.4 and 0.24 point
// are fixed words here, not read from the report, so they must be changed by hand if the stamping
// distances change. At 72 points to the inch they give 1/180 and 1/300 inch.
std::string bound_explanation(std::string_view lang, const evidence_report& r) {
    if (lang == "ko")
        return fmt::format(
            "1. 발급한 사본마다 사선 워터마크의 글자 묶음이 쪽마다 0.4포인트(약 1/180인치)씩 왼쪽이나 오른쪽으로 옮겨져 "
            "있습니다. 어느 쪽으로 옮길지는 발급 기록의 비밀 키와 사본 ID로 정해지므로, 키 없이는 누구도 그 방향을 알거나 "
            "꾸밀 수 없습니다. 이렇게 옮긴 자리 하나하나가 '기호' 하나입니다. 책 본문의 글줄도 사본마다 한 줄씩 0.24포인트(약 "
            "1/300인치) 위나 아래로, 또 왼쪽이나 오른쪽으로 같은 방식의 키로 옮겨져 있어, 글줄 하나가 기호 둘이 됩니다. 이 "
            "기호는 워터마크를 지워도 본문과 함께 남으며, 워터마크의 기호와 함께 하나의 점수로 셉니다.\n"
            "2. 확인할 때는 유출본의 쪽을 내용으로 원본 쪽과 맞춘 뒤(쪽 번호는 쓰지 않습니다), 각 기호가 실제로 어느 쪽으로 "
            "옮겨져 있는지 잽니다. 사본마다 그 사본의 기호와 잰 값이 얼마나 일치하는지 더한 것이 점수입니다. 그 사본에서 "
            "나온 쪽이라면 거의 모든 기호가 일치해 점수가 기호 수의 제곱근만큼 커집니다.{}\n"
            "3. 그 사본에서 나오지 않은 파일이라면 각 기호의 일치는 동전 던지기와 같아 점수는 0 근처에 머뭅니다. 이때 "
            "점수가 z 이상이 될 확률은 증명된 부등식(Hoeffding, Pinelis)으로 위에서 누를 수 있습니다. 이 확인에서는 발급 "
            "기록의 사본 {}부와 유출본을 읽은 방식 {}가지(각 두 가지 점수)를 모두 시도했다고 보고 그 확률을 곱해 셌습니다.\n"
            "4. 사본은 그렇게 센 확률이 {:.0e} 이하일 때, 즉 점수가 {:.2f} 이상이고 측정한 기호가 {:.0f}개 이상일 때만 "
            "지목합니다. 위에 적은 '확률의 상한'이 그 값이며, 무관한 사람이 지목될 확률은 그보다 크지 않습니다.\n"
            "5. 문서 ID나 메타데이터처럼 누구나 심을 수 있는 표지만으로는 사본을 지목하지 않습니다.",
            r.pages_from_pixels ? " 그림뿐인 쪽(스캔하거나 이미지로 바꾼 쪽)은 그림 속에서 글줄을 찾아, 발급 기록에 남은 원본의 "
                                  "글줄 위치에 견주어 각 글줄이 옮겨진 방향을 잽니다. 이렇게 잰 글줄도 같은 기호로 셉니다."
                                : "",
            r.candidates, r.readings, r.false_match_target, r.claim_score, r.min_read_symbols);
    // Both languages take the same six arguments in the same order. The first is the optional
    // sentence on picture pages, which begins with a space because it follows a full stop
    // directly, and is empty otherwise. With 100 candidates and 3 readings, the third paragraph
    // describes 100 x 3 x 2 = 600 tries.
    return fmt::format(
        "1. In every issued copy the groups of letters of the diagonal mark are moved by 0.4 point (about 1/180 inch) "
        "to the left or to the right, page by page. Which way each moves is set by the ledger's secret key and the copy's "
        "ID, so no one without the key can know or fake the directions. Each such place is one 'symbol'. The lines of "
        "the book's own text are moved too, each line by 0.24 point (about 1/300 inch) up or down and left or right, "
        "set by the same key: each line is two more symbols. They stay with the text when the diagonal mark is "
        "removed, and they are scored together with the mark's symbols as one score.\n"
        "2. To check a file, its pages are matched to the master's pages by their content (never by page number), and "
        "the direction in which each symbol is moved is measured. A copy's score adds up how well its symbols agree "
        "with what was measured. Pages that came from that copy agree almost everywhere, and the score grows with the "
        "square root of the number of symbols.{}\n"
        "3. For a file that did not come from a copy, each symbol agrees or not as a coin falls, and the score stays "
        "near 0. The chance that such a score reaches z or more is bounded from above by proven inequalities "
        "(Hoeffding, Pinelis). This check counts every one of the ledger's {} copies and each of the {} ways the file "
        "was read (two scores each) as a separate try, and multiplies the chance by them.\n"
        "4. A copy is named only when that counted chance is at most {:.0e}: a score of at least {:.2f}, with at least "
        "{:.0f} symbols measured. The 'at most' figure given with each copy is that chance: the probability that an "
        "unrelated person is named is no larger.\n"
        "5. Marks that anyone could plant, such as the document ID or the metadata, never name a copy on their own.",
        r.pages_from_pixels ? " Where a page is only a picture (scanned, or turned into an image), its lines are found in "
                              "the pixels and the direction each moved is measured against the master's lines as the "
                              "ledger records them: they are the same symbols."
                            : "",
        r.candidates, r.readings, r.false_match_target, r.claim_score, r.min_read_symbols);
}

}  // namespace zor::engine
