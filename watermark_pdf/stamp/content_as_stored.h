// A page whose content MuPDF's content filter cannot write back keeps its content as stored.
//
// MuPDF 1.21 reads every inline image but writes back only those in DeviceGray, DeviceRGB or
// DeviceCMYK and image masks; an inline image in an Indexed (or any other) colour space ends its
// content filter with "BI operator can only show ImageMask, Gray, RGB, or CMYK images", although
// the page is valid and every reader shows it. Such a page keeps its content streams untouched,
// wrapped as the filter's output would be, so that the stamp drawn after them still starts from
// the page's initial graphics state.
#pragma once

#include <string_view>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "stamp/save_balance.h"

namespace zor::engine {

// How the page's content as stored leaves the graphics-state stack: its streams decoded and read
// one after the other as MuPDF reads them, strings, comments and inline image data skipped.
// page is the page's dictionary. Throws processing_failure carrying MuPDF's message when the
// content cannot be read.
save_balance balance_of_stored_content(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// Makes the page's /Contents a new stream of saves, the page's own content streams as they are,
// and a new stream that ends the text object and the saves the content leaves open, restores the
// page's initial graphics state and then holds stamp_ops. The page's resources, inherited or
// not, are put on the page itself. Throws processing_failure when the content cannot be read.
void keep_content_and_stamp(fz_context* ctx, pdf_document* doc, pdf_obj* page, std::string_view stamp_ops);

}  // namespace zor::engine
