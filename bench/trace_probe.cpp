// The engine's side of traced copies, driven from the command line for bench/trace-marks:
//   trace-probe issue SRC DST KEY [CODE]     a traced copy of SRC with the keyed symbols of KEY
//                                            (hex); its master record beside it as DST.master
//   trace-probe read SUSPECT MASTER KEY N    the suspect's score for KEY and for N decoy keys
// Keys stand in for the ledger's secret and copy ID (tests/support/trace_keys.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "job_settings.h"
#include "test_support.h"
#include "trace_keys.h"
#include "trace_read.h"

namespace {

using namespace zor;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int issue(const std::string& src, const std::string& dst, uint64_t key, const std::string& code) {
    const engine::watermark_settings s = testing::traced_settings(key, code);
    auto start = clock_type::now();
    engine::process_info info = engine::process_pdf(src, dst, s);
    fmt::print("issued {} pages in {:.3f} s\n", info.pages, seconds_since(start));
    testing::write_file(dst + ".master", *info.trace_master);
    return 0;
}

int read(const std::string& suspect, const std::string& master_file, uint64_t key, int decoys) {
    auto start = clock_type::now();
    engine::trace_master master = engine::parse_trace_master(testing::read_file(master_file));
    engine::trace_reading r = engine::read_trace(suspect, master);
    double read_s = seconds_since(start);
    start = clock_type::now();
    const auto terms = engine::trace_terms(r, testing::keyed_symbols(key));
    double z = testing::z_score(terms);
    // How cleanly the symbols come back: the mean of y*x over the copy's own symbols (1: every
    // shift read at its full size and right sign).
    double agree = 0;
    for (const auto& t : terms) agree += t.y * t.x / double(terms.size());
    double best = -1e9, sum = 0, sum2 = 0;
    for (int k = 1; k <= decoys; ++k) {
        double d = testing::z_score(engine::trace_terms(r, testing::keyed_symbols(key ^ (uint64_t(k) * 0x9E3779B97F4A7C15ull))));
        best = std::max(best, d);
        sum += d;
        sum2 += d * d;
    }
    double score_s = seconds_since(start);
    size_t tiles = 0;
    for (const auto& p : r.pages) tiles += p.tiles.size();
    const bool id_ok = bool(engine::copy_id_of_document_id(r.document_id, testing::keyed_symbols(key)));
    const double mean = decoys ? sum / decoys : 0, sd = decoys ? std::sqrt(sum2 / decoys - mean * mean) : 0;
    fmt::print("pages {}/{} tiles {} agree {:.3f} z {:.2f} decoys {} max {:.2f} mean {:.2f} sd {:.2f} id {} info {} xmp {} code {} "
               "read {:.3f} s score {:.3f} s\n",
               r.pages.size(), r.suspect_pages, tiles, agree, z, decoys, best, mean, sd, id_ok ? "yes" : "no",
               r.info_copy.empty() ? "-" : r.info_copy, r.xmp_copy.empty() ? "-" : r.xmp_copy, r.codes.empty() ? "-" : r.codes.front(), read_s, score_s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() >= 4 && a[0] == "issue") return issue(a[1], a[2], std::stoull(a[3], nullptr, 16), a.size() > 4 ? a[4] : "");
        if (a.size() == 5 && a[0] == "read") return read(a[1], a[2], std::stoull(a[3], nullptr, 16), std::stoi(a[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: trace-probe issue SRC DST KEY [CODE] | read SUSPECT MASTER KEY DECOYS\n");
    return 2;
}
