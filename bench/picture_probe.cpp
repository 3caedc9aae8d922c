// The reader of rasterised suspects alone, for bench/raster: every page of SUSPECT read by its
// pixels against the lines of MASTER (from its structured text, as a master's record has them),
// one page at a time as identify reads them.
//   picture-probe MASTER SUSPECT
// Prints a line a suspect page (page, master page matched or -, the match's score, lines moved
// up and down as read, seconds), then the totals: pages read, matched, seconds, and the process's
// peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "master_lines.h"
#include "mupdf/mupdf_boundary.h"
#include "open_in_memory.h"
#include "reading/open_source.h"
#include "test_support.h"
#include "trace/picture_page.h"

namespace {

using namespace zor::engine;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture-probe MASTER SUSPECT\n");
        return 2;
    }
    try {
        mupdf_context ctx;
        auto master = open_in_memory(ctx, zor::testing::read_file(argv[1]));
        const layout_index layout(zor::testing::recorded_lines(ctx, &master.get()->super));
        // The suspect is read where it lies, as identify opens it: a 500-page scan is not loaded.
        source_document suspect = open_source(ctx, argv[2]);
        int pages = 0;
        guarded(ctx, [&] { pages = pdf_count_pages(ctx, suspect.doc.get()); });
        const auto start = clock_type::now();
        int matched = 0;
        for (int p = 0; p < pages; ++p) {
            const auto page_start = clock_type::now();
            const auto picture = picture_page::read(ctx, &suspect.doc.get()->super, p);
            const auto reading = picture ? picture->against(layout, 0.24) : std::nullopt;
            int up = 0, down = 0;
            if (reading) {
                ++matched;
                for (const line_shift& s : reading->shifts) (s.shift > 0 ? up : down)++;
            }
            fmt::print("{} {} {:.3f} {} {} {:.3f}\n", p + 1, reading ? std::to_string(reading->master_page + 1) : "-",
                       reading ? reading->match : 0.0, up, down, seconds_since(page_start));
            std::fflush(stdout);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        fmt::print("pages {} matched {} seconds {:.1f} peak_rss_mb {:.0f}\n", pages, matched, seconds_since(start),
                   double(usage.ru_maxrss) / 1024);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
