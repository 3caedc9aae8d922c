// One whole watermark job from arbitrary bytes: the bytes are the source document, and its last
// four bytes also choose the job's settings (a PDF reader ignores what follows %%EOF), so the
// fuzzer can vary both. A job must either fail with processing_failure or write a document that
// MuPDF opens again with the page count the job reported; either way the source is untouched and
// nothing but the finished output is left in the destination folder.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "engine.h"
#include "fuzz_folder.h"

namespace fs = std::filesystem;

namespace {

// Set once in LLVMFuzzerInitialize and shared by all runs. Each run reuses the same source.pdf and
// out names under it, so two runs must not overlap.
fs::path work_dir;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "watermark_job: %s\n", what);
    std::abort();
}

// Page count of a saved document as MuPDF reads it, -1 when it cannot be opened.
int reopened_page_count(const char* path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return -1;
    // Both callbacks swallow MuPDF's messages, which would otherwise go to stderr for each damaged
    // document.
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    pdf_document* doc = nullptr;
    int pages = -1;
    // fz_try is built on setjmp, so locals changed inside it and read after a throw need fz_var;
    // without it doc could leak or pages hold a stale value.
    fz_var(doc);
    fz_var(pages);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path);
        // MuPDF silently rebuilds a broken file on opening, so a repaired output is turned into a
        // failure here, ending as -1.
        if (doc->repair_attempted) fz_throw(ctx, FZ_ERROR_GENERIC, "output needed repair");
        pages = pdf_count_pages(ctx, doc);
        // Loading each page makes a damaged page object throw, which counting alone may not do.
        for (int i = 0; i < pages; ++i) fz_drop_page(ctx, &pdf_load_page(ctx, doc, i)->super);
    }
    // Runs on success and on a throw alike; doc is still null if opening failed, and dropping null
    // does nothing.
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    // A page that fails to load throws after pages already holds the count, so it is reset.
    fz_catch(ctx) { pages = -1; }
    fz_drop_context(ctx);
    return pages;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();
constexpr double huge = std::numeric_limits<double>::max();

// Table order and length are part of the input format: changing either makes saved inputs choose
// other settings.
constexpr std::array<double, 11> opacities = {0.1, 0, -1, 0.05, 0.22, 1, huge, -huge, tiny, nan, 0.5};
constexpr std::array<double, 10> font_sizes = {26, 16, 48, 0, -5, huge, 1000, tiny, inf, 30.5};
constexpr std::array<double, 11> steps = {110, 70, 220, 0, -huge, huge, 1, 1e6, tiny, -inf, 150};
constexpr std::array<std::string_view, 8> marks = {
    "",
    "ZOR CLASS LICENSE",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\x9B\x8C\xED\x84\xB0\xEB\xA7\x88\xED\x81\xAC",  // Korean
    "CONFIDENTIAL \xEA\xB8\xB0\xEB\xB0\x80 \xE2\x9C\x93 \xF0\x9F\x98\x80",                     // mixed, a check mark, an emoji
    " \t\xC2\xA0 ",
    "(a) \\b) <c> [d] /e %f \r\n",
    "\xFF\xFE\xC3 broken \xED\xA0\x80 UTF-8",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"};
constexpr std::array<std::string_view, 4> buyers = {
    "", "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99", "LICENSED USER", "a(b)c\\d \xF0\x9F\x98\x80 \xFF"};
constexpr std::array<std::string_view, 4> languages = {"ko", "en", "both", "fr"};

template <class T, std::size_t N>
T pick(const std::array<T, N>& table, std::uint8_t b) {
    // The modulo keeps any byte in range: 255 with the eleven steps gives index 2, a step of 220.
    return table[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-job");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With fewer than four bytes, knobs would point before data.
    if (size < 4) return 0;
    const std::uint8_t* knobs = data + size - 4;
    zor::engine::watermark_settings s;
    s.add_legal = (knobs[0] & 1) == 0;
    // Shifts bind tighter than the mask. A first knob of 0x4D has bit 0 set, so no legal pages,
    // then language 2 (both), mark 1 and buyer 1.
    s.legal_lang = pick(languages, knobs[0] >> 1 & 3);
    s.text = pick(marks, knobs[0] >> 3 & 7);
    s.buyer = pick(buyers, knobs[0] >> 6 & 3);
    s.order = pick(buyers, knobs[1] >> 4);
    s.issued = knobs[1] & 8 ? "2026-01-02" : "";
    // Three nonzero bits reach only indexes 1 to 7; when they are zero, the high half of the third
    // knob reaches the whole table. A third knob of 0x9A then gives nan, and its low half, 10
    // modulo 10, font size 26.
    s.opacity = pick(opacities, knobs[1] & 7 ? knobs[1] & 7 : knobs[2] >> 4);
    s.fontsize = pick(font_sizes, knobs[2] & 15);
    s.step = pick(steps, knobs[3]);

    const fs::path src = work_dir / "source.pdf";
    const fs::path out_dir = work_dir / "out";
    const fs::path dst = out_dir / "result.pdf";
    const std::string source(reinterpret_cast<const char*>(data), size);
    {
        // The enclosing block closes the stream, so the bytes are flushed before process_pdf opens
        // the file.
        std::ofstream f(src, std::ios::binary | std::ios::trunc);
        f.write(source.data(), static_cast<std::streamsize>(source.size()));
        if (!f) fail("cannot write the source");
    }

    bool ok = false;
    zor::engine::process_info info;
    try {
        // Only processing_failure is caught below; any other exception leaves the target and ends
        // the run.
        info = zor::engine::process_pdf(src, dst, s);
        ok = true;
    } catch (const zor::engine::processing_failure& e) {
        if (std::string_view(e.what()).empty()) fail("a failure without a message");
    }

    if (read_all(src) != source) fail("the source was changed");
    std::error_code ec;
    int left = 0;
    // With an error code, a missing folder yields no entries instead of throwing, so it counts as
    // empty.
    for (const auto& entry : fs::directory_iterator(out_dir, ec)) {
        if (entry.path() != dst) fail("a file other than the output was left in the output folder");
        ++left;
    }
    if (ok) {
        if (left != 1) fail("no output after a successful job");
        if (info.output != dst.string()) fail("the job reported another output");
        // Three content pages with legal pages make five, with the legal ones at 2 and 5.
        const int expected = info.content_pages + (s.add_legal ? 2 : 0);
        if (info.pages != expected) fail("the page count is not the source's plus the legal pages");
        if (s.add_legal != !info.legal_pages_1based.empty()) fail("legal pages reported against the settings");
        if (s.add_legal && (info.legal_pages_1based.size() != 2 || info.legal_pages_1based[0] != 2 ||
                            info.legal_pages_1based[1] != info.pages))
            fail("legal pages reported at the wrong places");
        if (reopened_page_count(dst.c_str()) != info.pages) fail("the output does not open with its page count");
    } else if (left != 0) {
        fail("a failed job left a file behind");
    }
    // Clears the output for the next input, whose failed job would otherwise be blamed for it.
    fs::remove_all(out_dir, ec);
    fs::remove(src, ec);
    return 0;
}
