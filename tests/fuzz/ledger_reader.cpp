// The ledger against any file found where a ledger should be. The input is the file's bytes; it
// is opened for reading and queried every way the front ends do, then opened for issuing and
// given one more copy. What may never happen: a crash or hang, a failure other than
// ledger_failure, a row that breaks the ledger's rules reaching the caller, a refusal to issue
// that changes the file, and a recorded copy that costs a row that could be read before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "file_hash.h"
#include "fuzz_folder.h"
#include "issuance_ledger.h"

namespace {

namespace fs = std::filesystem;
using namespace zor::ledger;

[[noreturn]] void fault(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "ledger_reader: %s %s\n", what, detail.c_str());
    std::abort();
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check_row(const copy_record& r) {
    if (r.id.value == 0 || !is_sha256_hex(r.source_sha256) || !is_sha256_hex(r.output_sha256) || !r.master_info)
        fault("a row breaking the rules was returned", r.id.hex());
}

// Every query of the front ends; the IDs of the rows seen. Throws ledger_failure. Reading does
// not check the whole file, so a damaged index may hide rows from one query and not another:
// the queries need not agree.
std::set<copy_id> read_everything(const fs::path& path) {
    auto ledger = issuance_ledger::open_for_reading(path, {std::chrono::milliseconds(100)});
    std::set<copy_id> ids;
    for (const auto& r : ledger.search("", 100000)) {
        check_row(r);
        ids.insert(r.id);
    }
    ledger.copy_count();
    for (const auto& b : ledger.books())
        for (const auto& r : ledger.copies_of_source(b.source_sha256)) check_row(r);
    if (!ids.empty()) {
        if (const auto first = ledger.find(*ids.begin())) {
            check_row(*first);
            ledger.find_by_output(first->output_sha256);
        }
        ledger.search(ids.begin()->hex().substr(0, 4), 10);
    }
    ledger.search("kim", 10);
    std::ostringstream csv;
    ledger.export_csv(csv);
    return ids;
}

copy_record one_more(issuance_ledger& ledger) {
    copy_record r;
    r.id = ledger.new_copy_id();
    r.source_name = "book.pdf";
    r.source_sha256 = sha256_hex("book");
    r.output_sha256 = sha256_hex(r.id.hex());
    r.buyer = "fuzz";
    r.order = "ORD-1";
    r.issued = "2026-12-18";
    r.settings_json = "{}";
    r.master_info = std::make_shared<const std::string>("master");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder = zor::fuzz::make_fuzz_folder("ledger_reader");
    const fs::path path = folder / "ledger.sqlite3";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    std::optional<std::set<copy_id>> before;
    try {
        before = read_everything(path);
    } catch (const ledger_failure&) {
    }
    if (bytes_of(path) != input) fault("reading changed the file");

    copy_id added{};
    try {
        auto ledger = issuance_ledger::open_for_issuing(path, {std::chrono::milliseconds(100)});
        added = ledger.record(one_more(ledger)).id;
    } catch (const ledger_failure&) {
        if (bytes_of(path) != input) fault("a refused ledger was changed");
        return 0;
    }
    std::set<copy_id> after;
    try {
        after = read_everything(path);
    } catch (const ledger_failure& e) {
        // A row changed against the rules makes a file unreadable but not unwritable; then it
        // stays unreadable.
        if (before) fault("a ledger that could be read cannot be read after a copy was recorded", e.what());
        return 0;
    }
    if (!after.count(added)) fault("the recorded copy is missing");
    if (before) {
        for (const copy_id& id : *before)
            if (!after.count(id)) fault("a row was lost", id.hex());
        if (after.size() != before->size() + 1) fault("rows appeared or vanished");
    }
    return 0;
}
