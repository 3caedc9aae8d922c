#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "content_size.h"
#include "copy_permissions.h"
#include "dead_links.h"
#include "dedupe.h"
#include "engine.h"
#include "legal_pages.h"
#include "mupdf_boundary.h"
#include "open_source.h"
#include "page_glyphs.h"
#include "page_readers.h"
#include "page_signature.h"
#include "page_stamp.h"
#include "page_tree.h"
#include "pdf_writer.h"
#include "platform.h"
#include "process_phases.h"
#include "read_repairs.h"
#include "reference_depth.h"
#include "stamped_content.h"
#include "trace_mark.h"
#include "trace_read.h"

namespace zor::engine {

namespace fs = std::filesystem;

source_document open_source(fz_context* ctx, const fs::path& src) {
    std::string name = src.string();
    platform::opened_file opened;
    try {
        opened = platform::open_for_reading(src);
    } catch (const platform::platform_error& e) {
        throw processing_failure(fmt::format("PDF를 열 수 없습니다: {} ({})", name, e.what()));
    }
    // MuPDF would read a folder as an empty, damaged file and report something obscure, and wait
    // for ever on a named pipe that no one writes to.
    if (opened.kind == platform::file_kind::directory)
        throw processing_failure(fmt::format("PDF 파일이 아니라 폴더입니다: {}", name));
    if (opened.kind != platform::file_kind::regular)
        throw processing_failure(fmt::format("PDF 파일이 아니라 파이프나 장치입니다: {}", name));
    source_document source{std::move(opened.stream), document_ptr(nullptr, {ctx})};
    std::FILE* file = source.file.get();
    pdf_document* raw = nullptr;
    fz_stream* stream = nullptr;
    try {
        // The document keeps its own reference to the stream.
        guarded(
            ctx,
            [&] {
                stream = fz_open_file_ptr_no_close(ctx, file);
                raw = pdf_open_document_with_stream(ctx, stream);
            },
            [&] { fz_drop_stream(ctx, stream); });
    } catch (const processing_failure& e) {
        // MuPDF's own words ("no objects found") do not say what failed; name the file with them.
        throw processing_failure(fmt::format("PDF를 열 수 없습니다: {} ({})", name, e.what()));
    }
    source.doc = own(ctx, raw);
    int locked = 0;
    guarded(ctx, [&] { locked = pdf_needs_password(ctx, raw); });
    if (locked)
        throw processing_failure(
            fmt::format("암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: {}", name));
    settle_repair(ctx, raw);
    return source;
}

namespace {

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

}  // namespace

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

document_ptr open_saved(fz_context* ctx, std::string_view bytes) {
    fz_buffer* shared = nullptr;
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    // The document keeps the stream and the stream the buffer; the bytes themselves stay the
    // caller's, read by every copy at once and never written.
    guarded(
        ctx,
        [&] {
            shared = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                    bytes.size());
            stream = fz_open_buffer(ctx, shared);
            doc = pdf_open_document_with_stream(ctx, stream);
        },
        [&] {
            fz_drop_stream(ctx, stream);
            fz_drop_buffer(ctx, shared);
        });
    return own(ctx, doc);
}

