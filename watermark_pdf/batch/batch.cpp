#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "batch/stamped_state.h"
#include "batch/traced_state.h"
#include "copy_names.h"
#include "copy_permissions.h"
#include "job/process_phases.h"
#include "job_inputs.h"
#include "mupdf/mupdf_boundary.h"
#include "mupdf/open_bytes.h"
#include "platform.h"
#include "utf8.h"
#include "writer/work_pool.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

fs::path output_dir_of(const batch_request& request, const job_policy& policy, const fs::path& source) {
    const auto& dir = request.output_dir;
    if (dir && !(policy.empty_is_missing && dir->empty())) return platform::resolve_user_path(*dir, request.common.base);
    const std::string name = text::utf8_of(source.filename());
    return source.parent_path() / text::path_from_utf8(std::string(stem_of(name)) + std::string(COPIES_FOLDER_ENDING));
}

stamped_source stamp_once(const fs::path& source, const watermark_settings& settings) {
    if (!std::isfinite(settings.opacity) || !std::isfinite(settings.fontsize) || !std::isfinite(settings.step))
        throw processing_failure("불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
    mupdf_context ctx;
    open_book book = open_and_settle(ctx, source);
    stamp_pages(ctx, book, settings);
    merge_duplicates(ctx, book);
    stamped_source stamped{save_to_memory(ctx, book.doc.get()), book.content_pages, book.source_permissions};
    return stamped;
}

// One copy made from the stamped state with the copy's own settings: its legal pages, then its
// save. What a copy carries of its own (its licensee on the legal pages) is added here.
process_info finish_copy(fz_context* ctx, const stamped_source& stamped, const job_plan& copy) {
    open_book book = open_stamped(ctx, stamped, copy.source);
    process_info info;
    info.content_pages = stamped.content_pages;
    if (copy.settings.add_legal) info.legal_pages_1based = add_legal_pages(ctx, book, copy.settings);
    info.permissions = copy_permissions(stamped.source_permissions, copy.settings.no_print, copy.settings.no_copy);
    save_into_place(ctx, std::move(book.doc), copy.output, info.pages, info.permissions);
    info.output = text::utf8_of(copy.output);
    return info;
}

// A copy's document, parsed from the stamped bytes and saved again, takes a few times their size;
// the stamped state itself is held once. Copies at once are kept within this, so that a batch
// of large books takes little more memory than one copy of it.
constexpr size_t COPY_MEMORY_BUDGET_BYTES = size_t(280) << 20;
constexpr size_t COPY_MEMORY_PER_STAMPED_BYTE = 6;

// How many threads finish copies of one stamp at once, this one among them.
unsigned threads_for(size_t copies, size_t stamped_bytes, unsigned asked) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t by_memory = std::max<size_t>(1, COPY_MEMORY_BUDGET_BYTES / std::max<size_t>(1, stamped_bytes * COPY_MEMORY_PER_STAMPED_BYTE));
    size_t n = asked ? asked : std::min<size_t>(cores, by_memory);
    return static_cast<unsigned>(std::max<size_t>(1, std::min(n, copies)));
}

std::string message_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "메모리가 부족합니다.";
    return e.what();
}

// The outcomes of a batch's copies, each reported once as it is known, one report at a time.
class outcome_board {
public:
    outcome_board(size_t copies, const copy_finished& on_copy) : outcomes_(copies), on_copy_(on_copy) {
        for (size_t i = 0; i < copies; ++i) outcomes_[i].index = i;
    }
    void made(size_t i, process_info info) {
        outcomes_[i].info = std::move(info);
        report(i);
    }
    void failed(size_t i, const std::exception& e) {
        outcomes_[i].error = message_of(e);
        report(i);
    }
    std::vector<copy_outcome> take() { return std::move(outcomes_); }

private:
    void report(size_t i) {
        std::lock_guard lock(mutex_);
        if (on_copy_) on_copy_(outcomes_[i]);
    }
    std::vector<copy_outcome> outcomes_;  // each written by the one thread that makes its copy
    const copy_finished& on_copy_;
    std::mutex mutex_;
};

