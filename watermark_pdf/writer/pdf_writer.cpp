#include "writer/pdf_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "mupdf/parsed_objects.h"
#include "random.h"

namespace zor::engine {

namespace {

// Objects per object stream. A reader inflates a whole object stream to reach one object in it.
// The R reference manual's copy takes 6.10 MB with 100, 6.03 MB with 200, 5.99 MB with 500 and
// 5.96 MB with 2,000: past a few hundred little is gained and every look-up costs more.
constexpr size_t OBJECTS_PER_STREAM = 200;

// Arrays and dictionaries are written by recursion; real files nest a few levels, and this bound
// keeps a hostile file from using up a thread's stack (as small as 512 KB on some systems).
constexpr int MAX_NESTING = 1000;

// References followed from an object whose whole value is a reference, as far as the job's own
// reading repairs follow them.
constexpr int MAX_REFERENCE_CHAIN = 32;

// Bytes of pieces made and not yet written past which the writer waits for the oldest: reading
// objects outruns compressing them, and a book's streams would otherwise all be held at once.
// A few megabytes keep every thread of the pool busy.
constexpr size_t MAX_HELD_BYTES = size_t(8) << 20;

// PDF's white-space and delimiter characters end a token; any other character continues it.
bool is_regular(unsigned char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\f': case '\r': case ' ':
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
            return false;
        default:
            return true;
    }
}

// A token that begins with a regular character (a number, a reference, true, false, null) needs
// white space after a token that ended with one.
void separate(std::string& out) {
    if (!out.empty() && is_regular(static_cast<unsigned char>(out.back()))) out += ' ';
}

constexpr char HEX[] = "0123456789ABCDEF";

void put_name(std::string& out, std::string_view name) {
    out += '/';
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 127 || c == '#' || !is_regular(c)) {
            out += '#';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // "/" alone is the empty name; whatever follows must not read as part of it.
    if (name.empty()) out += ' ';
}

void put_hex_string(std::string& out, std::string_view bytes) {
    out += '<';
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    out += '>';
}

void put_string(std::string& out, std::string_view bytes) {
    size_t awkward = 0;
    for (unsigned char c : bytes) awkward += c < 32 || c > 126;
    // Binary strings (keys, IDs, UTF-16 text) are shorter in hex than escaped byte by byte.
    if (awkward * 4 > bytes.size()) return put_hex_string(out, bytes);
    out += '(';
    for (unsigned char c : bytes) {
        switch (c) {
            case '(': out += "\\("; break;
            case ')': out += "\\)"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            // A bare carriage return would be read back as a line feed.
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 32 || c > 126) {
                    // Always three digits, so a digit after it is not taken into the escape.
                    out += '\\';
                    out += static_cast<char>('0' + (c >> 6));
                    out += static_cast<char>('0' + ((c >> 3) & 7));
                    out += static_cast<char>('0' + (c & 7));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += ')';
}

template <class Number>
void put_number(std::string& out, Number n) {
    char buf[128];
    std::to_chars_result r;
    if constexpr (std::is_floating_point_v<Number>) {
        // MuPDF keeps reals as floats; the shortest decimal that reads back as the same float,
        // without an exponent, which PDF does not have. A whole number beyond 32 bits keeps a
        // decimal point: without one MuPDF reads an integer, and cannot hold it.
        if (!std::isfinite(n)) n = 0;
        r = std::to_chars(buf, buf + sizeof buf - 2, n, std::chars_format::fixed);
        if (std::fabs(n) > 2147483647.0 && std::find(buf, r.ptr, '.') == r.ptr) {
            *r.ptr++ = '.';
            *r.ptr++ = '0';
        }
    } else {
        r = std::to_chars(buf, buf + sizeof buf, n);
    }
    separate(out);
    out.append(buf, r.ptr);
}

void put_word(std::string& out, std::string_view word) {
    separate(out);
    out += word;
}

// The source's objects in the order the output numbers them: entry k becomes object k + 1.
// An entry is a source object, a direct value of the trailer that must become an object of its
// own, or an object stream of the output.
struct numbered {
    int source = 0;            // source object number, or 0
    pdf_obj* direct = nullptr;  // borrowed from the trailer, when source is 0
    bool object_stream = false;  // an object stream of the output, or another object the walk does not write
};

class numbering {
public:
    explicit numbering(int source_objects) : number_of_(source_objects > 0 ? source_objects : 0, 0) {}

    // The output number of source object `source`, given when first asked; 0 for a number the
    // source does not have, which is written as null (what a reader makes of such a reference).
    int of(int source) {
        if (source <= 0 || static_cast<size_t>(source) >= number_of_.size()) return 0;
        int& n = number_of_[source];
        if (n == 0) n = add({source});
        return n;
    }
    int add(numbered entry) {
        entries_.push_back(entry);
        return static_cast<int>(entries_.size());
    }
    const numbered& entry(int number) const { return entries_[number - 1]; }
    int count() const { return static_cast<int>(entries_.size()); }

private:
    std::vector<int> number_of_;
    std::deque<numbered> entries_;
};

// Writes direct values with their references renumbered. Only MuPDF accessors that do not throw
// are called, on direct objects: an indirect child is written as a reference, never resolved.
class value_writer {
public:
    value_writer(fz_context* ctx, numbering& numbers) : ctx_(ctx), numbers_(numbers) {}

    // Strings written while this is set go through it (encrypted for the object they are in).
    using string_writer = std::function<void(std::string& out, std::string_view bytes)>;
    void write_strings_with(string_writer w) { strings_ = std::move(w); }

    void value(std::string& out, pdf_obj* obj, int depth = 0) {
        if (depth > MAX_NESTING)
            throw processing_failure(fmt::format("배열과 사전이 {}단계 넘게 중첩되어 있습니다", MAX_NESTING));
        if (!obj) return put_word(out, "null");
        if (pdf_is_indirect(ctx_, obj)) {
            int n = numbers_.of(pdf_to_num(ctx_, obj));
            if (n == 0) return put_word(out, "null");
            put_number(out, n);
            out += " 0 R";
            return;
        }
        if (pdf_is_bool(ctx_, obj)) return put_word(out, pdf_to_bool(ctx_, obj) ? "true" : "false");
        if (pdf_is_int(ctx_, obj)) return put_number(out, pdf_to_int64(ctx_, obj));
        if (pdf_is_real(ctx_, obj)) return put_number(out, pdf_to_real(ctx_, obj));
        if (pdf_is_name(ctx_, obj)) return put_name(out, pdf_to_name(ctx_, obj));
        if (pdf_is_string(ctx_, obj)) {
            const std::string_view bytes(pdf_to_str_buf(ctx_, obj), pdf_to_str_len(ctx_, obj));
            return strings_ ? strings_(out, bytes) : put_string(out, bytes);
        }
        if (pdf_is_array(ctx_, obj)) {
            out += '[';
            int n = pdf_array_len(ctx_, obj);
            for (int i = 0; i < n; ++i) value(out, pdf_array_get(ctx_, obj, i), depth + 1);
            out += ']';
            return;
        }
        if (pdf_is_dict(ctx_, obj)) {
            out += "<<";
            entries(out, obj, {}, depth);
            out += ">>";
            return;
        }
        put_word(out, "null");
    }

    // The entries of dictionary `dict` without those named in `skip`.
    void entries(std::string& out, pdf_obj* dict, std::initializer_list<pdf_obj*> skip, int depth = 0) {
        int n = pdf_dict_len(ctx_, dict);
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx_, dict, i);
            // No key of PDF is empty; readers lose the rest of the dictionary over one.
            bool skipped = pdf_to_name(ctx_, key)[0] == '\0';
            for (pdf_obj* s : skip) skipped = skipped || pdf_name_eq(ctx_, key, s);
            if (skipped) continue;
            put_name(out, pdf_to_name(ctx_, key));
            value(out, pdf_dict_get_val(ctx_, dict, i), depth + 1);
        }
    }

private:
    fz_context* ctx_;
    numbering& numbers_;
    string_writer strings_;
};

// One object of the output written as `N 0 obj ... endobj`: a stream or an object stream.
// Pieces live in a deque so the bytes handed to the pool never move.
struct piece {
    int number = 0;
    std::string dict;         // the dictionary's entries without /Length
    buffer_ptr data;          // the stream's bytes as read (kept as they are, or compressed)
    std::string plain;        // an object stream's bytes, or a given stream's, compressed
    bool deflate = false;     // the bytes go out compressed, and /Filter /FlateDecode is added
    compression deflated;
};

std::string_view bytes_of(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = buf ? fz_buffer_storage(ctx, buf, &data) : 0;
    return {reinterpret_cast<const char*>(data), len};
}

// A source object as MuPDF reads it. One that cannot be read is null, as MuPDF reads it anywhere.
obj_ptr load_object(fz_context* ctx, pdf_document* doc, int num) {
    pdf_obj* raw = nullptr;
    try {
        guarded(ctx, [&] { raw = pdf_load_object(ctx, doc, num); });
    } catch (const processing_failure&) {
        raw = nullptr;
    }
    return own(ctx, raw);
}

struct stream_facts {
    int is_stream = 0;
    int encoded = 0;   // has a filter: its bytes are kept as they are
    int metadata = 0;  // /Type /Metadata: XMP, left readable
};

stream_facts facts_of(fz_context* ctx, pdf_document* doc, int num, pdf_obj* obj) {
    stream_facts f;
    guarded(ctx, [&] {
        f.is_stream = pdf_obj_num_is_stream(ctx, doc, num);
        if (f.is_stream) {
            pdf_obj* filter = pdf_dict_get(ctx, obj, PDF_NAME(Filter));
            f.encoded = filter && !pdf_is_null(ctx, filter) && !(pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 0);
            f.metadata = pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Metadata));
        }
    });
    return f;
}

