#include <cmath>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "content_size.h"
#include "dedupe.h"
#include "engine.h"
#include "legal_pages.h"
#include "mupdf_boundary.h"
#include "page_stamp.h"
#include "page_tree.h"
#include "pdf_writer.h"
#include "reference_depth.h"

namespace zor::engine {

namespace fs = std::filesystem;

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
    fz_var(step);
    fz_try(ctx) {
        step.obj = pdf_load_object(ctx, doc, num);
        if (pdf_is_indirect(ctx, step.obj)) {
            give_reference_its_value(ctx, doc, num, step);
        } else {
            drop_empty_keys(ctx, step.obj, 0);
            clear_negative_length(ctx, doc, num, step.obj);
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, step.data);
        pdf_drop_obj(ctx, step.self);
        pdf_drop_obj(ctx, step.copy);
        pdf_drop_obj(ctx, step.obj);
    }
    fz_catch(ctx) {}
}

void settle_repair(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] {
        for (int num = 1; num < pdf_xref_len(ctx, doc); ++num) read_object(ctx, doc, num);
        drop_empty_keys(ctx, pdf_trailer(ctx, doc), 0);
    });
}

document_ptr open_source(fz_context* ctx, const fs::path& src) {
    std::error_code ec;
    // MuPDF would read a folder as an empty, damaged file and report something obscure.
    if (fs::is_directory(src, ec)) throw processing_failure(fmt::format("PDF 파일이 아니라 폴더입니다: {}", src.string()));
    std::string name = src.string();
    pdf_document* raw = nullptr;
    try {
        guarded(ctx, [&] { raw = pdf_open_document(ctx, name.c_str()); });
    } catch (const processing_failure& e) {
        // MuPDF's own words ("no objects found") do not say what failed; name the file with them.
        throw processing_failure(fmt::format("PDF를 열 수 없습니다: {} ({})", name, e.what()));
    }
    document_ptr doc = own(ctx, raw);
    int locked = 0;
    guarded(ctx, [&] { locked = pdf_needs_password(ctx, raw); });
    if (locked)
        throw processing_failure(
            fmt::format("암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: {}", name));
    settle_repair(ctx, raw);
    return doc;
}

// Each page's content is decoded and rewritten, and held in memory until the save: a job takes
// about as much memory as all its content decoded, which a few megabytes of deflated operators
// can make gigabytes. Beyond this the job is refused.
constexpr size_t CONTENT_BUDGET_BYTES = size_t(1) << 30;

// MuPDF's save recurses once or twice per step of a chain of references and overflows the stack
// near 90,000 steps. Large real books nest a few hundred.
constexpr int REFERENCE_DEPTH_LIMIT = 10000;

// MuPDF's words about a damaged page ("cycle in tree (parents)") do not say which file it is in.
processing_failure failure_in(const fs::path& src, const processing_failure& e) {
    return processing_failure(fmt::format("PDF를 처리할 수 없습니다: {} ({})", src.string(), e.what()));
}

int page_count(fz_context* ctx, pdf_document* doc) {
    int n = 0;
    guarded(ctx, [&] { n = pdf_count_pages(ctx, doc); });
    return n;
}

// A name in dst's folder that no other job uses, so the finished file can be renamed into place.
fs::path temporary_beside(const fs::path& dst) {
    std::random_device random;
    auto tag = fmt::format("{:08x}{:08x}", random(), random());
    return dst.parent_path() / fmt::format(".{}.{}.tmp", dst.filename().string(), tag);
}

void save_into_place(fz_context* ctx, document_ptr doc, const fs::path& dst, int& pages) {
    fs::path folder = dst.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) throw processing_failure(fmt::format("출력 폴더를 만들 수 없습니다: {} ({})", folder.string(), ec.message()));
    }
    fs::path tmp = temporary_beside(dst);
    pdf_document* raw = doc.get();
    try {
        try {
            // Unused objects dropped, the rest renumbered and packed into object streams. Duplicates
            // were merged before (merge_duplicate_objects) and content streams cleaned while
            // stamping. The output is saved decrypted.
            write_pdf(ctx, raw, tmp);
        } catch (const processing_failure& e) {
            // MuPDF names the temporary file; the user knows the destination.
            throw processing_failure(fmt::format("출력 파일을 쓸 수 없습니다: {} ({})", dst.string(), e.what()));
        }
        pages = page_count(ctx, raw);
        doc.reset();
        fs::rename(tmp, dst, ec);
        if (ec) throw processing_failure(fmt::format("출력 파일을 쓸 수 없습니다: {} ({})", dst.string(), ec.message()));
    } catch (...) {
        fs::remove(tmp, ec);
        throw;
    }
}

}  // namespace

process_info process_pdf(const fs::path& src, const fs::path& dst, const watermark_settings& settings) {
    // Infinite or not-a-number values would put "nan" coordinates into the stamp's content.
    if (!std::isfinite(settings.opacity) || !std::isfinite(settings.fontsize) || !std::isfinite(settings.step))
        throw processing_failure("불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
    mupdf_context ctx;
    document_ptr doc = open_source(ctx, src);
    process_info info;
    try {
        // Counted from the page tree itself: the /Count a file declares may be anything.
        info.content_pages = mend_page_tree(ctx, doc.get());
        if (reference_depth(ctx, doc.get(), REFERENCE_DEPTH_LIMIT) > REFERENCE_DEPTH_LIMIT)
            throw processing_failure(fmt::format("객체 참조가 {}단계 넘게 이어집니다", REFERENCE_DEPTH_LIMIT));
    } catch (const processing_failure& e) {
        throw failure_in(src, e);
    }
    if (info.content_pages < 1) throw processing_failure("PDF에 페이지가 없습니다.");
    // The index of shared stamps lives under a key of the catalog while the job runs; one that the
    // source already has was not built by this job (its font or graphics state could hide the
    // stamp) and is not used.
    forget_shared_stamps(ctx, doc.get());
    try {
        content_budget content(CONTENT_BUDGET_BYTES);
        const auto over_budget = [] {
            return processing_failure(fmt::format("페이지 내용이 모두 합쳐 {} MB를 넘습니다", CONTENT_BUDGET_BYTES >> 20));
        };
        if (!content.admits_shared_streams(ctx, doc.get(), info.content_pages)) throw over_budget();
        for (int i = 0; i < info.content_pages; ++i) {
            if (!content.admits(ctx, doc.get(), i)) throw over_budget();
            add_diagonal_text_watermark(ctx, doc.get(), i, settings.text, settings.opacity, settings.fontsize,
                                        settings.step);
            content.spend(stored_content_bytes(ctx, doc.get(), i));
        }
    } catch (const processing_failure& e) {
        throw failure_in(src, e);
    }
    if (settings.add_legal)
        info.legal_pages_1based = insert_legal_pages(ctx, doc.get(), settings.text, settings.buyer, settings.order,
                                                     settings.issued, settings.legal_lang);
    forget_shared_stamps(ctx, doc.get());
    merge_duplicate_objects(ctx, doc.get());
    save_into_place(ctx, std::move(doc), dst, info.pages);
    info.output = dst.string();
    return info;
}

}  // namespace zor::engine