void save_into_place(fz_context* ctx, document_ptr doc, const fs::path& dst, int& pages, std::optional<int> permissions) {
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
            // stamping. The output is saved decrypted, or encrypted anew to carry its permissions.
            write_pdf(ctx, raw, tmp, work_pool::shared(), permissions);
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

namespace {

// What reading a traced copy back needs of this master: its pages' signatures, read from the
// source pages before any stamp is on them.
std::string master_record(fz_context* ctx, pdf_document* doc, int pages, const watermark_settings& settings) {
    trace_master master = describe_traced_stamp(ctx, settings);
    for (int i = 0; i < pages; ++i) master.signatures.push_back(page_signature(read_page_glyphs(ctx, &doc->super, i)));
    return serialise_trace_master(master);
}

// The copy's weak marks: its ID as the document ID (both strings, so that a tool keeping either
// keeps it), in the Info dictionary and in the XMP metadata.
void put_copy_identity(fz_context* ctx, pdf_document* doc, const copy_mark& mark) {
    const std::string id = traced_document_id(mark);
    const std::string hex = fmt::format("{:016x}", mark.copy_id);
    const char* id_data = id.data();
    const size_t id_size = id.size();
    const char* hex_c = hex.c_str();
    pdf_obj* metadata = nullptr;
    fz_buffer* xmp = nullptr;
    guarded(ctx, [&] {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        pdf_obj* ids = pdf_dict_put_array(ctx, trailer, PDF_NAME(ID), 2);
        pdf_array_push_string(ctx, ids, id_data, id_size);
        pdf_array_push_string(ctx, ids, id_data, id_size);
        pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
        if (!pdf_is_dict(ctx, info)) {
            info = pdf_add_new_dict(ctx, doc, 1);
            pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);
        }
        pdf_dict_puts_drop(ctx, info, "ZORCopy", pdf_new_text_string(ctx, hex_c));
        metadata = pdf_dict_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root)), PDF_NAME(Metadata));
        if (pdf_is_stream(ctx, metadata)) xmp = pdf_load_stream(ctx, metadata);
    });
    buffer_ptr xmp_owner = own(ctx, xmp);
    std::string packet = xmp ? buffer_bytes(ctx, xmp) : std::string();
    const std::string description = xmp_copy_description(hex);
    const size_t end = packet.rfind("</rdf:RDF>");
    if (end != std::string::npos) {
        packet.insert(end, description);
    } else {
        // No packet, or one that is no RDF: a packet of the copy's own, the other left unread.
        packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
                 description + "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    }
    const char* data = packet.data();
    const size_t size = packet.size();
    fz_buffer* out = nullptr;
    guarded(ctx, [&] { out = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size); });
    buffer_ptr out_owner = own(ctx, out);
    guarded(ctx, [&] {
        if (pdf_is_stream(ctx, metadata) && xmp && end != std::string::npos) {
            pdf_update_stream(ctx, doc, metadata, out, 0);
        } else {
            pdf_obj* dict = pdf_new_dict(ctx, doc, 2);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
            pdf_obj* stream = pdf_add_stream(ctx, doc, out, dict, 0);
            pdf_drop_obj(ctx, dict);
            pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Metadata), stream);
        }
    });
}

}  // namespace

open_book open_and_settle(fz_context* ctx, const fs::path& src) {
    source_document source = open_source(ctx, src);
    open_book book{std::move(source.file), std::move(source.doc), src, 0};
    try {
        // Counted from the page tree itself: the /Count a file declares may be anything.
        book.content_pages = mend_page_tree(ctx, book.doc.get());
        if (reference_depth(ctx, book.doc.get(), REFERENCE_DEPTH_LIMIT) > REFERENCE_DEPTH_LIMIT)
            throw processing_failure(fmt::format("객체 참조가 {}단계 넘게 이어집니다", REFERENCE_DEPTH_LIMIT));
        // Links into pages a tool cut away would be saved with a null page.
        drop_dead_links(ctx, book.doc.get());
    } catch (const processing_failure& e) {
        throw failure_in(src, e);
    }
    if (book.content_pages < 1) throw processing_failure("PDF에 페이지가 없습니다.");
    int encrypted = 0, permissions = 0;
    guarded(ctx, [&] {
        book.as_stored = !pdf_has_unsaved_changes(ctx, book.doc.get()) && !pdf_was_repaired(ctx, book.doc.get());
        encrypted = book.doc->crypt != nullptr;
        permissions = pdf_document_permissions(ctx, book.doc.get());
    });
    if (encrypted) book.source_permissions = permissions;
    return book;
}

namespace {

// The readers a job starts besides its own thread. Each holds a document of its own, about six
// megabytes for the 2,415-page R reference manual: four read it in less than half the time of one
// thread, and each further reader costs more memory than it saves time (bench/engine-bench).
constexpr unsigned MAX_PAGE_READERS = 4;

// Readers for a book that other documents may read from its file, or nullptr: a book that
// settling changed is read by the job's document itself.
std::unique_ptr<page_readers> readers_for(fz_context* ctx, open_book& book) {
    if (!book.as_stored || !book.file) return nullptr;
    platform::unique_file file;
    try {
        file = platform::reopen_for_reading_at(book.file.get());
    } catch (const platform::platform_error&) {
        return nullptr;
    }
    std::vector<size_t> bounds;
    bounds.reserve(book.content_pages);
    for (int i = 0; i < book.content_pages; ++i) bounds.push_back(content_size_bound(ctx, book.doc.get(), i));
    work_pool& pool = work_pool::shared();
    return std::make_unique<page_readers>(ctx, std::move(file), book.doc->file_size, std::move(bounds), pool,
                                          std::min(pool.threads(), MAX_PAGE_READERS));
}

}  // namespace

