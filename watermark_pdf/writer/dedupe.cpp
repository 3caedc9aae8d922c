#include "writer/dedupe.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

enum class role : unsigned char {
    absent,     // free, never used, or unreadable: neither merged nor rewritten
    kept,       // rewritten, never merged
    candidate,  // may be merged into an identical object
    merged,     // referred to by nothing any more
};

// Plain data: read inside guarded() blocks.
struct object_state {
    role kind = role::absent;
    int gen = 0;
    bool stream = false;
    size_t stream_length = 0;
    std::uint64_t stream_hash = 0;
    bool changed = true;   // not hashed yet, or its references were rewritten since
    bool listed = false;   // in the table of first copies under `hash`
    std::uint64_t hash = 0;
};

std::uint64_t hash_bytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::uint64_t combine(std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

struct mupdf_freer {
    fz_context* ctx = nullptr;
    void operator()(char* p) const { fz_free(ctx, p); }
};

obj_ptr load_object(fz_context* ctx, pdf_document* doc, int num) {
    pdf_obj* obj = nullptr;
    guarded(ctx, [&] { obj = pdf_load_object(ctx, doc, num); });
    return own(ctx, obj);
}

void sort_dictionaries(fz_context* ctx, pdf_obj* obj);

// Whether a dictionary inside `obj` (itself included, references not followed) has two keys or
// more, an order to put them in. Only MuPDF calls: runs inside guarded().
int has_keys_to_order(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_indirect(ctx, obj)) return 0;
    if (pdf_is_dict(ctx, obj)) return pdf_dict_len(ctx, obj) > 1 || has_keys_to_order(ctx, pdf_dict_get_val(ctx, obj, 0));
    if (!pdf_is_array(ctx, obj)) return 0;
    int n = pdf_array_len(ctx, obj);
    for (int i = 0; i < n; ++i)
        if (has_keys_to_order(ctx, pdf_array_get(ctx, obj, i))) return 1;
    return 0;
}

// The object as the save writes it between "obj" and "endobj" (stream data aside), references as
// they are, with the keys of its dictionaries in one order. Key order carries no meaning in PDF,
// and producers write the same resource dictionary in different orders on different pages.
// The keys are sorted in a copy: a dictionary MuPDF 1.21 sorted in place and that was changed
// afterwards can end up with two entries under one key (seen on font /Widths and outline /Title).
// Tight printing is unambiguous: equal bytes read back as equal objects.
std::string serialized(fz_context* ctx, pdf_obj* obj) {
    char* text = nullptr;
    size_t length = 0;
    pdf_obj* copy = nullptr;
    guarded(
        ctx,
        [&] {
            if (has_keys_to_order(ctx, obj)) {
                copy = pdf_deep_copy_obj(ctx, obj);
                sort_dictionaries(ctx, copy);
            }
            text = pdf_sprint_obj(ctx, nullptr, 0, &length, copy ? copy : obj, 1, 0);
        },
        [&] { pdf_drop_obj(ctx, copy); });
    std::unique_ptr<char, mupdf_freer> owner(text, {ctx});
    return std::string(text, length);
}

buffer_ptr raw_stream(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_load_raw_stream_number(ctx, doc, num); });
    return own(ctx, raw);
}

std::string_view bytes_of(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t length = fz_buffer_storage(ctx, buf, &data);
    return {reinterpret_cast<const char*>(data), length};
}

bool is_structural(fz_context* ctx, pdf_obj* obj) {
    pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    return pdf_name_eq(ctx, type, PDF_NAME(Page)) || pdf_name_eq(ctx, type, PDF_NAME(Pages)) ||
           pdf_name_eq(ctx, type, PDF_NAME(Catalog)) || pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) ||
           pdf_name_eq(ctx, type, PDF_NAME(XRef));
}

// Puts the keys of every dictionary inside `obj` (itself included, references not followed) in
// one order. Only MuPDF calls: runs inside guarded().
void sort_dictionaries(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_indirect(ctx, obj)) return;
    if (pdf_is_dict(ctx, obj)) {
        pdf_sort_dict(ctx, obj);
        int n = pdf_dict_len(ctx, obj);
        for (int i = 0; i < n; ++i) sort_dictionaries(ctx, pdf_dict_get_val(ctx, obj, i));
    } else if (pdf_is_array(ctx, obj)) {
        int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n; ++i) sort_dictionaries(ctx, pdf_array_get(ctx, obj, i));
    }
}

