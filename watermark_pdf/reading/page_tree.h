// The page tree of a source document, counted from what it holds rather than what it declares.
//
// MuPDF takes a document's page count from the root node's /Count and finds a page by skipping
// whole subtrees by their /Count; a file may declare two billion pages over one, or list a node
// under itself. Before any page is touched, the job walks the tree from the catalog's /Pages and
// makes it agree with what it found, so that every later lookup, the save and other readers see
// the pages that are really there.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// Walks the page tree of `doc` (without recursion; each node is visited once) and returns its
// number of pages. Afterwards every node's /Count is the
// number of pages below it and every node's /Parent is the node whose /Kids lists it (the root
// has none), as far as that node is an indirect object; a page's /UserUnit that is not a positive
// number is removed. Throws processing_failure when the catalog has no page tree, when the tree
// is not a tree (a node or page listed twice, including under itself) or lists something that is
// not a dictionary (a page lost to a truncated file, for one).
int mend_page_tree(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
