// Reading a suspect file back (read_trace) from arbitrary bytes: the bytes are the suspect, read
// against the record of a traced master of two pages with the default mark. Reading must either
// fail with processing_failure carrying a message or give readings within their ranges: pages
// matched only to pages the master has, soft symbols in [-1, 1], weights in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzz_folder.h"
#include "traced_master.h"
#include "trace_read.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "trace_reading: %s\n", what);
    std::abort();
}

zor::engine::trace_master master;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-trace");
    master = zor::engine::parse_trace_master(zor::fuzz::TRACED_MASTER);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path suspect = work_dir / "suspect.pdf";
    if (!zor::fuzz::write_input(suspect, data, size)) fail("cannot write the suspect");
    try {
        zor::engine::trace_reading r = zor::engine::read_trace(suspect, master);
        for (const auto& page : r.pages) {
            if (page.master_page < 0 || size_t(page.master_page) >= master.signatures.size()) fail("a page the master lacks");
            if (page.suspect_page < 0 || page.suspect_page >= r.suspect_pages) fail("a page the suspect lacks");
            if (!(page.placement_y >= -1 && page.placement_y <= 1) || !(page.placement_w >= 0 && page.placement_w <= 1))
                fail("a placement symbol out of range");
            for (const auto& t : page.tiles)
                if (!(t.y >= -1 && t.y <= 1) || !(t.w >= 0 && t.w <= 1)) fail("a tile symbol out of range");
        }
    } catch (const zor::engine::processing_failure& e) {
        if (std::string_view(e.what()).empty()) fail("a failure without a message");
    }
    return 0;
}