buffer_ptr raw_stream(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_load_raw_stream_number(ctx, doc, num); });
    return own(ctx, raw);
}

// The first part of the source's /ID, which identifies the document across its versions, or
// nullopt when the source has no usable /ID.
std::optional<std::string> permanent_id(fz_context* ctx, pdf_obj* trailer) {
    const char* bytes = nullptr;
    size_t len = 0;
    guarded(ctx, [&] {
        pdf_obj* first = pdf_array_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)), 0);
        if (pdf_is_string(ctx, first)) {
            bytes = pdf_to_str_buf(ctx, first);
            len = pdf_to_str_len(ctx, first);
        }
    });
    if (!bytes) return std::nullopt;
    return std::string(bytes, len);
}

// The second part of /ID says this file is a new version.
std::string fresh_id() {
    std::random_device random;
    std::string id;
    while (id.size() < 16) {
        unsigned v = random();
        for (int i = 0; i < 4; ++i) id += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    id.resize(16);
    return id;
}

int bytes_for(uint64_t value) {
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
    return n;
}

using crypt_ptr = mupdf_ptr<pdf_crypt, pdf_drop_crypt>;

// MuPDF's crypt object hands the encrypted bytes to a callback; they go into a MuPDF buffer, so
// that nothing but MuPDF runs inside its error handling.
void append_to_buffer(fz_context* ctx, void* buffer, const unsigned char* data, size_t n) {
    fz_append_data(ctx, static_cast<fz_buffer*>(buffer), data, n);
}

// The bytes of one object (strings and streams alike) encrypted for object `num`.
std::string encrypted(fz_context* ctx, pdf_crypt* crypt, int num, std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    fz_buffer* out = nullptr;
    guarded(ctx, [&] { out = fz_new_buffer(ctx, pdf_encrypted_len(ctx, crypt, num, 0, n) + 16); });
    buffer_ptr owned = own(ctx, out);
    guarded(ctx, [&] { pdf_encrypt_data(ctx, crypt, num, 0, append_to_buffer, out, data, n); });
    return std::string(bytes_of(ctx, out));
}

// A crypt object for a new file carrying `permissions`: AES-256, revision 6, an empty user password
// and a random owner password. MuPDF 1.21 draws the file key, the salts and every IV from a
// pseudo-random generator in the context that it seeds from the clock, so that two files made in
// the same second would share a key: it is seeded here from the system's random source first.
crypt_ptr new_crypt(fz_context* ctx, const std::string& first_id, int permissions) {
    const std::string seed = platform::random_bytes(6);
    for (int i = 0; i < 3; ++i)
        ctx->seed48[i] = static_cast<uint16_t>(static_cast<unsigned char>(seed[2 * i]) << 8 | static_cast<unsigned char>(seed[2 * i + 1]));
    std::string owner;
    for (unsigned char c : platform::random_bytes(24)) {
        owner += HEX[c >> 4];
        owner += HEX[c & 15];
    }
    const char* owner_c = owner.c_str();
    const char* id_data = first_id.data();
    const size_t id_size = first_id.size();
    pdf_obj* id = nullptr;
    pdf_crypt* crypt = nullptr;
    guarded(
        ctx,
        [&] {
            id = pdf_new_string(ctx, id_data, id_size);
            crypt = pdf_new_encrypt(ctx, owner_c, "", id, permissions, PDF_ENCRYPT_AES_256);
        },
        [&] { pdf_drop_obj(ctx, id); });
    return crypt_ptr(crypt, {ctx});
}

// The encryption dictionary of a crypt object made by new_crypt, as the file carries it.
std::string encryption_dictionary(fz_context* ctx, pdf_crypt* crypt) {
    const auto bytes = [](const unsigned char* data, size_t n) { return std::string_view(reinterpret_cast<const char*>(data), n); };
    std::string dict = "<</Filter/Standard/V 5/R 6/Length 256/CF<</StdCF<</AuthEvent/DocOpen/CFM/AESV3/Length 32>>>>"
                       "/StmF/StdCF/StrF/StdCF/O";
    put_hex_string(dict, bytes(pdf_crypt_owner_password(ctx, crypt), 48));
    dict += "/U";
    put_hex_string(dict, bytes(pdf_crypt_user_password(ctx, crypt), 48));
    dict += "/OE";
    put_hex_string(dict, bytes(pdf_crypt_owner_encryption(ctx, crypt), 32));
    dict += "/UE";
    put_hex_string(dict, bytes(pdf_crypt_user_encryption(ctx, crypt), 32));
    dict += "/Perms";
    put_hex_string(dict, bytes(pdf_crypt_permissions_encryption(ctx, crypt), 16));
    dict += fmt::format("/P {}/EncryptMetadata true>>", pdf_crypt_permissions(ctx, crypt));
    return dict;
}

// The file as it is written, with the offset of each object for the cross-reference stream.
class output_file {
public:
    explicit output_file(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) fail();
    }
    void write(std::string_view bytes) {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out_) fail();
        offset_ += bytes.size();
    }
    uint64_t offset() const { return offset_; }
    void close() {
        out_.close();
        if (!out_) fail();
    }