// The copies that can share a stamped state, by the stamp their pages carry, in the order of
// their first copy: plain copies of one stamp, and traced copies of one stamp (one master).
struct batch_groups {
    std::vector<std::vector<size_t>> by_stamp;
    std::vector<std::vector<size_t>> traced;
};

batch_groups group_by_stamp(const batch_plan& plan) {
    batch_groups groups;
    std::map<std::tuple<bool, std::string, double, double, double>, std::pair<bool, size_t>> group_of;
    for (size_t i = 0; i < plan.copies.size(); ++i) {
        const watermark_settings& s = plan.copies[i].settings;
        const bool traced = s.trace.has_value();
        std::vector<std::vector<size_t>>& list = traced ? groups.traced : groups.by_stamp;
        const auto [at, added] = group_of.try_emplace({traced, s.text, s.opacity, s.fontsize, s.step}, traced, list.size());
        if (added) list.emplace_back();
        list[at->second.second].push_back(i);
    }
    return groups;
}

// A copy made by a job of its own.
void make_alone(const batch_plan& plan, size_t i, outcome_board& board) {
    try {
        board.made(i, process_pdf(plan.source, plan.copies[i].output, plan.copies[i].settings));
    } catch (const std::exception& e) {
        board.failed(i, e);
    }
}

// Each copy of `members` finished by `finish` (a MuPDF context, the copy's index), on this thread
// and on tasks of the engine's pool, each thread with a MuPDF context of its own. A copy in the
// making holds its document parsed from the saved state of `stamped_bytes`.
void finish_each(const std::vector<size_t>& members, size_t stamped_bytes, unsigned threads, outcome_board& board,
                 const std::function<process_info(fz_context*, size_t)>& finish) {
    std::atomic<size_t> next{0};
    const std::function<void()> finish_the_next = [&] {
        std::optional<mupdf_context> ctx;
        for (size_t k = next++; k < members.size(); k = next++) {
            const size_t i = members[k];
            try {
                if (!ctx) ctx.emplace();
                board.made(i, finish(*ctx, i));
            } catch (const std::exception& e) {
                board.failed(i, e);
            }
        }
    };
    work_pool::shared().run_alongside(threads_for(members.size(), stamped_bytes, threads) - 1, finish_the_next);
}

// Copies of one stamp: the source stamped once, each copy finished from that state.
void make_from_one_stamp(const batch_plan& plan, const std::vector<size_t>& members, unsigned threads,
                         outcome_board& board) {
    stamped_source stamped;
    try {
        stamped = stamp_once(plan.source, plan.copies[members.front()].settings);
    } catch (const std::exception& e) {
        for (size_t i : members) board.failed(i, e);
        return;
    }
    finish_each(members, stamped.bytes.size(), threads, board,
                [&](fz_context* ctx, size_t i) { return finish_copy(ctx, stamped, plan.copies[i]); });
}

// Traced copies of one stamp: the source stamped once with every variant of it, each copy
// finished from that state with its own pieces (a few megabytes of its pages' content on their
// way out besides its document, writer/pdf_writer.cpp). A book whose state cannot be shared (a
// page whose content is kept as stored) has each copy made by a job of its own, which also
// reports what is wrong with a source that cannot be stamped.
void make_traced_from_one_stamp(const batch_plan& plan, const std::vector<size_t>& members, unsigned threads,
                                outcome_board& board) {
    traced_state state;
    try {
        state = stamp_for_traced_copies(plan.source, plan.copies[members.front()].settings);
    } catch (const std::exception&) {
        for (size_t i : members) make_alone(plan, i, board);
        return;
    }
    finish_each(members, state.stamped.bytes.size(), threads, board,
                [&](fz_context* ctx, size_t i) { return finish_traced_copy(ctx, state, plan.copies[i]); });
}

