// Every copy's score for a suspect, for bench/raster: the suspect read once against each master
// record of each book in LEDGER (as identify reads it), then every copy of the books it shows
// scored against its own master's reading. The copies that did not make the suspect are the
// decoys whose highest score the bound must stay clear of.
//   ledger-scores LEDGER SUSPECT
// Prints one line a copy: its ID and score (z), highest first.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "identify.h"
#include "issuance_ledger.h"
#include "keyed_symbols.h"
#include "trace_read.h"

using namespace zor;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ledger-scores LEDGER SUSPECT\n");
        return 2;
    }
    try {
        auto ledger = ledger::issuance_ledger::open_for_reading(std::filesystem::path(argv[1]));
        const ledger::symbol_key key(ledger.secret());
        std::vector<std::pair<const ledger::book*, std::string>> records;
        const std::vector<ledger::book> books = ledger.books();
        std::vector<engine::trace_master> masters;
        for (const ledger::book& b : books)
            for (const auto& record : b.masters)
                if (record && !record->empty()) {
                    records.push_back({&b, *record});
                    masters.push_back(engine::parse_trace_master(*record));
                }
        const engine::suspect_reading file = engine::read_suspect(argv[2], masters);
        std::vector<std::pair<double, std::string>> scores;
        for (size_t k = 0; k < records.size(); ++k) {
            if (file.readings[k].pages.empty()) continue;
            for (const ledger::copy_record& copy : ledger.copies_of_source(records[k].first->source_sha256)) {
                if (!copy.master_info || *copy.master_info != records[k].second) continue;
                const auto v = issuing::score_copy(file.readings[k], ledger::symbol_function(key, copy.id), 1, 1);
                scores.push_back({v.z, copy.id.hex()});
            }
        }
        std::sort(scores.rbegin(), scores.rend());
        for (const auto& [z, id] : scores) fmt::print("{} {:.2f}\n", id, z);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
