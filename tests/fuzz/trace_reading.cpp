// Reading a suspect file back (read_trace) from arbitrary bytes: the bytes are the suspect, read
// against the record of a traced master of two pages with the default mark. Reading must either
// fail with processing_failure carrying a message or give readings within their ranges: pages
// matched only to pages the master has, soft symbols in [-1, 1], weights in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzz_folder.h"
#include "trace_read.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "trace_reading: %s\n", what);
    std::abort();
}

// The record of the master of the seed corpus's traced copy (corpus/trace_reading/traced-copy.pdf,
// its legal pages dropped): the default mark at the default settings, two pages of text.
constexpr std::string_view MASTER =
    "zor-trace 1\n"
    "grid 26 270.14 318.7652 72\n"
    "glyphs 5a:0 4f:15.886 52:36.114 20:54.886 43:62.114 4c:80.886 41:96.772 53:115.544 "
    "53:132.886 20:150.228 4c:157.456 49:173.342 43:180.57 45:199.342 4e:216.684 53:235.456 45:252.798\n"
    "page "
    "042db306049dade706cf48d707d664b00eada1c310cc3735191325ad21c3471322078d4423faf8b226afc9fd29166fcb"
    "291b3231291da1f42969ec26297837872978f75229ca6c792b936ae5315dcbcd318cd1a436a953e336ac030d3a2a7b90"
    "3a700ecc3ad631ae3b1c5c7e410786094434fe514914e9f2491fac9a55950334\n"
    "page "
    "00310d50042db306049dade70611d5cd067cf3c606cf48d70eada1c310cc3735191325ad22078d442b936ae5315dcbcd"
    "36a953e33908fbb33a2a7b903a700ecc3ad631ae3b1c5c7e3e13ab1d3e5d8723410786d44434fe514914e9f2491fffed"
    "5cc771676c2543f270e978d1738a614e78368ec77be0941c7c6d00d17c786cbb\n";

zor::engine::trace_master master;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-trace");
    master = zor::engine::parse_trace_master(MASTER);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path suspect = work_dir / "suspect.pdf";
    {
        std::ofstream f(suspect, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!f) fail("cannot write the suspect");
    }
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
