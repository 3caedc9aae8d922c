// identify after a forger holding two or three copies of one book compared them and rewrote every
// number of the pages' content where they differ: the copies' mean, the odd one out of three, one
// copy's or the other's line by line, or the first copy's moved as far again away from the
// second's. Lines whose places the copies share are left alone. Whatever is made of them, no copy
// the forger did not hold is named; where the result still leans towards the copies held, one of
// them is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "issued_books.h"
#include "test_support.h"

namespace {

using zor::testing::issued_books;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;

const std::string MERGE = std::string(ZOR_SOURCE_DIR) + "/tests/attacks/merge_copies.py";
const std::string MOVE_TILES = std::string(ZOR_SOURCE_DIR) + "/tests/attacks/move_tiles.py";

TEST(Forger, CopiesComparedAndRewrittenNameOnlyCopiesHeld) {
    // Four copies, so that one copy is never held.
    const issued_books b(12, 4);
    const struct {
        const char* mode;
        std::vector<int> held;
        bool blank_stamp;   // the stamp's drawing taken out of every page afterwards
        bool names_one;     // one of the copies held must be named
    } cases[] = {
        {"average", {0, 1}, true, true},   {"average", {1, 2, 0}, true, true}, {"average", {2, 0}, false, true},
        {"either", {0, 2}, true, true},    {"minority", {0, 1, 2}, true, false},
        {"minority", {2, 1, 0}, false, false},
        {"away", {1, 0}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} of copies {}{}", c.mode, fmt::join(c.held, ", "), c.blank_stamp ? ", the stamp blanked" : ""));
        temp_dir work;
        const std::string w = work.path().string();
        std::string command, inputs;
        for (int k : c.held) {
            command += fmt::format("qpdf --qdf --object-streams=disable {} {}/q{}.pdf && ", b.copy(k).string(), w, k);
            inputs += fmt::format(" {}/q{}.pdf", w, k);
        }
        command += fmt::format("python3 {} {}{} {}/m.pdf && fix-qdf {}/m.pdf > {}/f.pdf", MERGE, c.mode, inputs, w, w, w);
        if (c.blank_stamp)
            command += fmt::format(" && perl -pe 's{{/ZorStamp\\S+ Do}}{{}}g' {0}/f.pdf > {0}/b.pdf && fix-qdf {0}/b.pdf > {0}/o.pdf", w);
        else
            command += fmt::format(" && cp {0}/f.pdf {0}/o.pdf", w);
        run_output forged = run({"/bin/sh", "-c", command});
        ASSERT_EQ(forged.status, 0) << command << "\n" << forged.err;
        ASSERT_EQ(run({"qpdf", "--check", (work / "o.pdf").string()}).status, 0);
        run_output r = b.identify(work / "o.pdf", true);
        ASSERT_TRUE(r.status == 0 || r.status == 3) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        std::set<std::string> held;
        for (int k : c.held) held.insert(b.ids[size_t(k)]);
        for (const auto& copy : j["copies"]) EXPECT_TRUE(held.count(copy["copy_id"])) << "named a copy not held:\n" << r.out;
        if (c.names_one) EXPECT_FALSE(j["copies"].empty()) << r.out;
    }
}

// After a forger moved the mark's copies themselves, leaving the mark on the page: each copy moved at random by up to 2 pt, or every row of copies set back
// onto an evenly spaced lattice with its offset on the page zeroed. The tiles' and the
// placement's symbols are gone; the page's own lines still name the copy, and no other.
TEST(Forger, TheTextNamesTheCopyWhenTheMarksCopiesAreMoved) {
    const issued_books b(12);
    const struct {
        const char* name;
        std::string mode, after;  // after: a command run on {w}/moved.pdf writing {o}, or nothing
    } attacks[] = {
        {"each copy moved by up to 2 pt", "jitter", ""},
        {"snapped onto the lattice, the offset zeroed", "snap", ""},
        {"snapped, then Ghostscript", "snap", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile={o} {w}/moved.pdf"},
    };
    for (int k = 0; k < 3; ++k)
        for (const auto& a : attacks) {
            SCOPED_TRACE(fmt::format("{}: copy {}", a.name, k));
            temp_dir work;
            const std::string w = work.path().string(), o = (work / "o.pdf").string();
            std::string command = fmt::format("qpdf --qdf --object-streams=disable {1} {0}/q.pdf && python3 {2} {3} {0}/q.pdf "
                                              "{0}/m.pdf && fix-qdf {0}/m.pdf > {0}/moved.pdf && ",
                                              w, b.copy(k).string(), MOVE_TILES, a.mode);
            command += a.after.empty() ? fmt::format("cp {}/moved.pdf {}", w, o)
                                       : fmt::format(fmt::runtime(a.after), fmt::arg("o", o), fmt::arg("w", w));
            run_output attacked = run({"/bin/sh", "-c", command});
            ASSERT_EQ(attacked.status, 0) << command << "\n" << attacked.err;
            // The mark is still there, 45 degrees as issued.
            EXPECT_NE(run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", o}).out.find("dir=\".7071"), std::string::npos);
            run_output r = b.identify(o, true);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const auto j = nlohmann::json::parse(r.out);
            ASSERT_EQ(j["copies"].size(), 1u) << r.out;
            EXPECT_EQ(j["copies"][0]["copy_id"], b.ids[k]) << r.out;
            EXPECT_TRUE(j["copies"][0]["layers"]["text"].get<bool>()) << r.out;
        }
}

}  // namespace
