#include "jobs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "buyer_list.h"
#include "copy_permissions.h"
#include "identify.h"
#include "issue_copy.h"
#include "job.h"
#include "job_inputs.h"
#include "ledger_routes.h"
#include "platform.h"
#include "preview.h"
#include "refusals.h"
#include "request_rules.h"
#include "source_check.h"
#include "upload_form.h"
#include "user_words.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Longer side of a preview image in pixels; also what keeps a huge page from costing huge memory.
constexpr int PREVIEW_MAX_SIDE = 1200;

unsigned cores() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4096u); }

// The stored output named by a download or preview path segment (already percent-decoded): its
// last path component, which must be a regular file directly in the outputs folder.
std::optional<fs::path> stored_output(const fs::path& outputs, const std::string& segment) {
    if (segment.find('\0') != std::string::npos) return std::nullopt;
    fs::path name = text::path_from_utf8(segment).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    fs::path file = outputs / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// A received form whose fields passed their checks, with the names of the job's files.
struct upload_fields {
    std::string safe;      // safe_name of the client's file name
    std::string out_name;  // "{stem}_ZOR_watermarked.pdf"
    std::optional<double> opacity, step;
    bool no_legal = false;
};

// The job's two files in the data folder.
struct stored_files {
    fs::path upload;  // "{job}_{safe}" in the uploads folder
    fs::path output;  // "{job}_{out_name}" in the outputs folder
};

// Reads the form into `form` and checks it, in the order the page's messages are promised: the
// body's size, the fields' types, the file name, the file's size. Answers a refusal itself and
// returns nullopt.
std::optional<upload_fields> receive(httplib::Response& res, const httplib::ContentReader& reader, upload_form& form) {
    bool received = reader([&](const httplib::MultipartFormData& h) { return form.on_header(h); },
                           [&](const char* data, std::size_t len) { return form.on_data(data, len); });
    if (form.buyers_too_large) {
        answer_detail(res, 400, MSG_LIST_TOO_LARGE);
        close_after(res);
        return std::nullopt;
    }
    // A body cut off at the framework's cap after the file passed the limit is the same refusal.
    if (form.too_large || res.status == 413 || (!received && form.file_bytes > MAX_UPLOAD_BYTES)) {
        answer_detail(res, 400, MSG_TOO_LARGE);
        close_after(res);
        return std::nullopt;
    }
    if (!received) {
        answer_detail(res, 400, "Bad Request");
        close_after(res);
        return std::nullopt;
    }

    upload_fields fields;
    std::vector<std::string> invalid;
    if (!form.has_file) invalid.push_back("file");
    // An empty number field is a missing one; the job puts its default in its place.
    for (auto [name, value] : {std::pair{"opacity", &fields.opacity}, std::pair{"step", &fields.step}}) {
        if (form.field(name).empty()) continue;
        *value = parse_number(form.field(name));
        if (!*value) invalid.push_back(name);
    }
    if (!invalid.empty()) {
        answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, fmt::join(invalid, ", ")));
        return std::nullopt;
    }

    if (!accepted_upload_name(form.client_filename)) {
        answer_detail(res, 400, MSG_PDF_ONLY);
        return std::nullopt;
    }
    fields.safe = safe_name(form.client_filename);
    fields.out_name = output_name(fields.safe);
    fields.no_legal = legal_switch_on(form.field("no_legal"));

    if (form.file_bytes < MIN_UPLOAD_BYTES || form.file_bytes > MAX_UPLOAD_BYTES) {
        answer_detail(res, 400, form.file_bytes < MIN_UPLOAD_BYTES ? MSG_TOO_SMALL : MSG_TOO_LARGE);
        return std::nullopt;
    }
    return fields;
}

// Gives the received part its stored name. Answers 500 itself and returns nullopt when it cannot.
std::optional<stored_files> store(httplib::Response& res, upload_form& form, const service_paths& paths,
                                  const std::string& job, const upload_fields& fields) {
    if (!form.write_failed) {
        form.part.close();  // the last buffered bytes reach the disk here, or fail to
        if (form.part.fail()) form.storing_failed();
    }
    if (form.write_failed) {
        answer_detail(res, 500, fmt::format(MSG_CANNOT_STORE, paths.uploads.string(), form.write_error));
        return std::nullopt;
    }
    stored_files files{paths.uploads / (job + "_" + fields.safe), paths.outputs / (job + "_" + fields.out_name)};
    std::error_code ec;
    fs::rename(form.part_path, files.upload, ec);
    if (ec) {
        answer_detail(res, 500, fmt::format(MSG_CANNOT_STORE, paths.uploads.string(), ec.message()));
        return std::nullopt;
    }
    return files;
}

