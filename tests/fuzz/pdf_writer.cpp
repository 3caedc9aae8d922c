// The engine's PDF writer alone, on object graphs that no parser would hand it: the bytes are a
// program that builds a document in memory (numbers of every size, names and strings of every
// byte, arrays and dictionaries nested past the writer's limit, references in cycles and to
// objects never defined, streams with and without filters). The writer must either refuse the
// graph with processing_failure (nested too deep) or write a file that MuPDF opens without
// repair and that holds the same graph: every value equal, every reference leading to the
// object the original leads to, one object for one, and every stream's bytes as they were
// (compressed ones unchanged, plain ones compressed and decoding to the same bytes).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "mupdf/mupdf_boundary.h"
#include "writer/pdf_writer.h"

namespace fs = std::filesystem;
using namespace zor::engine;

namespace {

fs::path out_path;

// The writer puts a real as the shortest decimal that reads back as the same float; MuPDF's
// lexer reads a long one (a tiny value's many leading zeros: -0.000...00122798174) in float
// arithmetic and may land a step or two away. Anything further is the writer's fault.
bool same_real(float a, float b) {
    if (a == b) return true;
    const float step = std::fabs(std::nextafter(a, 0.0f) - a);
    return std::fabs(a - b) <= 2 * step;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pdf_writer: %s\n", what);
    std::abort();
}

// The program's bytes, read one at a time; past the end every byte reads as zero.
struct program {
    const std::uint8_t* data;
    size_t size;
    size_t at = 0;
    int objects_end = 1;  // one past the last object number the document will have
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
    std::string bytes(size_t n, bool no_nul) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            char c = static_cast<char>(byte());
            s += no_nul && c == '\0' ? 'x' : c;
        }
        return s;
    }
};

constexpr int OBJECTS = 12;
constexpr int MAX_RECURSION = 24;

const char* const FILTERS[] = {"FlateDecode", "ASCIIHexDecode", "ASCII85Decode", "LZWDecode", "RunLengthDecode",
                               "DCTDecode",   "CCITTFaxDecode", "JBIG2Decode",   "JPXDecode", "Crypt", "NoSuchFilter"};

// Only MuPDF calls, inside the caller's fz_try.
pdf_obj* make_value(fz_context* ctx, pdf_document* doc, program& p, int depth);

pdf_obj* make_dict(fz_context* ctx, pdf_document* doc, program& p, int depth, int entries) {
    pdf_obj* dict = pdf_new_dict(ctx, doc, entries);
    for (int i = 0; i < entries; ++i) {
        std::string key = p.bytes(p.byte() % 12, true);
        if (key.empty()) key.assign(1, 'K');
        pdf_dict_puts_drop(ctx, dict, key.c_str(), make_value(ctx, doc, p, depth + 1));
    }
    return dict;
}

pdf_obj* make_value(fz_context* ctx, pdf_document* doc, program& p, int depth) {
    const int op = depth > MAX_RECURSION ? 0 : p.byte() % 11;
    switch (op) {
        case 0: return pdf_new_int(ctx, static_cast<std::int32_t>(p.word()));
        case 1: {
            // Any float MuPDF reads from a file: it builds a real's whole part in 32 bits, so no
            // document it opened holds a larger one.
            std::uint32_t bits = p.word();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            if (!(std::fabs(f) < 1e9f)) f = static_cast<float>(static_cast<std::int32_t>(bits)) / 1024.0f;
            return pdf_new_real(ctx, f);
        }
        case 2: return p.byte() & 1 ? PDF_TRUE : PDF_FALSE;
        case 3: return PDF_NULL;
        case 4: return pdf_new_name(ctx, p.bytes(1 + p.byte() % 16, true).c_str());
        case 5: {
            std::string s = p.bytes(p.byte() % 48, false);
            return pdf_new_string(ctx, s.data(), s.size());
        }
        case 6: {
            const int n = p.byte() % 6;
            pdf_obj* array = pdf_new_array(ctx, doc, n);
            for (int i = 0; i < n; ++i) pdf_array_push_drop(ctx, array, make_value(ctx, doc, p, depth + 1));
            return array;
        }
        case 7: return make_dict(ctx, doc, p, depth, p.byte() % 6);
        case 8: return pdf_new_indirect(ctx, doc, 1 + p.byte() % (p.objects_end + 1), 0);  // past the end: undefined
        case 9: {
            // A chain of one-element arrays: well within what MuPDF reads from a file (it gives
            // up between 100 and 250 levels, depending on where the value is, so no document it
            // opened nests deeper), or past the writer's limit of 1000, which the writer refuses.
            const std::uint8_t b = p.byte();
            const int levels = b & 1 ? 1001 + b % 64 : 50 + b % 50;
            pdf_obj* top = pdf_new_array(ctx, doc, 1);
            pdf_obj* inner = top;
            for (int i = 0; i < levels; ++i) inner = pdf_array_push_array(ctx, inner, 1);
            return top;
        }
        default: return pdf_new_int(ctx, p.byte());
    }
}

