#include "batch/stamped_state.h"

#include "mupdf/open_bytes.h"

namespace zor::engine {

std::string save_to_memory(fz_context* ctx, pdf_document* doc) {
    // A state that is read again at once, never a file anyone opens: MuPDF's own writer, which
    // keeps each stream's bytes as they are and packs nothing, is the quicker. Unused objects are
    // dropped and the rest renumbered; content streams were cleaned while stamping; the state is
    // kept decrypted, as the copies are saved.
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 2;
    opts.do_compress = 1;
    opts.do_clean = 0;
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    fz_buffer* buf = nullptr;
    guarded(ctx, [&] { buf = fz_new_buffer(ctx, 1 << 20); });
    auto owned = own(ctx, buf);
    fz_output* out = nullptr;
    guarded(
        ctx,
        [&] {
            out = fz_new_output_with_buffer(ctx, buf);
            pdf_write_document(ctx, doc, out, &opts);
            fz_close_output(ctx, out);
        },
        [&] { fz_drop_output(ctx, out); });
    return buffer_bytes(ctx, buf);
}

open_book open_stamped(fz_context* ctx, const stamped_source& stamped, const std::filesystem::path& source) {
    open_book book;
    book.doc = open_pdf_bytes(ctx, stamped.bytes);
    book.source = source;
    book.content_pages = stamped.content_pages;
    book.source_permissions = stamped.source_permissions;
    return book;
}

}  // namespace zor::engine