private:
    [[noreturn]] static void fail() { throw processing_failure(std::strerror(errno ? errno : EIO)); }
    std::ofstream out_;
    uint64_t offset_ = 0;
};

class document_writer {
public:
    document_writer(fz_context* ctx, pdf_document* doc, work_pool& pool, std::optional<int> permissions,
                    const given_streams& given)
        : ctx_(ctx), doc_(doc), pool_(pool), permissions_(permissions), given_(given), numbers_(source_objects(ctx, doc)),
          values_(ctx, numbers_) {}

    // After a failure, each piece's compression waits for the pool if a thread is still reading
    // its bytes.
    ~document_writer() = default;
    document_writer(const document_writer&) = delete;
    document_writer& operator=(const document_writer&) = delete;

    void write(const std::filesystem::path& path) {
        pdf_obj* trailer = pdf_trailer(ctx_, doc_);
        int root = trailer_object(trailer, PDF_NAME(Root));
        int info = trailer_object(trailer, PDF_NAME(Info));
        std::optional<std::string> id = permanent_id(ctx_, trailer);
        int version = 0;
        guarded(ctx_, [&] { version = pdf_version(ctx_, doc_); });
        version = std::max(15, version);

        if (permissions_) {
            // An encrypted file must have an /ID.
            if (!id) id = fresh_id();
            crypt_ = new_crypt(ctx_, *id, *permissions_);
            // Numbered here and written at once, never packed: no object stream may hold it.
            encrypt_number_ = numbers_.add({0, nullptr, true});
        }

        output_file out(path);
        // The comment of bytes above 127 tells transfer programs that the file is binary.
        out.write(fmt::format("%PDF-{}.{}\n", version / 10, version % 10));
        out.write("%\xE2\xE3\xCF\xD3\n");
        if (crypt_) {
            offsets_.resize(encrypt_number_ + 1, 0);
            offsets_[encrypt_number_] = out.offset();
            out.write(fmt::format("{} 0 obj\n{}\nendobj\n", encrypt_number_, encryption_dictionary(ctx_, crypt_.get())));
        }
        // Every object reached adds the ones it refers to at the end of the numbering, so this
        // walks the graph breadth first without recursion, however long its chains are. Pieces
        // go to the file as soon as they and all before them are ready, so the output is never
        // held in memory whole.
        for (int number = 1; number <= numbers_.count(); ++number) {
            const numbered entry = numbers_.entry(number);
            if (entry.object_stream) continue;
            add_object(number, entry);
            // Each object is written once: its parsed copy can go, unless the job changed it. A
            // copy of a batch, parsed from the stamped state, is then never held whole.
            if (entry.source) guarded(ctx_, [&] { forget_parsed_object(ctx_, doc_, entry.source); });
            write_ready(out, false);
            while (held_ > MAX_HELD_BYTES) write_oldest(out);
        }
        seal_object_stream();
        write_ready(out, true);
        write_cross_reference(out, root, info, id);
        out.close();
    }

private:
    static int source_objects(fz_context* ctx, pdf_document* doc) {
        int n = 0;
        guarded(ctx, [&] { n = pdf_xref_len(ctx, doc); });
        return n;
    }