// A name part in lower case, as copy_file_names compares the names it makes.
std::string name_key(std::string_view order) {
    std::string key = file_name_part(order);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

std::vector<buyer_list_problem> batch_warnings(const buyer_list_review& review, const job_policy& policy) {
    std::string label = "order";
    for (const buyer_list_column& c : review.columns)
        if (c.field == "order") label = c.label;
    std::vector<buyer_list_problem> warnings;
    std::map<std::string, std::size_t> first_row;
    for (const buyer_row& row : review.rows) {
        const bool empty = trim_white_space(row.order).empty();
        const std::string order = empty && policy.empty_is_missing ? std::string(DEFAULT_ORDER) : row.order;
        const auto [first, fresh] = first_row.emplace(name_key(order.empty() ? DEFAULT_ORDER : order), row.row);
        std::string what;
        if (empty)
            what = policy.empty_is_missing
                       ? fmt::format("주문번호가 비어 있어 {}(으)로 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.",
                                     DEFAULT_ORDER)
                       : "주문번호 없이 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.";
        else if (!fresh)
            what = fmt::format("{}행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 "
                               "번호가 붙습니다.",
                               first->second);
        else
            continue;
        warnings.push_back({empty ? buyer_problem_kind::empty_order : buyer_problem_kind::duplicate_order, row.row,
                            "order", fmt::format("{}행 {} 열: {}", row.row, label, what)});
    }
    return warnings;
}

std::string read_buyer_list_file(const fs::path& path) {
    const std::string name = text::utf8_of(path);
    platform::opened_file opened;
    try {
        opened = platform::open_for_reading(path);
    } catch (const platform::platform_error& e) {
        throw processing_failure(fmt::format("구매자 목록을 열 수 없습니다: {} ({})", name, e.what()));
    }
    if (opened.kind != platform::file_kind::regular)
        throw processing_failure(fmt::format("구매자 목록이 일반 파일이 아닙니다: {}", name));
    // Never more than one byte past the limit: enough for the list's review to refuse it as too large.
    std::string bytes(MAX_BUYER_LIST_BYTES + 1, '\0');
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), opened.stream.get());
    if (std::ferror(opened.stream.get()))
        throw processing_failure(fmt::format("구매자 목록을 읽을 수 없습니다: {}", name));
    bytes.resize(got);
    return bytes;
}

batch_plan plan_batch(const batch_request& request, const job_policy& policy) {
    batch_plan plan;
    std::vector<std::string> orders;
    for (const buyer_row& row : request.rows) {
        job_request r = request.common;
        r.buyer = row.buyer;
        r.order = row.order;
        if (row.issued) r.issued = row.issued;
        if (row.legal_lang) r.legal_lang = row.legal_lang;
        if (row.text) r.text = row.text;
        r.output.reset();
        job_plan copy = plan_job(r, policy);
        orders.push_back(copy.settings.order);
        plan.copies.push_back(std::move(copy));
        plan.rows.push_back(row.row);
    }
    if (plan.copies.empty()) {
        // No rows: the source is still checked, so the answer is the same as for a batch of one.
        job_request r = request.common;
        r.output.reset();
        plan.source = plan_job(r, policy).source;
    } else {
        plan.source = plan.copies.front().source;
    }
    plan.output_dir = output_dir_of(request, policy, plan.source);
    const std::string stem =
        request.stem.empty() ? std::string(stem_of(text::utf8_of(plan.source.filename()))) : request.stem;
    plan.names = copy_file_names(stem, orders, COPY_NAME_ENDING, MAX_FILE_NAME_BYTES - request.file_prefix.size());
    for (size_t i = 0; i < plan.copies.size(); ++i)
        plan.copies[i].output = plan.output_dir / text::path_from_utf8(request.file_prefix + plan.names[i]);
    return plan;
}

std::vector<copy_outcome> run_batch(const batch_plan& plan, const copy_finished& on_copy, unsigned threads) {
    outcome_board board(plan.copies.size(), on_copy);
    const batch_groups groups = group_by_stamp(plan);
    for (const std::vector<size_t>& members : groups.traced) make_traced_from_one_stamp(plan, members, threads, board);
    for (const std::vector<size_t>& members : groups.by_stamp) make_from_one_stamp(plan, members, threads, board);
    return board.take();
}

}  // namespace zor::engine
