// Running jobs for the browser page: the upload that runs one watermark job, the download of its
// output and PNG previews of its pages.
//
// Watermark jobs and previews run at most one per core at a time; each job has its own MuPDF
// context, so a long job holds up neither the page, downloads nor readiness probes.
#pragma once

#include <optional>
#include <semaphore>
#include <string>

#include <httplib.h>

#include "app.h"
#include "batches.h"

namespace zor::web {

class job_runner {
public:
    explicit job_runner(const service_paths& paths);

    // How many jobs may run at once.
    unsigned slot_count() const { return slot_count_; }

    // POST /api/watermark: receives the form, stores the upload, runs the job, answers.
    void watermark(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    // POST /api/identify: receives a suspect file under the same rules as an upload, names the
    // copy it came from with the data folder's ledger, answers issuing::identification_object.
    // The suspect is not kept.
    void identify(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    // GET /api/download/{name}?as=NAME: the stored output as an attachment (named `as` when that is
    // an acceptable name, see offered_name), 404 when there is none.
    void download(const std::string& segment, const std::string& as, httplib::Response& res) const;
    // GET /api/preview/{name}/{page}: page (1-based) of a stored output as a PNG.
    void preview(const std::string& segment, const std::string& page_digits, httplib::Response& res);
    // POST /api/batch: receives the form and its buyer list, refuses a list that cannot be used,
    // stores the upload and starts the batch in the background; 202 {"batch": id}.
    void batch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    // POST /api/batch/review: a buyer list as the body, answered with the rows it gives and the
    // problems of the rows it cannot use, so that the page shows the list as the batch will read it.
    void batch_review(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) const;
    // GET /api/batch/{id}: its progress.
    void batch_progress(const std::string& id, httplib::Response& res) const;
    // GET /api/batch/{id}/zip: the ZIP of every copy made, once the batch has ended, made while it
    // is sent.
    void batch_zip(const std::string& id, httplib::Response& res) const;
    // GET /api/batches: every batch of this studio, newest first.
    void batches(httplib::Response& res) const;
    // The batches, for what must know which files are in use.
    const batch_board& board() const { return batches_; }

private:
    struct slot;

    const service_paths& paths_;
    std::counting_semaphore<4096> job_slots_;
    unsigned slot_count_;
    batch_board batches_;  // after the slots it takes: joined before they go
};

// Sends a stored file ("{job}_{name}") as an attachment named `name` (or `offered`), read in pieces
// while it is sent; 404 when it cannot be opened.
void send_file(httplib::Response& res, const std::filesystem::path& file, const char* content_type,
               const std::optional<std::string>& offered = std::nullopt);

}  // namespace zor::web