// Builds OBJECTS objects after those of the new document's own (a catalog and an empty page
// tree), the first the catalog, the second perhaps the Info dictionary.
void build(fz_context* ctx, pdf_document* doc, program& p) {
    const int first = pdf_xref_len(ctx, doc);
    p.objects_end = first + OBJECTS;
    for (int k = 0; k < OBJECTS; ++k) {
        const int num = pdf_create_object(ctx, doc);
        const int kind = k == 0 ? 0 : p.byte() % 3;
        if (kind == 2) {
            pdf_obj* dict = make_dict(ctx, doc, p, 1, p.byte() % 3);
            const int filter = p.byte() % 14;
            if (filter < 11) pdf_dict_put_name(ctx, dict, PDF_NAME(Filter), FILTERS[filter]);
            if (filter == 11) {
                pdf_obj* chain = pdf_dict_put_array(ctx, dict, PDF_NAME(Filter), 2);
                pdf_array_push_name(ctx, chain, "ASCIIHexDecode");
                pdf_array_push_name(ctx, chain, "FlateDecode");
            }
            pdf_update_object(ctx, doc, num, dict);
            std::string data = p.bytes(p.byte() * 2, false);
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()),
                                                            data.size());
            pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
            pdf_update_stream(ctx, doc, ref, buf, filter < 12);
            pdf_drop_obj(ctx, ref);
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, dict);
        } else {
            pdf_obj* value = kind == 0 ? make_dict(ctx, doc, p, 1, 1 + p.byte() % 6) : make_value(ctx, doc, p, 1);
            pdf_update_object(ctx, doc, num, value);
            pdf_drop_obj(ctx, value);
        }
    }
    pdf_obj* trailer = pdf_trailer(ctx, doc);
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Root), pdf_new_indirect(ctx, doc, first, 0));
    if (p.byte() & 1) pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_new_indirect(ctx, doc, first + 1, 0));
}

std::string stream_bytes(fz_context* ctx, pdf_obj* ref, bool decoded) {
    fz_buffer* buf = decoded ? pdf_load_stream(ctx, ref) : pdf_load_raw_stream(ctx, ref);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    std::string s(reinterpret_cast<const char*>(data), len);
    fz_drop_buffer(ctx, buf);
    return s;
}

bool has_filter(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* f = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    return f && !pdf_is_null(ctx, f) && !(pdf_is_array(ctx, f) && pdf_array_len(ctx, f) == 0);
}

// Compares two graphs; `seen` pairs the original's object numbers with the copy's. Only MuPDF
// calls and plain C++ that cannot throw past them (the checks abort).
struct comparison {
    fz_context* ctx;
    pdf_document* original;
    pdf_document* copy;
    std::map<int, int> seen, seen_back;

