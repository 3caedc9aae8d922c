// The engine's PDF writer: a complete new file from a document open in MuPDF.
//
// What it writes:
// - only the objects reachable from the trailer's /Root and /Info, numbered 1, 2, ... in the order
//   they are first reached (a breadth-first walk), all of generation 0; each object stream takes
//   the next number when it is filled, and the cross-reference stream the last;
// - every object that is not a stream packed into Flate-compressed object streams (200 objects
//   each), indexed by a cross-reference stream; a stream's /Length is written directly in its
//   dictionary; dictionary entries under the empty name are dropped; an object whose whole value
//   is a reference to another is written as the value its chain of references leads to;
// - streams with their encoded bytes as they are; a stream without a filter is Flate-compressed
//   (XMP metadata excepted, which tools expect to read as plain text);
// - a header of at least %PDF-1.5 (a higher version of the source is kept);
// - a trailer with /Root, /Info and /ID: the first part of the source's /ID kept and the second
//   made anew, no /ID when the source has none. The source's encryption is not kept: strings and
//   streams are written as MuPDF decrypted them;
// - when `permissions` is given, the file encrypted to carry them (copy_permissions.h): AES-256 of
//   revision 6 through MuPDF's own crypt object, an empty user password, a random owner password
//   kept nowhere, an /ID (made when the source has none); every stream encrypted, object streams
//   whole (the strings inside them are not encrypted on their own), the strings of stream
//   dictionaries each, the encryption dictionary written apart from object streams and the
//   cross-reference stream left plain, as the format has it.
// The same document gives the same bytes on every run and whatever the pool's size, apart from
// the second part of /ID.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "writer/work_pool.h"

namespace zor::engine {

// The data of a stream given while the file is written, instead of the document's: the decoded
// bytes for source object `num`, or nullopt to write that object as the document has it. Asked
// on the writing thread once for each stream it writes, in the order it writes them; the bytes
// are Flate-compressed on the pool, the stream's own filter and its parameters dropped. A copy
// of a batch makes its pages' content so, each page's as the writer reaches it.
using given_streams = std::function<std::optional<std::string>(int num)>;

// Writes `doc` to `path`, replacing any file there. MuPDF calls stay on the calling thread; the
// pool only compresses bytes. Throws processing_failure with MuPDF's or the file system's message
// (a partly written file may then remain at `path`: callers write to a temporary name), and
// whatever `given` throws.
// `doc` is read, never changed; MuPDF's parsed copies of the objects the file holds as they are
// are let go as they are written (parsed_objects.h).
void write_pdf(fz_context* ctx, pdf_document* doc, const std::filesystem::path& path,
               work_pool& pool = work_pool::shared(), std::optional<int> permissions = std::nullopt,
               const given_streams& given = {});

}  // namespace zor::engine