// The job the form asks for, on the stored files, as the web page's policy has it.
engine::job_request job_request_of(const upload_form& form, const upload_fields& fields, const stored_files& files) {
    engine::job_request request;
    request.source = text::utf8_of(files.upload);
    request.output = text::utf8_of(files.output);
    request.text = form.field("text");
    request.buyer = form.field("buyer");
    request.order = form.field("order");
    request.opacity = fields.opacity;
    request.step = fields.step;
    request.add_legal = !fields.no_legal;
    request.legal_lang = form.field("legal_lang");
    request.no_print = legal_switch_on(form.field("no_print"));
    request.no_copy = legal_switch_on(form.field("no_copy"));
    return request;
}

// The client's file name as the user knows it: its last path component.
std::string client_name(const upload_form& form, const upload_fields& fields) {
    const std::string name = text::utf8_of(text::path_from_utf8(form.client_filename).filename());
    return text::is_valid(name) && name.find('\0') == std::string::npos ? name : fields.safe;
}

// Every problem of a buyer list, so that the page can mark each bad row.
json problems_of(const std::vector<engine::buyer_list_problem>& list) {
    json problems = json::array();
    for (const auto& p : list) problems.push_back({{"row", p.row}, {"column", p.column}, {"message", p.message}});
    return problems;
}

// A source that is a copy the ledger issued, refused: 422 with the refusal, and the stored upload
// removed, since nothing will be made of it.
void refuse_issued_copy(httplib::Response& res, const issuing::issued_copy_source& e, const fs::path& upload) {
    std::error_code ignored;
    fs::remove(upload, ignored);
    answer_detail(res, 422, e.what());
}

// An answer gets "warning" only when its source looks like a copy this studio made already.
void add_warning(json& answer, bool studio_copy) {
    if (studio_copy) answer["warning"] = issuing::STUDIO_COPY_WARNING;
}

void answer(httplib::Response& res, const engine::job_result& job, const std::string& job_id,
            const upload_fields& fields, const upload_form& form, const std::string& copy_id, bool studio_copy) {
    json result;
    result["ok"] = true;
    result["pages"] = job.info.pages;
    result["legal_pages"] = job.info.legal_pages_1based;
    result["download"] = "/api/download/" + job_id + "_" + fields.out_name;
    result["filename"] = fields.out_name;
    // The mark as received, before trimming; the default when the field was missing or empty.
    result["mark"] = form.field("text").empty() ? std::string(engine::DEFAULT_MARK) : form.field("text");
    result["copy_id"] = copy_id;
    result["save_as"] = save_as_name(fields.safe, form.field("order"));
    json restrictions = json::array();
    for (std::string_view r : engine::restrictions_of(job.info.permissions)) restrictions.push_back(r);
    result["restrictions"] = std::move(restrictions);
    add_warning(result, studio_copy);
    res.set_content(dump(result), "application/json");
}

}  // namespace

struct job_runner::slot {
    std::counting_semaphore<4096>& s;
    explicit slot(std::counting_semaphore<4096>& sem) : s(sem) { s.acquire(); }
    ~slot() {
        s.release();
        // A finished job's memory goes back to the system, not only to this thread's heap.
        platform::release_free_memory();
    }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
};

job_runner::job_runner(const service_paths& paths)
    : paths_(paths),
      job_slots_(static_cast<std::ptrdiff_t>(cores())),
      slot_count_(cores()),
      batches_(paths.uploads, paths.outputs, job_slots_) {}

namespace {

// The upload part of a request, received and stored under the upload rules into `form`, whose
// part file the caller's guard removes. Answers a refusal itself and returns nullopt.
std::optional<std::pair<upload_fields, stored_files>> receive_upload(const httplib::Request& req, httplib::Response& res,
                                                                     const httplib::ContentReader& reader,
                                                                     upload_form& form, const service_paths& paths,
                                                                     const std::string& job) {
    if (refused_for_length(req, res)) return std::nullopt;
    if (!req.is_multipart_form_data()) {
        answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "file"));
        close_after(res);
        return std::nullopt;
    }
    // A folder removed while the studio runs is made again; its failure shows when the part is opened.
    std::error_code ec;
    fs::create_directories(paths.uploads, ec);
    form.part_path = paths.uploads / upload_part_name(job);
    const auto fields = receive(res, reader, form);
    if (!fields) return std::nullopt;
    const auto files = store(res, form, paths, job, *fields);
    if (!files) return std::nullopt;
    return std::pair{*fields, *files};
}

}  // namespace

