/*
 * Queues each stream's decoded content while its compression runs, then writes the results into
 * the document in the order they were added. add() drains from the front once more than 4 MiB of
 * decoded bytes wait. finish() drains the rest and must be called before the save, since
 * destruction fills nothing.
 */
#include "stamp/stamped_content.h"

namespace zor::engine {

namespace {

// Decoded content waiting for its compression past which the job fills the oldest stream first.
constexpr size_t MAX_WAITING_BYTES = size_t(4) << 20;

}  // namespace

void stamped_content::add(pdf_obj* stream, std::string content) {
    guarded(ctx_, [&] { pdf_keep_obj(ctx_, stream); });
    waiting& w = queue_.emplace_back();
    w.stream = own(ctx_, stream);
    w.content = std::move(content);
    // Started from the queue's own copy, which stays put: a deque's push_back and pop_front move
    // no other element.
    w.compressed = pool_.deflate(w.content);
    waiting_bytes_ += w.content.size();
    while (waiting_bytes_ > MAX_WAITING_BYTES) fill_oldest();
}

void stamped_content::finish() {
    while (!queue_.empty()) fill_oldest();
}

void stamped_content::fill_oldest() {
    waiting& w = queue_.front();
    const std::string compressed = w.compressed.get();
    fz_buffer* buffer = nullptr;
    guarded(ctx_, [&] {
        buffer = fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>(compressed.data()),
                                                compressed.size());
    });
    buffer_ptr owner = own(ctx_, buffer);
    pdf_obj* stream = w.stream.get();
    guarded(ctx_, [&] {
        pdf_dict_put(ctx_, stream, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        // The final 1 tells MuPDF the bytes are already compressed, matching the Filter set above.
        pdf_update_stream(ctx_, doc_, stream, buffer, 1);
    });
    waiting_bytes_ -= w.content.size();
    queue_.pop_front();
}

}  // namespace zor::engine