// Reads every object once, so that a repair of a damaged cross-reference table happens before
// any decision rather than in the middle of one, and sorts the objects into roles.
std::vector<object_state> survey(fz_context* ctx, pdf_document* doc) {
    std::vector<object_state> states;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int length = 0;
        guarded(ctx, [&] { length = pdf_xref_len(ctx, doc); });
        states.assign(size_t(length > 0 ? length : 0), object_state{});
        for (int num = 1; num < length; ++num) {
            int type = 0;
            guarded(ctx, [&] { type = pdf_get_xref_entry_no_null(ctx, doc, num)->type; });
            if (type != 'n' && type != 'o') continue;
            obj_ptr obj;
            try {
                obj = load_object(ctx, doc, num);
            } catch (const processing_failure&) {
                continue;  // unreadable: the save writes it as MuPDF can, and nothing merges with it
            }
            pdf_obj* raw = obj.get();
            int gen = 0, stream = 0, structural = 0;
            guarded(ctx, [&] {
                gen = pdf_get_xref_entry_no_null(ctx, doc, num)->gen;
                stream = pdf_obj_num_is_stream(ctx, doc, num);
                structural = is_structural(ctx, raw);
            });
            object_state& s = states[size_t(num)];
            s.kind = structural ? role::kept : role::candidate;
            s.gen = gen;
            s.stream = stream != 0;
        }
        int now = 0;
        guarded(ctx, [&] { now = pdf_xref_len(ctx, doc); });
        if (now == length) break;
    }

    // The page tree's leaves are pages even where a damaged file leaves out their /Type, and the
    // trailer's own dictionaries are found by their number.
    const int length = int(states.size());
    auto keep = [&](int num) {
        if (num > 0 && num < length && states[size_t(num)].kind == role::candidate) states[size_t(num)].kind = role::kept;
    };
    int pages = 0, root = 0, info = 0, encrypt = 0;
    guarded(ctx, [&] {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        root = pdf_to_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root)));
        info = pdf_to_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Info)));
        encrypt = pdf_to_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt)));
        pages = pdf_count_pages(ctx, doc);
    });
    keep(root);
    keep(info);
    keep(encrypt);
    for (int i = 0; i < pages; ++i) {
        int num = 0;
        guarded(ctx, [&] { num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, doc, i)); });
        keep(num);
    }

    // Stream data does not change while merging: each stream is read and hashed once.
    for (int num = 1; num < length; ++num) {
        object_state& s = states[size_t(num)];
        if (s.kind != role::candidate || !s.stream) continue;
        buffer_ptr data;
        try {
            data = raw_stream(ctx, doc, num);
        } catch (const processing_failure&) {
            s.kind = role::kept;  // its data cannot be compared
            continue;
        }
        std::string_view bytes = bytes_of(ctx, data.get());
        s.stream_length = bytes.size();
        s.stream_hash = hash_bytes(bytes);
    }
    return states;
}

// Whether object `first` is identical to the object whose serialized form is `key` (and whose
// state is `other`, number `num`): the full bytes compared, never the hashes alone.
bool identical(fz_context* ctx, pdf_document* doc, const std::vector<object_state>& states, int first,
               int num, const std::string& key) {
    const object_state& a = states[size_t(first)];
    const object_state& b = states[size_t(num)];
    if (a.stream != b.stream || a.stream_length != b.stream_length || a.stream_hash != b.stream_hash) return false;
    obj_ptr obj = load_object(ctx, doc, first);
    if (serialized(ctx, obj.get()) != key) return false;
    if (!a.stream) return true;
    buffer_ptr x = raw_stream(ctx, doc, first);
    buffer_ptr y = raw_stream(ctx, doc, num);
    return bytes_of(ctx, x.get()) == bytes_of(ctx, y.get());
}