    bool defined(pdf_document* doc, pdf_obj* ref) {
        const int num = pdf_to_num(ctx, ref);
        return num > 0 && num < pdf_xref_len(ctx, doc) && pdf_get_xref_entry(ctx, doc, num)->type != 0 &&
               pdf_get_xref_entry(ctx, doc, num)->type != 'f';
    }

    void same(pdf_obj* a, pdf_obj* b, int depth) {
        if (depth > 1100) fail("a graph deeper than the writer allows was written");
        if (pdf_is_indirect(ctx, a)) {
            // A reference to nothing reads as null, and the writer may write null for it.
            if (!defined(original, a)) {
                if (pdf_is_indirect(ctx, b) ? defined(copy, b) && !pdf_is_null(ctx, pdf_resolve_indirect(ctx, b))
                                            : !pdf_is_null(ctx, b))
                    fail("a reference to nothing became something");
                return;
            }
            if (!pdf_is_indirect(ctx, b)) fail("a reference became a direct value");
            const int na = pdf_to_num(ctx, a), nb = pdf_to_num(ctx, b);
            auto there = seen.find(na);
            if (there != seen.end()) {
                if (there->second != nb) fail("one object became two");
                return;
            }
            if (seen_back.count(nb)) fail("two objects became one");
            seen[na] = nb;
            seen_back[nb] = na;
            // An object whose whole value is a reference stands for what its chain leads to.
            pdf_obj* last = a;
            pdf_obj* value = pdf_resolve_indirect(ctx, a);
            for (int k = 0; k < 32 && value && pdf_is_indirect(ctx, value); ++k) {
                last = defined(original, value) ? value : nullptr;
                value = last ? pdf_resolve_indirect(ctx, last) : nullptr;
            }
            if (value && pdf_is_indirect(ctx, value)) value = nullptr;
            const bool stream_a = value && pdf_is_stream(ctx, last), stream_b = pdf_is_stream(ctx, b);
            if (stream_a != stream_b) fail("a stream lost or gained its data");
            same_direct(value, pdf_resolve_indirect(ctx, b), depth + 1, stream_a);
            if (stream_a) same_data(last, b);
            return;
        }
        same_direct(a, b, depth, false);
    }

    void same_data(pdf_obj* a, pdf_obj* b) {
        pdf_obj* da = pdf_resolve_indirect(ctx, a);
        if (has_filter(ctx, da)) {
            if (stream_bytes(ctx, a, false) != stream_bytes(ctx, b, false)) fail("encoded stream bytes changed");
        } else if (stream_bytes(ctx, a, false) != stream_bytes(ctx, b, true)) {
            fail("a plain stream does not decode to its bytes");
        }
    }

