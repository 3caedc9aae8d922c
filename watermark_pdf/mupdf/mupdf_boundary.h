// The engine's boundary with MuPDF's C API.
//
// MuPDF reports failures by longjmp (fz_try / fz_catch). A jump that skips a C++ destructor is
// undefined behaviour, so every MuPDF call of the engine goes through guarded() below, and every
// MuPDF object it creates goes at once into one of the owners defined here.
//
// Contract of guarded(ctx, fn), guarded(ctx, fn, cleanup) and guarded_attempt(ctx, fn, cleanup):
// fn runs inside fz_try, cleanup in fz_always (after fn, whether it failed or not). Both may only
// call MuPDF and plain C functions and assign to variables declared outside them; they must not
// construct an object with a destructor, call code that may throw a C++ exception, or leave by
// return-from-outer / goto. Variables they share are declared by the caller before the call (so
// they live in the caller's frame, out of reach of the longjmp), and cleanup must accept what fn
// left half done: the drop functions accept NULL. A MuPDF failure inside fn or cleanup is rethrown
// after the construct as processing_failure carrying MuPDF's message (guarded), or reported as
// false (guarded_attempt).
#pragma once

#include <memory>
#include <string>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "engine.h"

namespace zor::engine {

// Owns one fz_context for one job (or one thread). Its warning and error callbacks drop
// MuPDF's chatter: standard output may be a protocol channel (MCP mode) and a damaged file can
// produce thousands of warnings. Failures still reach the caller through processing_failure.
class mupdf_context {
public:
    mupdf_context();  // throws processing_failure when MuPDF cannot allocate a context
    // With a store (MuPDF's cache of fonts, images and other resources) of at most store_bytes
    // instead of MuPDF's default of 256 MB.
    explicit mupdf_context(size_t store_bytes);
    ~mupdf_context();
    mupdf_context(const mupdf_context&) = delete;
    mupdf_context& operator=(const mupdf_context&) = delete;

    fz_context* get() const { return ctx_; }
    operator fz_context*() const { return ctx_; }

private:
    fz_context* ctx_ = nullptr;
};

// Throws processing_failure with the message MuPDF caught last, or `fallback` when it has none.
[[noreturn]] void throw_caught(const char* message, const char* fallback = "PDF 처리 중 오류가 발생했습니다.");

// The one fz_try of the engine. Runs fn, then cleanup whether fn failed or not; false when MuPDF
// failed in either, with its message copied into `message`. Use guarded() or guarded_attempt().
template <class Fn, class Cleanup>
bool mupdf_attempt(fz_context* ctx, Fn& fn, Cleanup& cleanup, char (&message)[256]) {
    message[0] = '\0';
    int failed = 0;
    fz_var(failed);
    fz_try(ctx) {
        fn();
    }
    fz_always(ctx) {
        cleanup();
    }
    fz_catch(ctx) {
        failed = 1;
        fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    }
    return !failed;
}

template <class Fn, class Cleanup>
void guarded(fz_context* ctx, Fn&& fn, Cleanup&& cleanup) {
    // A plain buffer: no C++ object with a destructor lives across the longjmp.
    char message[256];
    if (!mupdf_attempt(ctx, fn, cleanup, message)) throw_caught(message);
}

template <class Fn>
void guarded(fz_context* ctx, Fn&& fn) {
    auto nothing = [] {};
    guarded(ctx, fn, nothing);
}

// For the few steps whose failure is an expected outcome (a broken stream read as far as it
// goes, an object that stays unreadable): as guarded(), but returns false instead of throwing.
template <class Fn, class Cleanup>
bool guarded_attempt(fz_context* ctx, Fn&& fn, Cleanup&& cleanup) {
    char message[256];
    return mupdf_attempt(ctx, fn, cleanup, message);
}

// unique_ptr owners whose deleter calls MuPDF's drop function with the context that made the
// object. The drop functions accept NULL and never throw.
template <class T, void (*Drop)(fz_context*, T*)>
struct mupdf_dropper {
    fz_context* ctx = nullptr;
    void operator()(T* p) const { Drop(ctx, p); }
};
template <class T, void (*Drop)(fz_context*, T*)>
using mupdf_ptr = std::unique_ptr<T, mupdf_dropper<T, Drop>>;

inline void drop_pdf_page(fz_context* ctx, pdf_page* page) { fz_drop_page(ctx, page ? &page->super : nullptr); }

using document_ptr = mupdf_ptr<pdf_document, pdf_drop_document>;
using page_ptr = mupdf_ptr<pdf_page, drop_pdf_page>;
using obj_ptr = mupdf_ptr<pdf_obj, pdf_drop_obj>;
using buffer_ptr = mupdf_ptr<fz_buffer, fz_drop_buffer>;
using stream_ptr = mupdf_ptr<fz_stream, fz_drop_stream>;
using font_ptr = mupdf_ptr<fz_font, fz_drop_font>;
using output_ptr = mupdf_ptr<fz_output, fz_drop_output>;
using fz_page_ptr = mupdf_ptr<fz_page, fz_drop_page>;
using stext_ptr = mupdf_ptr<fz_stext_page, fz_drop_stext_page>;
using pixmap_ptr = mupdf_ptr<fz_pixmap, fz_drop_pixmap>;

// Wraps a pointer that MuPDF just handed out, e.g. `auto obj = own(ctx, raw);`.
inline document_ptr own(fz_context* ctx, pdf_document* p) { return document_ptr(p, {ctx}); }
inline page_ptr own(fz_context* ctx, pdf_page* p) { return page_ptr(p, {ctx}); }
inline obj_ptr own(fz_context* ctx, pdf_obj* p) { return obj_ptr(p, {ctx}); }
inline buffer_ptr own(fz_context* ctx, fz_buffer* p) { return buffer_ptr(p, {ctx}); }
inline stream_ptr own(fz_context* ctx, fz_stream* p) { return stream_ptr(p, {ctx}); }
inline font_ptr own(fz_context* ctx, fz_font* p) { return font_ptr(p, {ctx}); }
inline output_ptr own(fz_context* ctx, fz_output* p) { return output_ptr(p, {ctx}); }

// The bytes of a buffer as a string (copied).
std::string buffer_bytes(fz_context* ctx, fz_buffer* buf);

}  // namespace zor::engine
