/*
 * Runs korean_words over a table of messages and compares each result exactly, covering table
 * matches, the font prefix, the fallback and text returned unchanged.
 */
#include "mupdf/mupdf_words.h"

#include <gtest/gtest.h>

namespace zor::engine {
namespace {

// The startxref case depends on table order, since the later "xref" row would match it too. The
// last case mixes ASCII digits with Korean, so one non-ASCII byte is enough to keep it.
TEST(MupdfWords, EnglishBecomesKoreanAndTheEnginesOwnStays) {
    struct Case {
        const char* mupdf;
        const char* shown;
    } cases[] = {
        {"no objects found", "PDF가 아니거나, PDF의 내용이 남아 있지 않은 파일입니다"},
        {"cannot find startxref", "파일 끝의 목차가 없거나 손상되었습니다"},
        {"cannot recognize xref format", "파일의 목차가 손상되었습니다"},
        {"zlib error: invalid stored block lengths", "압축된 내용이 손상되었습니다"},
        {"cycle in tree (parents)", "페이지 목록이 자기 자신을 가리킵니다"},
        {"object out of range (12 0 R)", "파일 안의 객체를 읽을 수 없습니다"},
        {"FT_New_Memory_Face(/f.ttf): invalid stream operation", "글꼴 파일을 읽을 수 없습니다: FT_New_Memory_Face(/f.ttf): invalid stream operation"},
        {"something new", "PDF 구조를 읽을 수 없습니다: something new"},
        {"객체 참조가 10000단계 넘게 이어집니다", "객체 참조가 10000단계 넘게 이어집니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mupdf);
        EXPECT_EQ(korean_words(c.mupdf), c.shown);
    }
}

}  // namespace
}  // namespace zor::engine
