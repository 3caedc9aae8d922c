#include "identify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "issue_copy.h"
#include "keyed_symbols.h"
#include "test_support.h"
#include "trace_read.h"

namespace zor::issuing {
namespace {

namespace fs = std::filesystem;
using zor::testing::temp_dir;

// The suspect made of master pages [first, first + count) of a copy read whole: what a leaker's
// extract of those pages reads as, since each page is measured on its own.
engine::trace_reading window(const engine::trace_reading& whole, int first, int count) {
    engine::trace_reading w = whole;
    w.pages.clear();
    for (const engine::trace_page& p : whole.pages)
        if (p.master_page >= first && p.master_page < first + count) w.pages.push_back(p);
    return w;
}

// More pages never take a claim away: for three copies of a 20-page book, every window of 2 to 15
// consecutive pages that names its copy is named again inside every longer window holding it, and
// no window names another copy. Each copy is read once and its windows scored from that reading,
// with the claim rule identify applies (three candidates, one master).
TEST(Identify, MorePagesOfACopyNeverTakeItsClaimAway) {
    temp_dir dir;
    constexpr int PAGES = 20, SHORTEST = 2, LONGEST = 15;
    zor::testing::write_file(dir / "book.pdf", zor::testing::make_text_book(PAGES));
    auto ledger = ledger::issuance_ledger::open_for_issuing(dir / "ledger.sqlite3");
    std::vector<issued_copy> copies;
    for (int k = 0; k < 3; ++k) {
        engine::job_request r;
        r.source = (dir / "book.pdf").string();
        r.output = (dir / fmt::format("c{}.pdf", k)).string();
        r.buyer = fmt::format("buyer {}", k);
        copies.push_back(issue_traced_copy(ledger, r, engine::CLI_POLICY));
    }
    const ledger::symbol_key key(ledger.secret());
    for (const issued_copy& copy : copies) {
        SCOPED_TRACE(copy.record->buyer);
        const engine::trace_reading whole =
            engine::read_trace(copy.job.plan.output, engine::parse_trace_master(*copy.record->master_info));
        ASSERT_EQ(whole.pages.size(), std::size_t(PAGES));
        std::map<std::pair<int, int>, bool> named;  // (first page, count) -> claimed
        for (int count = SHORTEST; count <= LONGEST; ++count)
            for (int first = 0; first + count <= PAGES; ++first) {
                const engine::trace_reading w = window(whole, first, count);
                named[{first, count}] = score_copy(w, ledger::symbol_function(key, copy.record->id), copies.size(), 1).claimed;
                for (const issued_copy& other : copies) {
                    if (other.record->id == copy.record->id) continue;
                    EXPECT_FALSE(score_copy(w, ledger::symbol_function(key, other.record->id), copies.size(), 1).claimed)
                        << "pages " << first << " to " << first + count - 1 << " named " << other.record->buyer;
                }
            }
        for (const auto& [w, claimed] : named) {
            if (w.second == LONGEST) {
                EXPECT_TRUE(claimed) << "pages " << w.first << " to " << w.first + LONGEST - 1;
            }
            if (!claimed) continue;
            for (const auto& [longer, also] : named) {
                if (longer.first > w.first || longer.first + longer.second < w.first + w.second) continue;
                EXPECT_TRUE(also) << "pages " << w.first << " to " << w.first + w.second - 1 << " are named, pages "
                                  << longer.first << " to " << longer.first + longer.second - 1 << " are not";
            }
        }
    }
}

}  // namespace
}  // namespace zor::issuing
