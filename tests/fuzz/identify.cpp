// identify from arbitrary bytes: the bytes are the suspect, named against a ledger holding three
// copies of the book of a small traced master (tests/fuzz/traced_master.h). identify must either
// fail with processing_failure carrying a message, or answer within its rules: a copy named only
// when its score clears the bound or the file is that copy byte for byte, evidence within the
// suspect's pages. The ledger is never at fault here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzz_folder.h"
#include "identify.h"
#include "issuance_ledger.h"
#include "traced_master.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir;
std::optional<zor::ledger::issuance_ledger> ledger;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "identify: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = zor::fuzz::make_fuzz_folder("zor-fuzz-identify");
    const fs::path path = work_dir / "ledger.sqlite3";
    {
        auto issuing = zor::ledger::issuance_ledger::open_for_issuing(path);
        const auto master = std::make_shared<const std::string>(zor::fuzz::TRACED_MASTER);
        for (int k = 0; k < 3; ++k) {
            zor::ledger::copy_record r;
            r.id = issuing.new_copy_id();
            r.source_name = "book.pdf";
            r.source_sha256 = std::string(64, 'a');
            r.output_sha256 = std::string(64, char('b' + k));
            r.buyer = "buyer " + std::to_string(k);
            r.settings_json = R"({"content_pages":2,"add_legal":true})";
            r.master_info = master;
            issuing.record(r);
        }
    }
    ledger = zor::ledger::issuance_ledger::open_for_reading(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path suspect = work_dir / "suspect.pdf";
    if (!zor::fuzz::write_input(suspect, data, size)) fail("cannot write the suspect");
    try {
        const zor::issuing::identification r = zor::issuing::identify(*ledger, suspect);
        for (const auto& c : r.copies) {
            if (!c.layers.exact_file && !c.verdict.claimed) fail("a copy named below the bound");
            if (c.verdict.claimed && !(c.verdict.false_match_bound <= 1e-9)) fail("a claim above the bound");
        }
        const auto& e = r.evidence;
        if (e.pages_matched < 0 || e.pages_matched > e.suspect_pages) fail("more pages matched than the suspect has");
        if (zor::issuing::identification_json(r).empty()) fail("no answer text");
    } catch (const zor::engine::processing_failure& e) {
        if (std::string_view(e.what()).empty()) fail("a failure without a message");
    } catch (const zor::ledger::ledger_failure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("the ledger failed");
    }
    return 0;
}
