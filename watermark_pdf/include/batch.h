// One book issued to many licensees: a batch of copies, one per buyer row, made in one job.
//
// The source is opened, settled and stamped once, and that stamped state is saved once into
// memory; each copy is then finished from it on its own: its own legal pages, its own save
// through a temporary file and a rename. Copies are finished in parallel, each with its own
// document opened from the shared stamped bytes, and each is independent of the others: a copy
// that fails (a full disk, a name the file system refuses) leaves no file and does not stop the
// rest. Rows whose mark differs from the others' are stamped apart, once per distinct mark. Traced
// copies (settings.trace) of one mark share a state of their own, stamped once with every variant
// of the mark, and each is finished from it with what is its own (the variants and offsets its
// symbols choose, its forms, its lines' moves, its ID): the same pages a job of its own makes. A
// book whose pages cannot all be shared so has each traced copy made by a job of its own.
//
// Threads: run_batch works on the calling thread and on the engine's one pool (writer/work_pool.h),
// which it shares with every other job of the process; it starts no thread of its own. The calling
// thread finishes copies too and never waits for one that no thread of the pool has started, so a
// batch goes on when other jobs keep the pool busy. Several batches and jobs may run at once, each
// on its own calling thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "buyer_list.h"
#include "job.h"

namespace zor::engine {

// A batch as a front end received it.
struct batch_request {
    // The settings every copy shares: source, base, mark, stamp, legal pages. Its buyer, order,
    // issued date, legal-page language and mark are the values a row leaves out; its output is
    // not used.
    job_request common;
    // The folder of the copies; missing (or empty where the policy says so): "{stem}_copies"
    // beside the source.
    std::optional<std::string> output_dir;
    std::vector<buyer_row> rows;  // checked already (parse_buyer_list, check_buyer_row)
    // Put before every copy's file name, within the longest name a file system takes: the web
    // service stores copies as "{batch}_{name}".
    std::string file_prefix;
    // The stem of the copies' names; empty: the source's. The web service names copies after the
    // client's file, not after the stored upload.
    std::string stem;
};

// A batch with every copy planned, in the order of its rows.
struct batch_plan {
    std::filesystem::path source;
    std::filesystem::path output_dir;
    std::vector<job_plan> copies;  // each output is output_dir / (file_prefix + names[i])
    std::vector<std::string> names;  // copy_file_names(...) of the copies, without the prefix
    std::vector<std::size_t> rows;  // the row number of each copy in its list
};

// The folder a batch's copies go to when none is given: "{stem}_copies" beside the source.
inline constexpr std::string_view COPIES_FOLDER_ENDING = "_copies";

// The rows of a reviewed list that are issued but not as a seller may expect, one warning at most
// per row, in the list's order: an empty order (the copy gets the policy's default order, or none)
// and an order an earlier row has too, as copy_file_names compares them (the ledger then holds two
// copies under one order, and the later copy's file name is numbered). Kinds empty_order and
// duplicate_order; messages name the row and the column as the review's do.
std::vector<buyer_list_problem> batch_warnings(const buyer_list_review& review, const job_policy& policy);

// The bytes of a buyer list file: a regular file only (a named pipe or a device is refused before
// it is read, so nothing waits on it). Reads at most MAX_BUYER_LIST_BYTES + 1 bytes, so a longer
// file is never read whole and comes back one byte too long for review_buyer_list, which refuses
// it. Throws processing_failure naming the file.
std::string read_buyer_list_file(const std::filesystem::path& path);

// Plans every copy with plan_job and the policy, and names its output with copy_file_names.
// Throws job_failure as plan_job does (a missing source, a refused language); writes nothing.
batch_plan plan_batch(const batch_request& request, const job_policy& policy);

// What became of one copy: made (info) or failed (error, the engine's message for the user).
struct copy_outcome {
    std::size_t index = 0;  // into batch_plan::copies
    std::optional<process_info> info;
    std::string error;
};

// Called once per copy as it is finished or fails, one call at a time, from the calling thread or
// a thread of the engine's pool; must not throw.
using copy_finished = std::function<void(const copy_outcome&)>;

// Makes every copy of the plan; returns one outcome per copy, in the plan's order. Never throws
// for a copy's failure (nor for a source that cannot be read: every copy then fails with its
// message). `threads` is how many copies are finished at once, the calling thread's among them;
// 0 picks the number from the cores and the memory the copies need.
std::vector<copy_outcome> run_batch(const batch_plan& plan, const copy_finished& on_copy = {}, unsigned threads = 0);

}  // namespace zor::engine
