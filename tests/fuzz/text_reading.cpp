// The text layer's readers from arbitrary bytes. Bytes that begin "text " are one page's line of
// the master's record: parse_text_layout either refuses them or gives a layout that its own
// serialisation gives back. Other bytes are a suspect, read against the record of a traced master
// of two pages with its lines: reading must either fail with processing_failure carrying a
// message or give text symbols within their ranges: layers 5 and 6, units the master page has,
// soft symbols in [-1, 1], weights in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzz_folder.h"
#include "text_master.h"
#include "trace/text_layer.h"
#include "trace_read.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text_reading: %s\n", what);
    std::abort();
}

zor::engine::trace_master master;

void layout_line(std::string_view line) {
    const auto layout = zor::engine::parse_text_layout(line);
    if (!layout) return;
    const auto again = zor::engine::parse_text_layout(zor::engine::serialise_text_layout(*layout));
    if (!again || again->units.size() != layout->units.size()) fail("a layout its own line does not give back");
    for (size_t k = 0; k < layout->units.size(); ++k)
        if (again->units[k].shifted != layout->units[k].shifted || again->units[k].hash != layout->units[k].hash ||
            again->units[k].glyphs != layout->units[k].glyphs)
            fail("a unit its own line does not give back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-text");
    master = zor::engine::parse_trace_master(zor::fuzz::TEXT_MASTER);
    if (master.text.size() != master.signatures.size()) fail("the master has no lines");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("text ")) {
        layout_line(bytes);
        return 0;
    }
    const fs::path suspect = work_dir / "suspect.pdf";
    if (!zor::fuzz::write_input(suspect, data, size)) fail("cannot write the suspect");
    try {
        zor::engine::trace_reading r = zor::engine::read_trace(suspect, master);
        for (const auto& page : r.pages) {
            if (page.master_page < 0 || size_t(page.master_page) >= master.text.size()) fail("a page the master lacks");
            for (const auto& t : page.text) {
                if (t.layer != zor::engine::TRACE_LAYER_TEXT_ACROSS && t.layer != zor::engine::TRACE_LAYER_TEXT_ALONG)
                    fail("a text symbol of another layer");
                if (t.unit < 0 || size_t(t.unit) >= master.text[size_t(page.master_page)].units.size())
                    fail("a line the master page lacks");
                if (!(t.y >= -1 && t.y <= 1) || !(t.w >= 0 && t.w <= 1)) fail("a text symbol out of range");
            }
        }
    } catch (const zor::engine::processing_failure& e) {
        if (std::string_view(e.what()).empty()) fail("a failure without a message");
    }
    return 0;
}