void job_runner::watermark(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const std::string job = new_job_id();
    upload_form form;
    part_file_guard cleanup{form};
    const auto upload = receive_upload(req, res, reader, form, paths_, job);
    if (!upload) return;
    const auto& [fields, files] = *upload;
    issuing::issued_copy result;
    try {
        slot s(job_slots_);
        // Every copy the page hands out is traced and has its row first; the row keeps the stored
        // name, so that the ledger's view can offer the file again.
        result = issuing::issue_copy(job_request_of(form, fields, files), engine::WEB_POLICY, ledger_path(paths_),
                                     {fields.safe, job + "_" + fields.out_name});
    } catch (const engine::processing_failure& e) {
        return answer_detail(res, 500, fmt::format(MSG_PROCESSING_FAILED, in_user_terms(e.what(), paths_.uploads, paths_.outputs,
                                                                                        files.upload, client_name(form, fields))));
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, 500, fmt::format(MSG_PROCESSING_FAILED, e.what()));
    } catch (const issuing::issued_copy_source& e) {
        return refuse_issued_copy(res, e, files.upload);
    }
    answer(res, result.job, job, fields, form, result.record->id.hex(), result.studio_copy_source);
}

void job_runner::identify(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const std::string job = new_job_id();
    upload_form form;
    part_file_guard cleanup{form};
    const auto upload = receive_upload(req, res, reader, form, paths_, job);
    if (!upload) return;
    // The suspect is evidence the user keeps; the studio's copy of it goes when the answer is made.
    struct removed_after {
        fs::path path;
        ~removed_after() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } suspect{upload->second.upload};
    nlohmann::ordered_json answer;
    try {
        slot s(job_slots_);
        answer = issuing::identification_object(issuing::identify(ledger_path(paths_), suspect.path));
    } catch (const engine::processing_failure& e) {
        return answer_detail(res, 422, fmt::format(MSG_SUSPECT_UNREADABLE,
                                                   in_user_terms(e.what(), paths_.uploads, paths_.outputs, suspect.path,
                                                                 client_name(form, upload->first))));
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, e.kind() == ledger::failure_kind::missing ? 404 : 500, e.what());
    }
    res.set_content(dump(answer), "application/json");
}

void job_runner::download(const std::string& segment, const std::string& as, httplib::Response& res) const {
    auto file = stored_output(paths_.outputs, segment);
    if (!file) return answer_detail(res, 404, MSG_NOT_FOUND_FILE);
    send_file(res, *file, "application/pdf", offered_name(as, text::utf8_of(file->filename())));
}

void job_runner::batch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    if (refused_for_length(req, res)) return;
    if (!req.is_multipart_form_data()) {
        answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "file, buyers"));
        close_after(res);
        return;
    }
    const std::string id = new_job_id();
    upload_form form;
    std::error_code ec;
    fs::create_directories(paths_.uploads, ec);
    form.part_path = paths_.uploads / upload_part_name(id);
    part_file_guard cleanup{form};

    const auto fields = receive(res, reader, form);
    if (!fields) return;
    if (!form.has_buyers) return answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "buyers"));
    engine::buyer_list_review review = engine::review_buyer_list(form.buyers);
    if (!review.problems.empty()) {
        json refusal = {{"detail", review.problems.front().message}, {"problems", problems_of(review.problems)}};
        res.status = 400;
        res.set_content(dump(refusal), "application/json");
        return;
    }
    const auto files = store(res, form, paths_, id, *fields);
    if (!files) return;

    engine::batch_request request;
    request.common = job_request_of(form, *fields, *files);
    request.common.output.reset();
    request.common.buyer.reset();
    request.common.order.reset();
    request.output_dir = text::utf8_of(paths_.outputs);
    request.rows = std::move(review.rows);
    request.file_prefix = id + "_";
    const std::string stem(engine::stem_of(fields->safe));
    request.stem = stem;
    bool studio_copy = false;
    try {
        // A copy the ledger issued is refused now, before the batch starts.
        issuing::batch_issue prepared = issuing::prepare_batch(request, engine::WEB_POLICY, ledger_path(paths_), fields->safe);
        studio_copy = prepared.studio_copy_source();
        batches_.start(id, std::move(prepared), {fields->safe, stem});
    } catch (const engine::processing_failure& e) {
        return answer_detail(res, 500, fmt::format(MSG_PROCESSING_FAILED, in_user_terms(e.what(), paths_.uploads, paths_.outputs,
                                                                                        files->upload, client_name(form, *fields))));
    } catch (const issuing::issued_copy_source& e) {
        return refuse_issued_copy(res, e, files->upload);
    }
    res.status = 202;
    json started{{"batch", id}};
    add_warning(started, studio_copy);
    res.set_content(dump(started), "application/json");
}

