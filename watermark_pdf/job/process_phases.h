// The phases of one watermark job, in the order process_pdf runs them. Each is callable on its own
// inside the engine, so that other kinds of job (one book issued to many licensees, a traced
// copy) reuse them instead of copying them. All run on the caller's thread with the job's own
// context and throw processing_failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "platform.h"
#include "reading/page_reading.h"
#include "trace_read.h"
#include "writer/pdf_writer.h"

namespace zor::engine {

// A source document opened and settled: the open file it is read from (which outlives the
// document), the document, its path for messages and its page count as the page tree has it.
// as_stored: opening and settling changed nothing, so another document opened over the same
// bytes shows the same pages (reading/read_ahead.h).
struct open_book {
    platform::unique_file file;
    document_ptr doc;
    std::filesystem::path source;
    int content_pages = 0;
    bool as_stored = false;
    // The source's permission flags (/P) when it is encrypted (with an empty user password: one
    // that asks for a password is refused); nullopt for a source without encryption.
    std::optional<int> source_permissions;
};

// Opens src (a regular file only), refuses a locked one, reads every object once with the read
// repairs, mends the page tree and refuses chains of references too deep to save, and a document
// without pages ("PDF에 페이지가 없습니다.").
open_book open_and_settle(fz_context* ctx, const std::filesystem::path& src);

// The master a traced copy follows: what reading it back needs of the source (trace_read.h).
struct traced_master {
    trace_master master;  // its pages stay empty, for stamp_pages to describe, when no record fits
    bool describe = false;
    // The record the copy follows while nothing of it has changed; null once something has, or
    // when the copy makes the record itself.
    std::shared_ptr<const std::string> record;
};

// What reading a traced copy of this book back needs of the master (settings.trace must be set):
// the stamp's grid and letters, and the pages of the first of settings.trace->recorded_masters
// made for the same stamp and as many content pages (trace/recorded_master.h); without one, the
// pages are left for stamp_pages to describe before it stamps them.
traced_master describe_master(fz_context* ctx, open_book& book, const watermark_settings& settings);

// What is done with each content page once it is read: its index (0-based) and its reading, which
// it may take from; returns the bytes of rewritten content the page now holds in memory, or
// nullopt when the page keeps its content as stored.
using page_stamper = std::function<std::optional<size_t>(int page_index, page_reading& reading)>;

// Reads the book's content pages in order, on the pool's readers when other documents may read
// its file, within the job's content budget, and hands each to `stamp`. With `master` (a traced
// copy, from describe_master), each page is read with its text sites and first described when
// the master still needs it, and the lines its content cannot move are marked unshifted in the
// master. Throws processing_failure naming the source.
void stamp_each_page(fz_context* ctx, open_book& book, traced_master* master, const page_stamper& stamp);

// Lays the stamp of the settings over every content page, within the job's content budget. With
// `master` (a traced copy, from describe_master), each page is first described when the master
// still needs it, and the shifted lines of each page's own text move by the copy's symbols
// (trace/text_layer.h); those the page's content cannot move are marked unshifted in the master.
void stamp_pages(fz_context* ctx, open_book& book, const watermark_settings& settings,
                 traced_master* master = nullptr);

// The master's record once its pages are stamped (process_info::trace_master): the record it
// followed, or the master serialised.
std::shared_ptr<const std::string> master_record(const traced_master& master);

// Inserts the two legal pages of the settings; returns their 1-based numbers, [2, pages].
std::vector<int> add_legal_pages(fz_context* ctx, open_book& book, const watermark_settings& settings);

// Gives a traced copy its weak marks: its ID as the document ID, in Info and in the XMP metadata.
void mark_copy_identity(fz_context* ctx, open_book& book, const copy_mark& mark);

// Ends the job's shared stamp index and merges objects that are the same, stream data included.
void merge_duplicates(fz_context* ctx, open_book& book);

// Saves the document to a temporary file beside dst (its folders made first), encrypted to carry
// `permissions` when they are given (copy_permissions.h), with the data of the streams `given`
// gives (writer/pdf_writer.h), notes the saved page count in `pages`, drops the document and
// renames the file into place; a failed save leaves nothing behind.
void save_into_place(fz_context* ctx, document_ptr doc, const std::filesystem::path& dst, int& pages,
                     std::optional<int> permissions = std::nullopt, const given_streams& given = {});

// A phase's failure naming the source: MuPDF's words about a damaged page ("cycle in tree
// (parents)") do not say which file it is in.
processing_failure failure_in(const std::filesystem::path& src, const processing_failure& e);

}  // namespace zor::engine
