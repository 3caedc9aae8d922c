// Fills a ledger to a size: COUNT more copies of the book of an issued copy, each with a fresh
// random copy ID and that copy's master record, as if they had been issued to other buyers (their
// files are never made: for identify they are the innocent copies a suspect is scored against).
//   ledger-fill LEDGER COPY_ID COUNT
#include <cstdio>
#include <string>

#include "issuance_ledger.h"

using namespace zor::ledger;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ledger-fill LEDGER COPY_ID COUNT\n");
        return 2;
    }
    try {
        auto ledger = issuance_ledger::open_for_issuing(argv[1]);
        const auto id = copy_id::from_hex(argv[2]);
        const auto model = id ? ledger.find(*id) : std::nullopt;
        if (!model) {
            std::fprintf(stderr, "no copy %s in %s\n", argv[2], argv[1]);
            return 1;
        }
        const int count = std::stoi(argv[3]);
        for (int k = 0; k < count; ++k) {
            copy_record r = *model;
            r.id = ledger.new_copy_id();
            r.buyer = "buyer " + std::to_string(k);
            r.order = "FILL-" + std::to_string(k);
            r.output_sha256 = std::string(64, '0');
            ledger.record(r);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
