// Merging identical objects of a document open in MuPDF, run once just before it is saved.
//
// Two indirect objects are identical when they serialize to the same bytes (references compared
// by number, as written; dictionary keys in any order) and, for streams, carry the same raw
// (still encoded) stream data. Of each set of copies one stays (the first found), and every
// reference to the others is rewritten to point at it; those are then referred to by nothing,
// and the save's garbage collection (level 1 or more) leaves them out. Merging
// repeats until nothing more merges, since objects whose children were merged can become
// identical in turn. Objects are keyed by a hash of their bytes, the full bytes compared
// whenever two hashes meet; the first round hashes every object, each later one only those whose
// references the previous round rewrote, so the time grows with the size of the document (times
// the depth of the merged structures), not with its square.
//
// Left alone: page objects (each holds its own place in the page tree) and page-tree nodes, the
// catalog, the document information and encryption dictionaries the trailer names, object streams
// and cross-reference streams. An object MuPDF cannot read is neither merged nor rewritten.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

struct dedupe_result {
    int merged = 0;  // objects no longer referred to, merged into an identical earlier one
    int rounds = 0;  // rounds that merged something
};

// Throws processing_failure carrying MuPDF's message when changing an object fails; the
// document may then hold some rewritten references, all of them to identical objects.
dedupe_result merge_duplicate_objects(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