// Points every reference inside `obj` (a direct object; arrays and dictionaries are walked down
// to their leaves) whose number has an entry in `into` at that entry. Only MuPDF calls: it runs
// inside guarded(). A direct object reachable from two places is visited twice, which is
// harmless: no merge target is itself merged, so a second visit finds nothing to change.
void redirect_inside(fz_context* ctx, pdf_document* doc, pdf_obj* obj, const int* into, const object_state* states,
                     int length, int* rewrites) {
    if (pdf_is_indirect(ctx, obj)) return;
    const int array = pdf_is_array(ctx, obj);
    if (!array && !pdf_is_dict(ctx, obj)) return;
    const int n = array ? pdf_array_len(ctx, obj) : pdf_dict_len(ctx, obj);
    for (int i = 0; i < n; ++i) {
        pdf_obj* item = array ? pdf_array_get(ctx, obj, i) : pdf_dict_get_val(ctx, obj, i);
        if (!pdf_is_indirect(ctx, item)) {
            redirect_inside(ctx, doc, item, into, states, length, rewrites);
            continue;
        }
        int num = pdf_to_num(ctx, item);
        if (num <= 0 || num >= length || !into[num]) continue;
        pdf_obj* ref = pdf_new_indirect(ctx, doc, into[num], states[into[num]].gen);
        if (array)
            pdf_array_put_drop(ctx, obj, i, ref);
        else
            pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i), ref);
        ++*rewrites;
    }
}

// Rewrites the references of every readable object that is still referred to, and the trailer's,
// and marks the objects it changed.
void redirect_all(fz_context* ctx, pdf_document* doc, const std::vector<int>& into, std::vector<object_state>& states) {
    const int length = int(states.size());
    const int* map = into.data();
    const object_state* facts = states.data();
    for (int num = 1; num < length; ++num) {
        role kind = states[size_t(num)].kind;
        if (kind != role::kept && kind != role::candidate) continue;
        obj_ptr obj = load_object(ctx, doc, num);
        pdf_obj* raw = obj.get();
        int rewrites = 0;
        guarded(ctx, [&] {
            if (pdf_is_indirect(ctx, raw)) {
                // An object whose whole body is a reference ("5 0 obj 6 0 R endobj").
                int target = pdf_to_num(ctx, raw);
                if (target > 0 && target < length && map[target]) {
                    pdf_obj* ref = pdf_new_indirect(ctx, doc, map[target], facts[map[target]].gen);
                    pdf_update_object(ctx, doc, num, ref);  // keeps its own hold on ref
                    pdf_drop_obj(ctx, ref);
                    rewrites = 1;
                }
            } else {
                redirect_inside(ctx, doc, raw, map, facts, length, &rewrites);
            }
        });
        if (rewrites) states[size_t(num)].changed = true;
    }
    int rewrites = 0;
    guarded(ctx, [&] { redirect_inside(ctx, doc, pdf_trailer(ctx, doc), map, facts, length, &rewrites); });
}

}  // namespace

dedupe_result merge_duplicate_objects(fz_context* ctx, pdf_document* doc) {
    std::vector<object_state> states = survey(ctx, doc);
    const int length = int(states.size());
    dedupe_result result;
    std::vector<int> into(size_t(length), 0);
    // The first copies found so far, by hash. An object stays in it until its references are
    // rewritten; only the changed objects are hashed and looked up again in the next round.
    std::unordered_multimap<std::uint64_t, int> firsts;
    firsts.reserve(size_t(length));
    for (;;) {
        // The changed objects leave the table before the round, so that every entry holds its
        // object's current hash, and no object that something merges into is merged itself
        // in the same round.
        for (int num = 1; num < length; ++num) {
            object_state& s = states[size_t(num)];
            if (s.kind != role::candidate || !s.changed || !s.listed) continue;
            auto [it, end] = firsts.equal_range(s.hash);
            while (it != end && it->second != num) ++it;
            if (it != end) firsts.erase(it);
            s.listed = false;
        }
        int merged = 0;
        for (int num = 1; num < length; ++num) {
            object_state& s = states[size_t(num)];
            if (s.kind != role::candidate || !s.changed) continue;
            s.changed = false;
            obj_ptr obj = load_object(ctx, doc, num);
            std::string key = serialized(ctx, obj.get());
            std::uint64_t hash = combine(hash_bytes(key), s.stream ? combine(s.stream_hash, s.stream_length) : 0);
            int first = 0;
            auto [it, end] = firsts.equal_range(hash);
            for (; it != end && !first; ++it)
                if (identical(ctx, doc, states, it->second, num, key)) first = it->second;
            if (first) {
                into[size_t(num)] = first;
                s.kind = role::merged;
                ++merged;
            } else {
                firsts.emplace(hash, num);
                s.hash = hash;
                s.listed = true;
            }
        }
        if (!merged) break;
        result.merged += merged;
        ++result.rounds;
        redirect_all(ctx, doc, into, states);
        std::fill(into.begin(), into.end(), 0);
    }
    return result;
}

}  // namespace zor::engine
