// The stamped pages' rewritten content, compressed on the engine's pool while the job stamps the
// next pages, and stored compressed in the pages' content streams.
//
// A book's content is several times larger decoded than compressed, and stays in the document
// until the save; stored compressed, the job holds a fraction of it, and the writer keeps the
// compressed bytes as they are (they are what it would have made of them itself).
#pragma once

#include <deque>
#include <string>

#include "mupdf/mupdf_boundary.h"
#include "writer/work_pool.h"

namespace zor::engine {

class stamped_content {
public:
    stamped_content(fz_context* ctx, pdf_document* doc, work_pool& pool) : ctx_(ctx), doc_(doc), pool_(pool) {}
    // Compressions still running read content this object holds: each waits for its own.
    ~stamped_content() = default;
    stamped_content(const stamped_content&) = delete;
    stamped_content& operator=(const stamped_content&) = delete;

    // Queues `content` for `stream`, a content stream of the document that is empty until then;
    // fills the oldest streams while the content waiting is more than a few megabytes.
    void add(pdf_obj* stream, std::string content);
    // Fills every stream queued so far.
    void finish();

private:
    struct waiting {
        obj_ptr stream;
        std::string content;
        compression compressed;
    };
    void fill_oldest();

    fz_context* ctx_;
    pdf_document* doc_;
    work_pool& pool_;
    std::deque<waiting> queue_;
    size_t waiting_bytes_ = 0;
};

}  // namespace zor::engine
