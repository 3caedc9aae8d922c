#include "stamp/content_as_stored.h"

#include <cstring>
#include <string>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// After an inline image's data MuPDF looks for the first "EI" followed by white space, a
// delimiter or the end of the content; so does this. Only MuPDF calls.
void skip_to_end_of_inline_image(fz_context* ctx, fz_stream* stm) {
    int ch = fz_read_byte(ctx, stm);
    while (ch != EOF) {
        if (ch != 'E') {
            ch = fz_read_byte(ctx, stm);
            continue;
        }
        ch = fz_read_byte(ctx, stm);
        if (ch != 'I') continue;
        ch = fz_peek_byte(ctx, stm);
        if (ch <= 32 || ch == EOF || ch == '<' || ch == '/') return;
    }
}

// Reads one token of the content and counts it into b. Returns 0 at the end of the content. Only
// MuPDF and plain C calls; the image and dictionary of an inline image are dropped before it
// returns, also when reading fails (the caller's fz_always drops what is left in them).
int count_token(fz_context* ctx, pdf_document* doc, pdf_obj* resources, fz_stream* stm, pdf_lexbuf* buf,
                save_balance* b, pdf_obj** dict, fz_image** image) {
    const pdf_token tok = pdf_lex(ctx, stm, buf);
    if (tok == PDF_TOK_EOF) return 0;
    if (tok != PDF_TOK_KEYWORD) return 1;
    const char* word = buf->scratch;
    if (!strcmp(word, "q")) {
        ++b->depth;
    } else if (!strcmp(word, "Q")) {
        if (--b->depth < b->lowest) b->lowest = b->depth;
    } else if (!strcmp(word, "BT")) {
        b->in_text = true;
    } else if (!strcmp(word, "ET")) {
        b->in_text = false;
    } else if (!strcmp(word, "BI")) {
        // The image's dictionary runs to ID; one white-space byte (or CR LF) separates it from the
        // data, which MuPDF reads to its length before looking for EI.
        *dict = pdf_parse_dict(ctx, doc, stm, buf);
        int ch = fz_read_byte(ctx, stm);
        if (ch == '\r' && fz_peek_byte(ctx, stm) == '\n') fz_read_byte(ctx, stm);
        *image = pdf_load_inline_image(ctx, doc, resources, *dict, stm);
        fz_drop_image(ctx, *image);
        *image = nullptr;
        pdf_drop_obj(ctx, *dict);
        *dict = nullptr;
        skip_to_end_of_inline_image(ctx, stm);
    }
    return 1;
}

// A new content stream object of doc holding text.
obj_ptr new_stream(fz_context* ctx, pdf_document* doc, const std::string& text) {
    fz_buffer* data = nullptr;
    const char* bytes = text.data();
    const size_t length = text.size();
    guarded(ctx, [&] { data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes), length); });
    buffer_ptr data_owner = own(ctx, data);
    pdf_obj* stream = nullptr;
    guarded(ctx, [&] { stream = pdf_add_stream(ctx, doc, data, nullptr, 0); });
    return own(ctx, stream);
}

}  // namespace

save_balance balance_of_stored_content(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    save_balance b;
    fz_stream* stm = nullptr;
    pdf_obj* dict = nullptr;
    fz_image* image = nullptr;
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
    guarded(
        ctx,
        [&] {
            pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
            stm = pdf_open_contents_stream(ctx, doc, pdf_dict_get(ctx, page, PDF_NAME(Contents)));
            while (count_token(ctx, doc, resources, stm, &buf, &b, &dict, &image)) {
            }
        },
        [&] {
            fz_drop_image(ctx, image);
            pdf_drop_obj(ctx, dict);
            fz_drop_stream(ctx, stm);
            pdf_lexbuf_fin(ctx, &buf);
        });
    return b;
}

void keep_content_and_stamp(fz_context* ctx, pdf_document* doc, pdf_obj* page, std::string_view stamp_ops) {
    const save_balance b = balance_of_stored_content(ctx, doc, page);
    // As for content the filter rewrote: (1 - lowest) saves before it, so that restores it has
    // too many undo only those, and after it an ET when it ends inside a text object and a
    // restore for every save open at its end and for every save before it.
    const int saves = 1 - b.lowest;
    std::string before, after = b.in_text ? "\nET\n" : "\n";
    for (int k = 0; k < saves; ++k) before += "q\n";
    for (int k = 0; k < saves + b.depth; ++k) after += "Q\n";
    after += stamp_ops;

    obj_ptr first = new_stream(ctx, doc, before);
    obj_ptr last = new_stream(ctx, doc, after);
    pdf_obj* list = nullptr;
    guarded(ctx, [&] { list = pdf_new_array(ctx, doc, 3); });
    obj_ptr list_owner = own(ctx, list);
    pdf_obj* first_obj = first.get();
    pdf_obj* last_obj = last.get();
    guarded(ctx, [&] {
        // The page's own streams stay as they are, shared with other pages or not.
        pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        pdf_array_push(ctx, list, first_obj);
        if (pdf_is_array(ctx, contents)) {
            for (int k = 0; k < pdf_array_len(ctx, contents); ++k) pdf_array_push(ctx, list, pdf_array_get(ctx, contents, k));
        } else if (contents) {
            pdf_array_push(ctx, list, contents);
        }
        pdf_array_push(ctx, list, last_obj);
        pdf_dict_put(ctx, page, PDF_NAME(Contents), list);
        if (!pdf_dict_get(ctx, page, PDF_NAME(Resources)))
            pdf_dict_put(ctx, page, PDF_NAME(Resources), pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
    });
}

}  // namespace zor::engine
