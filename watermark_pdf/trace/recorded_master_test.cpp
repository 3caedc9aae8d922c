#include "trace/recorded_master.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "job_settings.h"
#include "mupdf/mupdf_boundary.h"
#include "open_pdf_file.h"
#include "test_support.h"
#include "trace_keys.h"
#include "trace_read.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using record_ptr = std::shared_ptr<const std::string>;
using zor::testing::temp_dir;
using zor::testing::traced_settings;
using zor::testing::write_file;

// Each content page's content stream, decoded.
std::vector<std::string> page_contents(const fs::path& pdf) {
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, pdf);
    int pages = 0;
    guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc.get()); });
    std::vector<std::string> out;
    for (int i = 0; i < pages; ++i) {
        fz_buffer* buffer = nullptr;
        guarded(ctx, [&] {
            buffer = pdf_load_stream(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc.get(), i), PDF_NAME(Contents)));
        });
        buffer_ptr owner = own(ctx, buffer);
        out.push_back(buffer_bytes(ctx, buffer));
    }
    return out;
}

record_ptr record(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// A later copy of a master follows the record an earlier copy made, instead of reading every page
// again, only when the record is of the same stamp and book and this engine's version wrote it;
// whichever it does, the copy is the one describing the pages would make, and so is its record.
TEST(RecordedMaster, ACopyFollowsOnlyARecordOfItsOwnStampAndBook) {
    temp_dir dir;
    write_file(dir / "book.pdf", zor::testing::make_text_book(6));
    write_file(dir / "longer.pdf", zor::testing::make_text_book(7));
    const auto recorded = [&](const fs::path& source, const std::string& mark) {
        watermark_settings s = traced_settings(0xAB);
        s.text = mark;
        return process_pdf(source, dir / "first.pdf", s).trace_master;
    };
    const record_ptr own = recorded(dir / "book.pdf", "ZOR CLASS LICENSE");
    const record_ptr other_mark = recorded(dir / "book.pdf", "ANOTHER MARK");
    const record_ptr longer = recorded(dir / "longer.pdf", "ZOR CLASS LICENSE");
    ASSERT_TRUE(own && other_mark && longer);
    const std::string first_line = own->substr(0, own->find('\n'));
    const std::string rest = own->substr(own->find('\n'));
    const std::string head = own->substr(0, own->find("\npage "));

    // The copy made without any record, by describing its pages.
    const auto settings = [](std::vector<record_ptr> records) {
        watermark_settings s = traced_settings(0xCD);
        s.text = "ZOR CLASS LICENSE";
        s.trace->recorded_masters = std::move(records);
        return s;
    };
    const record_ptr fresh = process_pdf(dir / "book.pdf", dir / "fresh.pdf", settings({})).trace_master;
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, *own);
    const std::vector<std::string> fresh_pages = page_contents(dir / "fresh.pdf");

    struct Case {
        std::string name;
        std::vector<record_ptr> records;
        record_ptr followed;  // null: none
    } cases[] = {
        {"no record", {}, nullptr},
        {"its own record", {own}, own},
        {"its own among others", {other_mark, longer, own}, own},
        {"another mark's", {other_mark}, nullptr},
        {"another book's", {longer}, nullptr},
        {"an earlier version's", {record("zor-trace 1" + rest)}, nullptr},
        {"a damaged one", {record(head + "\npage zz\n")}, nullptr},
        {"one cut short", {record(own->substr(0, own->rfind("\npage ") + 1))}, nullptr},
        {"none at all", {nullptr}, nullptr},
    };
    ASSERT_EQ(first_line, "zor-trace 2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_info info = process_pdf(dir / "book.pdf", dir / "copy.pdf", settings(c.records));
        ASSERT_TRUE(info.trace_master);
        EXPECT_EQ(*info.trace_master, *own);
        if (c.followed) EXPECT_EQ(info.trace_master.get(), c.followed.get()) << "the record followed is kept as it is";
        else EXPECT_TRUE(std::none_of(c.records.begin(), c.records.end(), [&](const record_ptr& r) { return r == info.trace_master; }));
        EXPECT_EQ(page_contents(dir / "copy.pdf"), fresh_pages);
    }
}

// A record that names a line as moved which the copy's content cannot move alone (placed by the
// same operator as another line) is not kept as it is: the copy moves what its content can, and
// records that, so that no reading expects a shift the copy does not carry.
TEST(RecordedMaster, ALineTheContentCannotMoveIsRecordedAsStaying) {
    temp_dir dir;
    // Four lines 20 pt apart, each baseline 2 pt from a 4 pt band: the second and third are shown
    // from one Td, the third lowered by text rise.
    const std::string content =
        "BT /F1 12 Tf 72 698 Td (The first line moves on its own.) Tj ET "
        "BT /F1 12 Tf 72 658 Td (This line and the next share a site.) Tj -20 Ts (The second of them is set by rise.) Tj ET "
        "BT /F1 12 Tf 72 618 Td (The last line moves on its own too.) Tj ET";
    write_file(dir / "book.pdf",
               zor::testing::pdf_from_objects(
                   {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font "
                    "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
                    fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content)}));
    watermark_settings s = traced_settings(0xEF);
    const record_ptr own = process_pdf(dir / "book.pdf", dir / "first.pdf", s).trace_master;
    ASSERT_TRUE(own);
    const std::string line = own->substr(own->find("\ntext ") + 1);
    std::vector<char> flags;
    for (size_t at = 0; (at = line.find_first_of("s-", at)) != std::string::npos; ++at)
        if (line[at - 1] == ' ' && (at + 1 == line.size() || line[at + 1] == ' ' || line[at + 1] == '\n')) flags.push_back(line[at]);
    ASSERT_EQ(std::string(flags.begin(), flags.end()), "s--s");
    std::string all_moved = *own;
    for (size_t at = all_moved.find(" -"); at != std::string::npos; at = all_moved.find(" -", at + 1))
        if (at + 2 == all_moved.size() || all_moved[at + 2] == ' ' || all_moved[at + 2] == '\n') all_moved[at + 1] = 's';
    s.trace->recorded_masters = {record(all_moved)};
    const process_info info = process_pdf(dir / "book.pdf", dir / "copy.pdf", s);
    ASSERT_TRUE(info.trace_master);
    EXPECT_EQ(*info.trace_master, *own);
}

}  // namespace
}  // namespace zor::engine
