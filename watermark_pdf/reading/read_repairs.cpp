#include "reading/read_repairs.h"

namespace zor::engine {

namespace {

// Deeper than any real file nests its dictionaries and arrays.
constexpr int MAX_DIRECT_DEPTH = 256;

// MuPDF writes a dictionary entry whose key is the empty name "/" with nothing between it and a
// value such as null, true or 5, which reads back as one name ("/null") and shifts every entry
// after it: the saved dictionary cannot be read. No key of PDF is empty, so such entries are
// dropped from the object and every dictionary held directly inside it. Only MuPDF calls.
void drop_empty_keys(fz_context* ctx, pdf_obj* obj, int depth) {
    if (depth > MAX_DIRECT_DEPTH || pdf_is_indirect(ctx, obj)) return;
    if (pdf_is_dict(ctx, obj)) {
        for (int i = pdf_dict_len(ctx, obj) - 1; i >= 0; --i) {
            pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
            if (pdf_to_name(ctx, key)[0] == '\0')
                pdf_dict_del(ctx, obj, key);
            else
                drop_empty_keys(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1);
        }
    } else if (pdf_is_array(ctx, obj)) {
        for (int i = 0; i < pdf_array_len(ctx, obj); ++i) drop_empty_keys(ctx, pdf_array_get(ctx, obj, i), depth + 1);
    }
}

// MuPDF 1.21 reads a stream into a buffer sized by its /Length first, and a negative length asks
// for nearly 2^64 bytes (a sanitizer build ends the process there). With /Length 0 MuPDF reads the
// data up to its endstream keyword instead. Only MuPDF calls.
void clear_negative_length(fz_context* ctx, pdf_document* doc, int num, pdf_obj* obj) {
    if (pdf_obj_num_is_stream(ctx, doc, num) && pdf_dict_get_int(ctx, obj, PDF_NAME(Length)) < 0)
        pdf_dict_put_int(ctx, obj, PDF_NAME(Length), 0);
}

// Objects a step of reading makes, each dropped by read_object however the step ends.
struct read_step {
    pdf_obj* obj = nullptr;
    pdf_obj* copy = nullptr;
    pdf_obj* self = nullptr;
    fz_buffer* data = nullptr;
};

// MuPDF 1.21 renumbers an object whose whole value is a reference to another object into a
// reference to itself when it compacts the saved file, and whatever refers to it (the catalog, a
// page's content) is lost. Such an object is given a copy of the value its chain of references
// leads to, stream data included; a chain that never ends leads to null. Only MuPDF calls.
void give_reference_its_value(fz_context* ctx, pdf_document* doc, int num, read_step& step) {
    pdf_obj* last = step.obj;
    pdf_obj* value = pdf_resolve_indirect(ctx, last);
    for (int k = 0; k < 32 && pdf_is_indirect(ctx, value); ++k) {
        last = value;
        value = pdf_resolve_indirect(ctx, last);
    }
    if (pdf_is_indirect(ctx, value)) value = nullptr;
    step.copy = value ? pdf_deep_copy_obj(ctx, value) : PDF_NULL;
    pdf_update_object(ctx, doc, num, step.copy);
    if (value && pdf_is_stream(ctx, last)) {
        step.data = pdf_load_raw_stream(ctx, last);
        step.self = pdf_new_indirect(ctx, doc, num, 0);
        pdf_update_stream(ctx, doc, step.self, step.data, 1);
    }
}

// MuPDF repairs a damaged file when it first meets an object it cannot read, and the repair reads
// the whole file anew: a later definition of an object number replaces an earlier one, even the
// catalog's, and objects the job already changed are read again as they were. Reading every
// object once before the job starts makes any repair happen now, so the job sees one document
// throughout. An object that stays unreadable is null, as MuPDF reads it anyway.
void read_object(fz_context* ctx, pdf_document* doc, int num) {
    read_step step;
    (void)guarded_attempt(
        ctx,
        [&] {
            step.obj = pdf_load_object(ctx, doc, num);
            if (pdf_is_indirect(ctx, step.obj)) {
                give_reference_its_value(ctx, doc, num, step);
            } else {
                drop_empty_keys(ctx, step.obj, 0);
                clear_negative_length(ctx, doc, num, step.obj);
            }
        },
        [&] {
            fz_drop_buffer(ctx, step.data);
            pdf_drop_obj(ctx, step.self);
            pdf_drop_obj(ctx, step.copy);
            pdf_drop_obj(ctx, step.obj);
        });
}

}  // namespace

void settle_repair(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] {
        for (int num = 1; num < pdf_xref_len(ctx, doc); ++num) read_object(ctx, doc, num);
        drop_empty_keys(ctx, pdf_trailer(ctx, doc), 0);
    });
}

}  // namespace zor::engine
