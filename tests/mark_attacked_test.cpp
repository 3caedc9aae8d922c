// identify through the command line after a forger moved the mark's copies themselves, leaving
// the mark on the page: each copy moved at random by up to 2 pt, or every row of copies set back
// onto an evenly spaced lattice with its offset on the page zeroed. The tiles' and the
// placement's symbols are gone; the page's own lines still name the copy, and no other.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "issued_books.h"
#include "test_support.h"

namespace {

using zor::testing::issued_books;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;

const std::string MOVE_TILES = std::string(ZOR_SOURCE_DIR) + "/tests/attacks/move_tiles.py";

TEST(MarkAttacked, TheTextNamesTheCopyWhenTheMarksCopiesAreMoved) {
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