void job_runner::batch_review(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) const {
    const auto length = declared_length(req);
    std::string list;
    bool too_large = length && *length > MAX_BUYER_LIST_UPLOAD_BYTES;
    if (!too_large) {
        reader([&](const char* data, std::size_t len) {
            too_large = list.size() + len > MAX_BUYER_LIST_UPLOAD_BYTES;
            if (!too_large) list.append(data, len);
            return !too_large;
        });
    }
    if (too_large) {
        answer_detail(res, 400, MSG_LIST_TOO_LARGE);
        close_after(res);
        return;
    }
    const engine::buyer_list_review review = engine::review_buyer_list(list);
    json rows = json::array();
    const auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    for (const auto& r : review.rows)
        rows.push_back({{"row", r.row}, {"buyer", r.buyer}, {"order", r.order}, {"issued", optional(r.issued)},
                        {"legal_lang", optional(r.legal_lang)}, {"text", optional(r.text)}});
    json columns = json::array();
    for (const auto& c : review.columns)
        columns.push_back({{"column", c.column}, {"heading", c.heading}, {"field", c.field.empty() ? json(nullptr) : json(c.field)}});
    json answer = {{"rows", std::move(rows)},
                   {"problems", problems_of(review.problems)},
                   {"warnings", problems_of(engine::batch_warnings(review, engine::WEB_POLICY))},
                   {"columns", std::move(columns)},
                   {"encoding", review.encoding.empty() ? json(nullptr) : json(review.encoding)},
                   {"delimiter", review.delimiter == '\t' ? "tab" : "comma"}};
    res.set_content(dump(answer), "application/json");
}

void job_runner::batch_progress(const std::string& id, httplib::Response& res) const {
    const auto progress = batches_.progress(id);
    if (!progress) return answer_detail(res, 404, MSG_NO_BATCH);
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(*progress), "application/json");
}

void job_runner::batch_zip(const std::string& id, httplib::Response& res) const {
    using state = batch_board::archive::state;
    batch_board::archive a = batches_.archive_of(id);
    switch (a.what) {
        case state::unknown: return answer_detail(res, 404, MSG_NO_BATCH);
        case state::running: return answer_detail(res, 409, MSG_BATCH_RUNNING);
        case state::empty: return answer_detail(res, 404, MSG_NO_COPIES);
        case state::ready: break;
    }
    // The archive is made from the copies while it is sent. Its first piece (the first copy
    // opened) is made before the answer begins, so that a copy that cannot be read is still a
    // refusal; a failure later can only end the download short.
    auto stream = std::make_shared<archive_stream>(std::move(a.members));
    auto first = std::make_shared<std::string>();
    try {
        stream->next([&](std::string_view piece) {
            *first = piece;
            return true;
        });
    } catch (const archive_error& e) {
        return answer_detail(res, 500, fmt::format(MSG_ARCHIVE_FAILED, e.what()));
    }
    res.set_header("Content-Disposition", attachment_named(a.name));
    res.set_chunked_content_provider("application/zip", [stream, first](std::size_t, httplib::DataSink& sink) {
        if (!first->empty()) {
            const std::string piece = std::move(*first);
            first->clear();
            if (!sink.write(piece.data(), piece.size())) return false;
        }
        if (stream->done()) {
            sink.done();
            return true;
        }
        try {
            return stream->next([&](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
        } catch (const archive_error&) {
            return false;  // the answer has begun: ending it short tells the browser the download failed
        }
    });
}

void job_runner::batches(httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(json{{"batches", batches_.list()}}), "application/json");
}

void send_file(httplib::Response& res, const fs::path& file, const char* content_type,
               const std::optional<std::string>& offered) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) return answer_detail(res, 404, MSG_NOT_FOUND_FILE);
    res.set_header("Content-Disposition",
                   offered ? attachment_named(*offered) : attachment_disposition(file.filename().string()));
    res.set_content_provider(
        static_cast<std::size_t>(size), content_type,
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            in->seekg(static_cast<std::streamoff>(offset));
            std::size_t n = std::min(length, sizeof buf);
            in->read(buf, static_cast<std::streamsize>(n));
            if (in->gcount() <= 0) return false;
            return sink.write(buf, static_cast<std::size_t>(in->gcount()));
        });
}

void job_runner::preview(const std::string& segment, const std::string& digits, httplib::Response& res) {
    auto file = stored_output(paths_.outputs, segment);
    if (!file) return answer_detail(res, 404, MSG_NOT_FOUND_FILE);
    int page = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
    if (ec != std::errc() || page < 1) return answer_detail(res, 404, MSG_NO_SUCH_PAGE);
    std::optional<std::string> png;
    try {
        slot s(job_slots_);
        png = engine::render_page_png(*file, page, PREVIEW_MAX_SIDE);
    } catch (const engine::processing_failure& e) {
        return answer_detail(res, 500, fmt::format(MSG_PREVIEW_FAILED, in_user_terms(e.what(), paths_.uploads, paths_.outputs)));
    }
    if (!png) return answer_detail(res, 404, MSG_NO_SUCH_PAGE);
    res.set_header("Cache-Control", "no-store");
    res.set_content(*png, "image/png");
}

}  // namespace zor::web