    void same_direct(pdf_obj* a, pdf_obj* b, int depth, bool stream_dict) {
        if (pdf_is_indirect(ctx, b) && !pdf_is_indirect(ctx, a)) {
            // Only /Root and /Info may have become objects of their own; no value here is direct.
            fail("a direct value became a reference");
        }
        if (!a || pdf_is_null(ctx, a)) {
            if (b && !pdf_is_null(ctx, b)) fail("null became something");
            return;
        }
        if (pdf_is_bool(ctx, a)) {
            if (!pdf_is_bool(ctx, b) || pdf_to_bool(ctx, a) != pdf_to_bool(ctx, b)) fail("a boolean changed");
        } else if (pdf_is_int(ctx, a)) {
            if (!pdf_is_int(ctx, b) || pdf_to_int64(ctx, a) != pdf_to_int64(ctx, b)) fail("an integer changed");
        } else if (pdf_is_real(ctx, a)) {
            if (!pdf_is_number(ctx, b) || !same_real(pdf_to_real(ctx, a), pdf_to_real(ctx, b))) {
                std::fprintf(stderr, "pdf_writer: %.9g read back as %.9g\n", pdf_to_real(ctx, a), pdf_to_real(ctx, b));
                fail("a real changed");
            }
        } else if (pdf_is_name(ctx, a)) {
            if (!pdf_is_name(ctx, b) || std::strcmp(pdf_to_name(ctx, a), pdf_to_name(ctx, b)) != 0) fail("a name changed");
        } else if (pdf_is_string(ctx, a)) {
            if (!pdf_is_string(ctx, b) || pdf_to_str_len(ctx, a) != pdf_to_str_len(ctx, b) ||
                std::memcmp(pdf_to_str_buf(ctx, a), pdf_to_str_buf(ctx, b), pdf_to_str_len(ctx, a)) != 0)
                fail("a string changed");
        } else if (pdf_is_array(ctx, a)) {
            if (!pdf_is_array(ctx, b) || pdf_array_len(ctx, a) != pdf_array_len(ctx, b)) fail("an array changed");
            for (int i = 0; i < pdf_array_len(ctx, a); ++i)
                same(pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i), depth + 1);
        } else if (pdf_is_dict(ctx, a)) {
            if (!pdf_is_dict(ctx, b)) fail("a dictionary changed");
            // A stream's /Length and, for a plain stream, its /Filter and /DecodeParms are the
            // writer's own.
            const bool plain = stream_dict && !has_filter(ctx, a);
            auto writers_own = [&](pdf_obj* key) {
                return stream_dict && (pdf_name_eq(ctx, key, PDF_NAME(Length)) ||
                                       (plain && (pdf_name_eq(ctx, key, PDF_NAME(Filter)) ||
                                                  pdf_name_eq(ctx, key, PDF_NAME(DecodeParms)))));
            };
            int kept = 0, written = 0;
            for (int i = 0; i < pdf_dict_len(ctx, a); ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, a, i);
                if (writers_own(key)) continue;
                ++kept;
                same(pdf_dict_get_val(ctx, a, i), pdf_dict_get(ctx, b, key), depth + 1);
            }
            for (int i = 0; i < pdf_dict_len(ctx, b); ++i) written += !writers_own(pdf_dict_get_key(ctx, b, i));
            if (kept != written) fail("a dictionary gained or lost entries");
        } else {
            fail("an object of no known kind");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    out_path = zor::fuzz::make_fuzz_folder("zor-fuzz-writer") / "out.pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    program p{data, size};
    mupdf_context ctx;
    pdf_document* original = nullptr;
    guarded(ctx, [&] {
        original = pdf_create_document(ctx);
        build(ctx, original, p);
    });
    document_ptr original_owner = own(ctx, original);
    try {
        write_pdf(ctx, original, out_path);
    } catch (const processing_failure& e) {
        if (std::strstr(e.what(), "중첩되어 있습니다")) return 0;
        std::fprintf(stderr, "pdf_writer: %s\n", e.what());
        fail("the writer failed on a graph it should write");
    }
    const std::string path = out_path.string();
    pdf_document* copy = nullptr;
    char message[256];
    auto open = [&] { copy = pdf_open_document(ctx, path.c_str()); };
    auto nothing = [] {};
    if (!mupdf_attempt(ctx, open, nothing, message)) fail("the written file does not open");
    document_ptr copy_owner = own(ctx, copy);
    comparison compare{ctx, original, copy, {}, {}};
    auto check = [&] {
        if (copy->repair_attempted) fz_throw(ctx, FZ_ERROR_GENERIC, "needed repair");
        pdf_obj* ta = pdf_trailer(ctx, original);
        pdf_obj* tb = pdf_trailer(ctx, copy);
        compare.same(pdf_dict_get(ctx, ta, PDF_NAME(Root)), pdf_dict_get(ctx, tb, PDF_NAME(Root)), 0);
        compare.same(pdf_dict_get(ctx, ta, PDF_NAME(Info)), pdf_dict_get(ctx, tb, PDF_NAME(Info)), 0);
        if (copy->repair_attempted) fz_throw(ctx, FZ_ERROR_GENERIC, "needed repair");
    };
    if (!mupdf_attempt(ctx, check, nothing, message)) {
        std::fprintf(stderr, "pdf_writer: %s\n", message);
        fail("the written file cannot be read back");
    }
    return 0;
}