    // /Root or /Info as an object of the output (0 when absent); a direct dictionary there
    // becomes an object of its own, as the format wants.
    int trailer_object(pdf_obj* trailer, pdf_obj* key) {
        pdf_obj* value = nullptr;
        int indirect = 0;
        guarded(ctx_, [&] {
            value = pdf_dict_get(ctx_, trailer, key);
            indirect = pdf_is_indirect(ctx_, value);
        });
        if (!value) return 0;
        if (indirect) return numbers_.of(pdf_to_num(ctx_, value));
        return numbers_.add({0, value});
    }

    void add_object(int number, const numbered& entry) {
        if (entry.direct) return add_packed(number, entry.direct);
        int source = entry.source;
        obj_ptr obj = load_object(ctx_, doc_, source);
        // An object whose whole value is a reference to another is written as the value its chain
        // of references leads to, stream data included (null for a chain that never ends):
        // MuPDF reads a bare reference in an object stream as an integer, and qpdf outside one.
        for (int k = 0; k < MAX_REFERENCE_CHAIN && pdf_is_indirect(ctx_, obj.get()); ++k) {
            source = pdf_to_num(ctx_, obj.get());
            obj = load_object(ctx_, doc_, source);
        }
        if (pdf_is_indirect(ctx_, obj.get())) obj.reset();
        stream_facts facts = obj ? facts_of(ctx_, doc_, source, obj.get()) : stream_facts{};
        if (!facts.is_stream) return add_packed(number, obj.get());

        std::optional<std::string> given = given_ ? given_(source) : std::nullopt;
        piece& p = pieces_.emplace_back();
        p.number = number;
        if (given)
            p.plain = std::move(*given);
        else
            p.data = raw_stream(ctx_, doc_, source);
        held_ += held_by(p);
        p.deflate = given || (!facts.encoded && !facts.metadata);
        // A stream's dictionary is written outside object streams: its strings are encrypted each.
        if (crypt_)
            values_.write_strings_with([this, number](std::string& out, std::string_view bytes) {
                put_hex_string(out, encrypted(ctx_, crypt_.get(), number, bytes));
            });
        if (p.deflate) {
            // The filter goes and so do its parameters; the compressed bytes get /FlateDecode.
            values_.entries(p.dict, obj.get(), {PDF_NAME(Length), PDF_NAME(Filter), PDF_NAME(DecodeParms)});
            p.deflated = pool_.deflate(given ? std::string_view(p.plain) : bytes_of(ctx_, p.data.get()));
        } else {
            values_.entries(p.dict, obj.get(), {PDF_NAME(Length)});
        }
        values_.write_strings_with({});
    }

