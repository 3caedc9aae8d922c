// Settings of a job for the tests and benchmarks that call process_pdf without the job layer:
// what plan_job makes of a request that gives nothing but its issue date, so that a test writes
// down only what it changes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine.h"
#include "job.h"
#include "trace_keys.h"

namespace zor::testing {

// The job layer's defaults, issued on a fixed date so that runs repeat.
inline engine::watermark_settings job_settings(bool add_legal = true) {
    engine::watermark_settings s;
    s.text = std::string(engine::DEFAULT_MARK);
    s.buyer = std::string(engine::DEFAULT_BUYER);
    s.order = std::string(engine::DEFAULT_ORDER);
    s.issued = "2026-01-02";
    s.opacity = engine::DEFAULT_OPACITY;
    s.fontsize = engine::DEFAULT_FONTSIZE;
    s.step = engine::DEFAULT_STEP;
    s.add_legal = add_legal;
    s.legal_lang = std::string(engine::DEFAULT_LEGAL_LANG);
    return s;
}

// job_settings() for a traced copy: the copy's keyed symbols from keyed_symbols(copy_id) and the
// short code `code` in the stamp.
inline engine::watermark_settings traced_settings(uint64_t copy_id, std::string code = "K7QX-M2PA") {
    engine::watermark_settings s = job_settings();
    s.trace = engine::copy_mark{copy_id, keyed_symbols(copy_id), std::move(code), {}};
    return s;
}

}  // namespace zor::testing
