/*
 * Turns a MuPDF error message into Korean by searching it for known English fragments. Text with a
 * non-ASCII byte is returned first, then messages starting with "FT_" are handled, and only then
 * is the table tried. A table match replaces the whole message, so its English details are
 * dropped.
 */
#include "mupdf/mupdf_words.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zor::engine {

namespace {

// Fragments of MuPDF 1.21's messages, first match wins, and what each means to a seller.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> MEANINGS = {{
    {"no objects found", "PDF가 아니거나, PDF의 내용이 남아 있지 않은 파일입니다"},
    {"password", "암호가 걸린 파일입니다"},
    {"page tree", "페이지 목록이 손상되었습니다"},
    {"cycle in", "페이지 목록이 자기 자신을 가리킵니다"},
    {"startxref", "파일 끝의 목차가 없거나 손상되었습니다"},
    {"xref", "파일의 목차가 손상되었습니다"},
    {"trailer", "파일 끝의 목차가 없거나 손상되었습니다"},
    {"premature end", "파일이 중간에 잘렸습니다"},
    {"truncated", "파일이 중간에 잘렸습니다"},
    {"unexpected end", "파일이 중간에 잘렸습니다"},
    {"zlib", "압축된 내용이 손상되었습니다"},
    {"flate", "압축된 내용이 손상되었습니다"},
    {"decode", "압축된 내용이 손상되었습니다"},
    {"out of memory", "메모리가 부족합니다"},
    {"malloc", "메모리가 부족합니다"},
    {"object", "파일 안의 객체를 읽을 수 없습니다"},
    {"syntax error", "PDF 문법이 깨진 곳이 있습니다"},
    {"unknown keyword", "PDF 문법이 깨진 곳이 있습니다"},
    {"cannot open", "파일을 읽을 수 없습니다"},
    {"cannot read", "파일을 읽을 수 없습니다"},
    {"cannot seek", "파일을 읽을 수 없습니다"},
}};

}  // namespace

std::string korean_words(std::string_view mupdf_message) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // Korean text would not be recognised.
    if (std::any_of(mupdf_message.begin(), mupdf_message.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::string(mupdf_message);
    // FreeType's words name the font file that failed, which the seller can replace.
    if (mupdf_message.starts_with("FT_")) return "글꼴 파일을 읽을 수 없습니다: " + std::string(mupdf_message);
    // Row order matters: "cannot find startxref" also contains "xref", and "no objects found"
    // contains "object", so the narrower fragment must come first.
    for (const auto& [fragment, meaning] : MEANINGS)
        if (mupdf_message.find(fragment) != std::string_view::npos) return std::string(meaning);
    return "PDF 구조를 읽을 수 없습니다: " + std::string(mupdf_message);
}

}  // namespace zor::engine