    void add_packed(int number, pdf_obj* obj) {
        packed_.index.push_back(number);
        fmt::format_to(std::back_inserter(packed_.offsets), "{} {} ", number, packed_.body.size());
        values_.value(packed_.body, obj);
        packed_.body += '\n';
        if (packed_.index.size() == OBJECTS_PER_STREAM) seal_object_stream();
    }

    // The objects packed so far become one object stream, numbered after every object it holds
    // was numbered, and compressed on the pool.
    void seal_object_stream() {
        if (packed_.index.empty()) return;
        int number = numbers_.add({0, nullptr, true});
        packed_in_.resize(number + 1);
        for (size_t i = 0; i < packed_.index.size(); ++i) packed_in_[packed_.index[i]] = {number, static_cast<int>(i)};
        piece& p = pieces_.emplace_back();
        p.number = number;
        p.dict = fmt::format("/Type/ObjStm/N {}/First {}", packed_.index.size(), packed_.offsets.size());
        p.plain = packed_.offsets + packed_.body;
        held_ += held_by(p);
        p.deflate = true;
        p.deflated = pool_.deflate(p.plain);
        packed_ = {};
    }

    // Writes the pieces in the order they were made, up to the first still being compressed
    // (or all of them, waiting, when `all`).
    void write_ready(output_file& out, bool all) {
        while (!pieces_.empty()) {
            piece& p = pieces_.front();
            if (!all && p.deflate && !p.deflated.ready()) return;
            write_oldest(out);
        }
    }

