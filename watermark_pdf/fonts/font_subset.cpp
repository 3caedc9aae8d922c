/*
 * Cuts a font down to a given set of glyphs with HarfBuzz and returns the new font file, its CFF
 * table and the map from old to new glyph ids. An input object collects what to keep and drop, a
 * plan is made from it, and executing the plan yields the subset face. The input must be complete
 * before the plan is created, and the id map is read from the plan. A failed step gives nullopt.
 */
#include "fonts/font_subset.h"

#include <memory>

#include <hb-subset.h>
#include <hb.h>

namespace zor::engine {

namespace {

struct blob_deleter {
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct face_deleter {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct input_deleter {
    void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
struct plan_deleter {
    void operator()(hb_subset_plan_t* p) const { hb_subset_plan_destroy(p); }
};
using blob_ptr = std::unique_ptr<hb_blob_t, blob_deleter>;
using face_ptr = std::unique_ptr<hb_face_t, face_deleter>;
using input_ptr = std::unique_ptr<hb_subset_input_t, input_deleter>;
using plan_ptr = std::unique_ptr<hb_subset_plan_t, plan_deleter>;

// Copies the bytes, so the result outlives the blob; a blob without data gives an empty string.
std::string blob_bytes(hb_blob_t* blob) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return data ? std::string(data, length) : std::string();
}

}  // namespace

std::optional<font_subset> subset_font(std::string_view font_file, unsigned face_index,
                                       const std::set<unsigned>& glyphs) {
    // HarfBuzz refers to the caller's bytes without copying them, so font_file must stay valid
    // until this function returns.
    blob_ptr blob(hb_blob_create(font_file.data(), static_cast<unsigned>(font_file.size()),
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    face_ptr face(hb_face_create(blob.get(), face_index));
    // hb_face_create does not return null for unusable data but an empty face, so a glyph count of
    // zero is the sign of failure.
    if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;

    input_ptr input(hb_subset_input_create_or_fail());
    if (!input) return std::nullopt;
    hb_set_t* glyph_set = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is .notdef, which a font must have, whether or not the caller asked for it.
    hb_set_add(glyph_set, 0);
    for (unsigned g : glyphs) hb_set_add(glyph_set, g);
    // Unicode ranges would pull in every glyph the cmap maps them to; the glyph list is exact.
    hb_set_clear(hb_subset_input_unicode_set(input.get()));
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    // A PDF reader draws glyph ids it is given; substitution, positioning and vertical
    // metrics tables are dead weight in an embedded font.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "VORG", "vhea", "vmtx",
                            "kern", "DSIG", "morx", "kerx", "COLR", "CPAL", "SVG ", "sbix", "CBDT", "CBLC"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));

    plan_ptr plan(hb_subset_plan_create_or_fail(face.get(), input.get()));
    if (!plan) return std::nullopt;
    face_ptr subset(hb_subset_plan_execute_or_fail(plan.get()));
    if (!subset) return std::nullopt;

    font_subset out;
    // Owned by the plan, so it is not released here and must be read while the plan lives.
    const hb_map_t* old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    // Kept glyphs are renumbered without gaps: asking for 5 and 90 gives 1 and 2 if neither pulls
    // in component glyphs. An id the font lacks gets no entry in gids.
    for (unsigned g : glyphs) {
        const hb_codepoint_t mapped = hb_map_get(old_to_new, g);
        if (mapped != HB_MAP_VALUE_INVALID) out.gids[g] = mapped;
    }
    out.gids[0] = 0;
    blob_ptr sfnt(hb_face_reference_blob(subset.get()));
    out.sfnt = blob_bytes(sfnt.get());
    // A font with TrueType outlines has no such table; the blob is then empty and so is cff, which
    // is not a failure.
    blob_ptr cff(hb_face_reference_table(subset.get(), HB_TAG('C', 'F', 'F', ' ')));
    out.cff = blob_bytes(cff.get());
    if (out.sfnt.empty()) return std::nullopt;
    return out;
}

}  // namespace zor::engine
