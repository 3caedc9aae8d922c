// The two legal notice pages of a job: one inserted right after the first page (page 2) and one
// appended at the end, each drawn with the notice of legal_text.h and stamped faintly.
//
// Page geometry is in PDF points. Page indices are 0-based; the returned page numbers are 1-based.
// Both operations work on a document open for modification with its own fz_context, on the
// caller's thread, and throw processing_failure (engine.h) with the failing component's message.
#pragma once

#include <string_view>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// Inserts a page at index 1 and one at the end, without rotation of their own, draws the notice
// on both, stamps both with the mark (opacity 0.07, font size 24, step 110) and returns
// {2, final page count}. doc must have at least one page.
//
// Both pages take the first page's visible size in its own units and its /UserUnit, so they show
// at the first page's size. The body is fitted as legal_fit.h says: at 11 pt where it fits, smaller
// down to 6 pt where it does not, and where even 6 pt does not fit both pages grow, with the first
// page's proportions, to the smallest size on which the whole notice fits.
std::vector<int> insert_legal_pages(fz_context* ctx, pdf_document* doc, std::string_view mark,
                                    std::string_view buyer, std::string_view order,
                                    std::string_view issued, std::string_view lang);

// Draws background, header band, header ("{mark}  ·  LEGAL NOTICE  ·  ZOR" in standard
// Helvetica 13 pt), the notice body in the body font and the footer rule onto the page at
// page_index, after whatever it already shows. The page keeps its size: the body is set at 11 pt,
// or smaller down to 6 pt, and what does not fit even then is cut at the bottom of its box.
void fill_legal_page(fz_context* ctx, pdf_document* doc, int page_index, std::string_view mark,
                     std::string_view buyer, std::string_view order, std::string_view issued,
                     std::string_view lang = "ko");

}  // namespace zor::engine