void stamp_pages(fz_context* ctx, open_book& book, const watermark_settings& settings) {
    pdf_document* doc = book.doc.get();
    try {
        std::unique_ptr<page_readers> readers = readers_for(ctx, book);
        // The index of shared stamps lives under a key of the catalog while the job runs; one that
        // the source already has was not built by this job (its font or graphics state could hide
        // the stamp) and is not used.
        forget_shared_stamps(ctx, doc);
        content_budget content(CONTENT_BUDGET_BYTES);
        const auto over_budget = [] {
            return processing_failure(fmt::format("페이지 내용이 모두 합쳐 {} MB를 넘습니다", CONTENT_BUDGET_BYTES >> 20));
        };
        if (!content.admits_shared_streams(ctx, doc, book.content_pages)) throw over_budget();
        stamped_content compressed(ctx, doc, work_pool::shared());
        // The rewritten content a page holds is its size decoded, however it is stored.
        size_t rewritten = 0;
        bool was_rewritten = false;
        const content_sink sink = [&](pdf_obj* stream, std::string bytes) {
            rewritten = bytes.size();
            was_rewritten = true;
            compressed.add(stream, std::move(bytes));
        };
        for (int i = 0; i < book.content_pages; ++i) {
            std::optional<page_reading> reading;
            if (readers) reading = readers->take(i);
            if (!content.admits(ctx, doc, i)) throw over_budget();
            if (!reading) reading = readers ? readers->read_here(i) : read_page_at(ctx, doc, i);
            was_rewritten = false;
            stamp_read_page(ctx, doc, i, *reading, settings.text, settings.opacity, settings.fontsize, settings.step,
                            settings.trace ? traced_stamp_options(*settings.trace, i) : page_stamp_options{}, sink);
            content.spend(was_rewritten ? rewritten : stored_content_bytes(ctx, doc, i));
        }
        compressed.finish();
    } catch (const processing_failure& e) {
        throw failure_in(book.source, e);
    }
}

std::vector<int> add_legal_pages(fz_context* ctx, open_book& book, const watermark_settings& settings) {
    return insert_legal_pages(ctx, book.doc.get(), settings.text, settings.buyer, settings.order, settings.issued,
                              settings.legal_lang);
}

std::string describe_master(fz_context* ctx, open_book& book, const watermark_settings& settings) {
    if (!settings.trace->symbol) throw processing_failure("추적 사본에 기호 함수가 없습니다.");
    try {
        return master_record(ctx, book.doc.get(), book.content_pages, settings);
    } catch (const processing_failure& e) {
        throw failure_in(book.source, e);
    }
}

void mark_copy_identity(fz_context* ctx, open_book& book, const copy_mark& mark) {
    put_copy_identity(ctx, book.doc.get(), mark);
}

void merge_duplicates(fz_context* ctx, open_book& book) {
    forget_shared_stamps(ctx, book.doc.get());
    merge_duplicate_objects(ctx, book.doc.get());
}

process_info process_pdf(const fs::path& src, const fs::path& dst, const watermark_settings& settings) {
    // Infinite or not-a-number values would put "nan" coordinates into the stamp's content.
    if (!std::isfinite(settings.opacity) || !std::isfinite(settings.fontsize) || !std::isfinite(settings.step))
        throw processing_failure("불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
    mupdf_context ctx;
    open_book book = open_and_settle(ctx, src);
    process_info info;
    info.content_pages = book.content_pages;
    if (settings.trace) info.trace_master = describe_master(ctx, book, settings);
    stamp_pages(ctx, book, settings);
    if (settings.add_legal) info.legal_pages_1based = add_legal_pages(ctx, book, settings);
    if (settings.trace) mark_copy_identity(ctx, book, *settings.trace);
    merge_duplicates(ctx, book);
    info.permissions = copy_permissions(book.source_permissions, settings.no_print, settings.no_copy);
    save_into_place(ctx, std::move(book.doc), dst, info.pages, info.permissions);
    info.output = dst.string();
    return info;
}

}  // namespace zor::engine