    // Writes the oldest piece, waiting for its compression.
    void write_oldest(output_file& out) {
        piece& p = pieces_.front();
        if (offsets_.size() <= static_cast<size_t>(p.number)) offsets_.resize(p.number + 1, 0);
        offsets_[p.number] = out.offset();
        write_piece(out, p);
        held_ -= held_by(p);
        pieces_.pop_front();
    }

    size_t held_by(const piece& p) const { return bytes_of(ctx_, p.data.get()).size() + p.plain.size(); }

    void write_piece(output_file& out, piece& p) {
        std::string compressed;
        std::string_view bytes;
        if (p.deflate) {
            compressed = p.deflated.get();
            bytes = compressed;
        } else {
            bytes = bytes_of(ctx_, p.data.get());
        }
        if (crypt_) {
            compressed = encrypted(ctx_, crypt_.get(), p.number, bytes);
            bytes = compressed;
        }
        std::string head = fmt::format("{} 0 obj\n<<{}{}", p.number, p.deflate ? "/Filter/FlateDecode" : "", p.dict);
        head += "/Length ";
        put_number(head, bytes.size());
        head += ">>\nstream\n";
        out.write(head);
        out.write(bytes);
        out.write("\nendstream\nendobj\n");
    }

    // The cross-reference stream, which also carries what a trailer would. Its rows go through
    // the PNG "Up" predictor: consecutive offsets differ in their last bytes only, so the rows
    // compress to a fraction.
    void write_cross_reference(output_file& out, int root, int info, const std::optional<std::string>& id) {
        int number = numbers_.add({0, nullptr, true});
        int size = number + 1;
        offsets_.resize(size, 0);
        offsets_[number] = out.offset();
        const int w1 = 1, w2 = bytes_for(std::max<uint64_t>(out.offset(), size)), w3 = 2;
        const int columns = w1 + w2 + w3;
        std::string rows;
        rows.reserve(static_cast<size_t>(size) * (columns + 1));
        std::vector<unsigned char> row(columns), previous(columns, 0);
        for (int n = 0; n < size; ++n) {
            uint64_t type = 1, field2 = offsets_[n], field3 = 0;
            if (n == 0) {
                type = 0, field2 = 0, field3 = 65535;
            } else if (static_cast<size_t>(n) < packed_in_.size() && packed_in_[n].first) {
                type = 2, field2 = packed_in_[n].first, field3 = packed_in_[n].second;
            }
            row[0] = static_cast<unsigned char>(type);
            for (int i = 0; i < w2; ++i) row[w1 + i] = static_cast<unsigned char>(field2 >> (8 * (w2 - 1 - i)));
            for (int i = 0; i < w3; ++i) row[w1 + w2 + i] = static_cast<unsigned char>(field3 >> (8 * (w3 - 1 - i)));
            rows += '\x02';
            for (int i = 0; i < columns; ++i) rows += static_cast<char>(row[i] - previous[i]);
            previous = row;
        }
        std::string data = deflate_bytes(rows);
        std::string dict = fmt::format("{} 0 obj\n<</Type/XRef/Size {}/W[{} {} {}]", number, size, w1, w2, w3);
        if (root) fmt::format_to(std::back_inserter(dict), "/Root {} 0 R", root);
        if (info) fmt::format_to(std::back_inserter(dict), "/Info {} 0 R", info);
        if (encrypt_number_) fmt::format_to(std::back_inserter(dict), "/Encrypt {} 0 R", encrypt_number_);
        if (id) {
            dict += "/ID[";
            put_hex_string(dict, *id);
            put_hex_string(dict, fresh_id());
            dict += ']';
        }
        fmt::format_to(std::back_inserter(dict), "/Filter/FlateDecode/DecodeParms<</Columns {}/Predictor 12>>/Length {}>>\nstream\n",
                       columns, data.size());
        uint64_t start = out.offset();
        out.write(dict);
        out.write(data);
        out.write(fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", start));
    }

    fz_context* ctx_;
    pdf_document* doc_;
    work_pool& pool_;
    std::optional<int> permissions_;
    const given_streams& given_;
    crypt_ptr crypt_{nullptr, {nullptr}};
    int encrypt_number_ = 0;
    numbering numbers_;
    value_writer values_;
    std::deque<piece> pieces_;
    size_t held_ = 0;  // bytes of the pieces not yet written
    struct {
        std::vector<int> index;
        std::string offsets;
        std::string body;
    } packed_;
    std::vector<std::pair<int, int>> packed_in_;  // by object: (its object stream, its index there), or 0s
    std::vector<uint64_t> offsets_;
};

}  // namespace

void write_pdf(fz_context* ctx, pdf_document* doc, const std::filesystem::path& path, work_pool& pool,
               std::optional<int> permissions, const given_streams& given) {
    document_writer(ctx, doc, pool, permissions, given).write(path);
}

}  // namespace zor::engine
