// Hostile PDFs through the real watermark_pdf tool, each generated here: truncated files, broken
// cross-reference tables, page trees that loop, declared page counts that lie, encryption, object
// streams that point at themselves and a page of 100 MB of operators. Every one must end in the
// tool's clear message naming the file, with nothing written and the source untouched, or in a
// correct output judged by qpdf and mutool; and within hard limits of processor time and memory.
// The encrypted and a broken case also go through the MCP server's watermark tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flate.h"
#include "programs_under_test.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_UNDER_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using zor::testing::make_pdf;
using zor::testing::pdf_from_objects;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::run_output;
using zor::testing::temp_dir;
using zor::testing::write_file;

const std::string MARK = "ZOR CLASS LICENSE";

// Hard limits of every child: a hang runs out of processor time, a blow-up of memory shows in
// its peak resident set. AddressSanitizer reserves terabytes of address space and doubles the
// heap, so under it neither the address-space limit nor the ceiling applies.
constexpr int CPU_SECONDS = 120;
constexpr long PEAK_RSS_CEILING_KB = 1536L * 1024;
#ifdef ZOR_UNDER_ASAN
constexpr bool BOUND_MEMORY = false;
#else
constexpr bool BOUND_MEMORY = true;
#endif

zor::testing::run_options bounded(const fs::path& cwd = {}) {
    zor::testing::run_options o;
    o.cwd = cwd;
    o.timeout_seconds = 3 * CPU_SECONDS;
    o.cpu_seconds = CPU_SECONDS;
    if (BOUND_MEMORY) o.address_space_bytes = 4LL << 30;
    return o;
}

void expect_within_bounds(const run_output& r) {
    EXPECT_GE(r.status, 0) << "ended by signal " << -r.status << "\n" << r.err;
    if (BOUND_MEMORY) {
        EXPECT_LT(r.peak_rss_kb, PEAK_RSS_CEILING_KB) << "peak resident set in KiB";
    }
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The bytes of `pdf` cut right after the first occurrence of `marker` (after `from`) plus `extra`.
std::string cut_after(const std::string& pdf, const std::string& marker, size_t extra, const std::string& from = "") {
    size_t start = from.empty() ? 0 : pdf.find(from);
    size_t at = pdf.find(marker, start);
    if (start == std::string::npos || at == std::string::npos) throw std::runtime_error("no " + marker + " in fixture");
    return pdf.substr(0, at + marker.size() + extra);
}

std::string stream_object(const std::string& data, const std::string& entries = "") {
    return "<< /Length " + std::to_string(data.size()) + (entries.empty() ? "" : " " + entries) + " >>\nstream\n" + data +
           "\nendstream";
}

const std::string CATALOG = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string PAGE = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>";
// A filled box needs no resources, so readers draw the page without a complaint of its own.
const std::string CONTENT = stream_object("0.2 0.4 0.8 rg 20 20 120 40 re f");

// A one-page document whose root node has the given /Count entry.
std::string declared_count(const std::string& count) {
    return pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R] " + count + " >>", PAGE, CONTENT});
}

// An object stream holding the given objects (number, text).
std::string object_stream(const std::vector<std::pair<int, std::string>>& objects, const std::string& entries = "") {
    std::string head, body;
    for (const auto& [num, text] : objects) {
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text + " ";
    }
    return stream_object(head + body, "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                                          std::to_string(head.size()) + (entries.empty() ? "" : " " + entries));
}

// A document with a cross-reference stream: `objects` are written out at offsets of their own,
// `compressed` says which object numbers the stream places inside which object stream (number,
// index) instead; an object may be in both.
std::string xref_stream_pdf(const std::map<int, std::string>& objects, const std::map<int, std::pair<int, int>>& compressed) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, size_t> offsets;
    for (const auto& [num, text] : objects) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    }
    int size = std::max(objects.rbegin()->first, compressed.empty() ? 0 : compressed.rbegin()->first) + 2;
    int self = size - 1;
    size_t xref_at = out.size();
    std::string rows;
    auto row = [&rows](int type, size_t field2, int field3) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8) rows += char((field2 >> shift) & 0xff);
        rows += char(field3);
    };
    for (int num = 0; num < size; ++num) {
        if (auto c = compressed.find(num); c != compressed.end()) row(2, size_t(c->second.first), c->second.second);
        else if (auto o = offsets.find(num); o != offsets.end()) row(1, o->second, 0);
        else if (num == self) row(1, xref_at, 0);
        else row(0, 0, 255);
    }
    out += std::to_string(self) + " 0 obj\n" +
           stream_object(rows, "/Type /XRef /Size " + std::to_string(size) + " /W [1 4 1] /Root 1 0 R") + "\nendobj\n";
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// What a case must come to. An empty message: a correct output with `content_pages` stamped
// pages and the two legal pages. Otherwise standard error is the message with {file} standing for
// the source's path, followed by MuPDF's own words and ")" when `prefix`.
struct hostile_case {
    std::string name;
    std::string pdf;
    std::string message = "";
    int content_pages = 0;
    bool prefix = false;
};

const std::string CANNOT_OPEN = "PDF를 열 수 없습니다: {file} (";
const std::string NODE_TWICE = "PDF를 처리할 수 없습니다: {file} (페이지 트리에 같은 페이지나 노드가 두 번 나옵니다)\n";
const std::string UNREADABLE_PAGE = "PDF를 처리할 수 없습니다: {file} (페이지 트리에 읽을 수 없는 페이지가 있습니다)\n";
const std::string NO_TREE = "PDF를 처리할 수 없습니다: {file} (페이지 트리를 찾을 수 없습니다)\n";
const std::string LOCKED = "암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: {file}\n";

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one case through the tool in a folder of its own and judges the result.
void expect_clear_error_or_correct_output(const hostile_case& c) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const fs::path folder = fs::canonical(dir.path());
    const fs::path src = folder / "in.pdf";
    write_file(src, c.pdf);
    run_output r = run({ZOR_WATERMARK_PDF_EXE, src.string(), "-o", (folder / "out.pdf").string()}, bounded(folder));
    expect_within_bounds(r);
    EXPECT_EQ(read_file(src), c.pdf) << "the source changed";

    if (!c.message.empty()) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        std::string expected = replaced(c.message, "{file}", src.string());
        if (c.prefix) {
            EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
            EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
        } else {
            EXPECT_EQ(r.err, expected);
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"in.pdf"}) << "nothing written, no temporary file left";
        return;
    }

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const int pages = c.content_pages + 2;
    EXPECT_NE(r.out.find("  pages:         " + std::to_string(pages) + " (content " + std::to_string(c.content_pages)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"in.pdf", "out.pdf"})) << "no temporary file left";
    const fs::path out = folder / "out.pdf";
    auto readers = zor::testing::outside_readers(out, {1, 2});
    EXPECT_EQ(readers.complaints, "");
    EXPECT_EQ(readers.pages, pages);
    EXPECT_NE(readers.text[1].find(MARK), std::string::npos) << readers.text[1];
    EXPECT_NE(readers.text[2].find("LEGAL NOTICE"), std::string::npos) << readers.text[2];
    for (int p = 1; p <= pages; ++p)
        EXPECT_NE(zor::testing::mutool_page_text(out, p).find(MARK), std::string::npos) << "page " << p;
}

void run_cases(const std::vector<hostile_case>& cases) {
    for (const auto& c : cases) expect_clear_error_or_correct_output(c);
}

TEST(HostilePdf, TruncatedFiles) {
    const std::string whole = make_pdf(2);
    // Linearized, the first page's objects and a table for them come first, the rest after.
    temp_dir dir;
    write_file(dir / "plain.pdf", make_pdf(3));
    ASSERT_EQ(run({"qpdf", "--linearize", (dir / "plain.pdf").string(), (dir / "linear.pdf").string()}).status, 0);
    const std::string linear = read_file(dir / "linear.pdf");
    run_cases({
        {"a linearized file cut after two thirds", linear.substr(0, linear.size() * 2 / 3), NO_TREE},
        {"cut in the header", whole.substr(0, 5), CANNOT_OPEN, 0, true},
        {"cut inside the catalog", cut_after(whole, "1 0 obj\n<< /Type", 0), CANNOT_OPEN, 0, true},
        {"cut inside the page tree", cut_after(whole, "2 0 obj\n<< /Type /Pages /Kids [", 0), CANNOT_OPEN, 0, true},
        // The second page is lost with the rest of the file.
        {"cut inside the first page's content stream", cut_after(whole, "stream\n", 10, "5 0 obj"), UNREADABLE_PAGE},
        {"cut inside the second page", cut_after(whole, "6 0 obj\n<< /Type /Page", 0), CANNOT_OPEN, 0, true},
        {"cut inside the second page's content stream", cut_after(whole, "stream\n", 10, "7 0 obj"), "", 2},
        {"cut inside the cross-reference table", cut_after(whole, "xref\n", 40), "", 2},
        {"cut inside the trailer", cut_after(whole, "trailer\n<< /Size", 0), "", 2},
        {"cut before %%EOF", cut_after(whole, "startxref\n", 0), "", 2},
    });
}

TEST(HostilePdf, BrokenCrossReferenceTables) {
    const std::string whole = make_pdf(2);
    const size_t xref = whole.find("xref\n");
    const size_t trailer = whole.find("trailer\n");
    const std::string body = whole.substr(0, xref), table = whole.substr(xref, trailer - xref);
    const std::string tail = whole.substr(trailer);
    auto offsets_changed = [&](long by) {
        std::string t = table;
        std::smatch m;
        std::string out;
        std::regex entry("(\\d{10}) 00000 n");
        auto begin = t.cbegin();
        while (std::regex_search(begin, t.cend(), m, entry)) {
            char field[16];
            std::snprintf(field, sizeof field, "%010ld", by < 0 ? 0L : std::stol(m[1]) + by);
            out += std::string(begin, m[0].first) + field + " 00000 n";
            begin = m[0].second;
        }
        return body + out + std::string(begin, t.cend()) + tail;
    };
    const std::string startxref = "startxref\n" + std::to_string(xref) + "\n";
    run_cases({
        {"every offset wrong by a few bytes", offsets_changed(7), "", 2},
        // Offset 0 marks an object as missing (qpdf finds no catalog either).
        {"every offset zero", offsets_changed(-1), NO_TREE},
        {"garbage instead of the table", body + "xref\nnot a table \x01\x02\x03\n" + tail, "", 2},
        {"no trailer", body + table + tail.substr(tail.find("startxref")), "", 2},
        {"startxref beyond the end", replaced(whole, startxref, "startxref\n99999999\n"), "", 2},
        {"startxref at the start", replaced(whole, startxref, "startxref\n0\n"), "", 2},
        {"startxref into an object", replaced(whole, startxref, "startxref\n" + std::to_string(xref / 2) + "\n"), "", 2},
        {"the table's /Prev is the table itself", replaced(whole, "/Root 1 0 R", "/Root 1 0 R /Prev " + std::to_string(xref)),
         "", 2},
        {"a section claiming two billion entries", replaced(whole, "xref\n0 8\n", "xref\n0 2000000000\n"), "", 2},
        {"a trailer claiming two billion objects", replaced(whole, "/Size 8", "/Size 2000000000"), "", 2},
        {"a stream with a negative length",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", PAGE,
                           replaced(CONTENT, "/Length ", "/Length -")}),
         "", 1},
        {"a catalog that does not exist", replaced(whole, "/Root 1 0 R", "/Root 99 0 R"), NO_TREE},
    });
}

TEST(HostilePdf, RecursivePageTrees) {
    // Node k lists node k+1 twice: 30 levels make a billion pages of a few hundred bytes.
    std::vector<std::string> doubling{CATALOG};
    for (int k = 0; k < 30; ++k)
        doubling.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + k) + " 0 R " + std::to_string(3 + k) +
                           " 0 R] /Count " + std::to_string(1 << (30 - k)) + " >>");
    doubling.push_back("<< /Type /Page /Parent 31 0 R /MediaBox [0 0 300 300] /Contents 33 0 R >>");
    doubling.push_back(CONTENT);
    // Node k's only kid is node k+1, 20,000 deep.
    std::vector<std::string> deep{CATALOG};
    for (int k = 0; k < 20000; ++k)
        deep.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + k) + " 0 R] /Count 1" +
                       (k ? " /Parent " + std::to_string(1 + k) + " 0 R" : "") + " >>");
    deep.push_back("<< /Type /Page /Parent 20001 0 R /MediaBox [0 0 300 300] /Contents 20003 0 R >>");
    deep.push_back(CONTENT);
    run_cases({
        {"the root lists itself", pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}), NODE_TWICE},
        {"the root lists a page and itself",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>", PAGE, CONTENT}), NODE_TWICE},
        {"a node lists its ancestor",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [5 0 R] /Count 2 >>",
                           "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>", CONTENT,
                           "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 2 >>"}),
         NODE_TWICE},
        {"a page listed twice", pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", PAGE, CONTENT}),
         NODE_TWICE},
        {"a subtree listed over and over", pdf_from_objects(doubling), NODE_TWICE},
        {"a tree 20,000 levels deep", pdf_from_objects(deep),
         "PDF를 처리할 수 없습니다: {file} (객체 참조가 10000단계 넘게 이어집니다)\n"},
        {"the root's parent is its child",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 1 /Parent 5 0 R >>", PAGE, CONTENT,
                           "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>"}),
         "", 1},
        {"a page that is its own parent",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>", CONTENT}),
         "", 1},
        {"two nodes that are each other's parent",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>", CONTENT,
                           "<< /Type /Pages /Parent 6 0 R /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Pages /Parent 5 0 R /Kids [] /Count 0 >>"}),
         "", 1},
    });
}

TEST(HostilePdf, PageUnitsThatWouldHideTheStamp) {
    // MuPDF scales the page, and so the stamp's placement, by /UserUnit as it stands.
    auto with_unit = [](const std::string& unit) {
        return pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /UserUnit " + unit +
                                     " /Contents 4 0 R >>",
                                 CONTENT});
    };
    run_cases({
        {"zero", with_unit("0"), "", 1},
        {"negative", with_unit("-2"), "", 1},
        {"a name", with_unit("/Big"), "", 1},
    });
}

TEST(HostilePdf, HugeDeclaredPageCounts) {
    run_cases({
        {"two billion over one page", declared_count("/Count 2000000000"), "", 1},
        {"the largest whole number", declared_count("/Count 2147483647"), "", 1},
        {"beyond any whole number", declared_count("/Count 99999999999999999999"), "", 1},
        {"negative", declared_count("/Count -1"), "", 1},
        {"not a whole number", declared_count("/Count 1.5"), "", 1},
        {"a name", declared_count("/Count /Many"), "", 1},
        {"missing", declared_count(""), "", 1},
        {"an inner node that lies",
         pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 >>", PAGE, CONTENT,
                           "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 2000000000 >>",
                           "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>"}),
         "", 2},
    });
}

TEST(HostilePdf, LongChainsOfReferences) {
    // The page refers to the first of `length` objects, each referring to the next.
    auto chain = [](int length) {
        std::vector<std::string> objects{
            CATALOG, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Next 5 0 R >>", CONTENT};
        for (int k = 0; k < length; ++k)
            objects.push_back(k + 1 < length ? "<< /Next " + std::to_string(6 + k) + " 0 R >>" : "<< >>");
        return pdf_from_objects(objects);
    };
    run_cases({
        {"a chain of 5,000", chain(5000), "", 1},
        // Deep enough to overflow the stack of MuPDF's save.
        {"a chain of 200,000", chain(200000), "PDF를 처리할 수 없습니다: {file} (객체 참조가 10000단계 넘게 이어집니다)\n"},
    });
}

TEST(HostilePdf, EncryptedFiles) {
    temp_dir dir;
    write_file(dir / "plain.pdf", make_pdf(2));
    auto encrypted = [&](const std::vector<std::string>& how) {
        // RC4 is refused by qpdf unless asked for: it is weak, which does not matter to a fixture.
        std::vector<std::string> argv{"qpdf", "--allow-weak-crypto", "--encrypt"};
        argv.insert(argv.end(), how.begin(), how.end());
        argv.insert(argv.end(), {"--", (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
        auto r = run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / "locked.pdf");
    };
    run_cases({
        {"a user password, AES-256", encrypted({"user", "owner", "256"}), LOCKED},
        {"a user password, RC4-128", encrypted({"user", "owner", "128", "--use-aes=n"}), LOCKED},
        {"an owner password only, AES-256", encrypted({"", "owner", "256"}), "", 2},
        {"an owner password only, AES-128", encrypted({"", "owner", "128", "--use-aes=y"}), "", 2},
        {"an owner password only, RC4-128, nothing permitted",
         encrypted({"", "owner", "128", "--use-aes=n", "--print=none", "--modify=none", "--extract=n"}), "", 2},
    });
    // The owner-only file is saved decrypted: anyone could open the source, so no protection is lost.
    temp_dir out;
    write_file(out / "owner.pdf", encrypted({"", "owner", "256"}));
    auto r = run({ZOR_WATERMARK_PDF_EXE, (out / "owner.pdf").string(), "-o", (out / "out.pdf").string()}, bounded());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"qpdf", "--is-encrypted", (out / "out.pdf").string()}).status, 2);
}

TEST(HostilePdf, ObjectStreamsPointingAtThemselves) {
    const std::string tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string stream_of_tree = object_stream({{2, tree}, {3, PAGE}});
    const std::map<int, std::pair<int, int>> in_5{{2, {5, 0}}, {3, {5, 1}}};
    auto with = [](std::map<int, std::pair<int, int>> m, int num, std::pair<int, int> where) {
        m[num] = where;
        return m;
    };
    run_cases({
        {"a sound object stream", xref_stream_pdf({{1, CATALOG}, {4, CONTENT}, {5, stream_of_tree}}, in_5), "", 1},
        {"an object stream placed inside itself",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT}, {5, stream_of_tree}}, with(in_5, 5, {5, 0})), "", 1},
        {"two object streams placed inside each other",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT}, {5, stream_of_tree}, {6, stream_of_tree}},
                         with(with(in_5, 5, {6, 0}), 6, {5, 0})),
         "", 1},
        {"an object stream that extends itself",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT}, {5, object_stream({{2, tree}, {3, PAGE}}, "/Extends 5 0 R")}}, in_5),
         "", 1},
        {"two object streams that extend each other",
         xref_stream_pdf({{1, CATALOG},
                          {4, CONTENT},
                          {5, object_stream({{2, tree}, {3, PAGE}}, "/Extends 6 0 R")},
                          {6, object_stream({}, "/Extends 5 0 R")}},
                         in_5),
         "", 1},
        {"an object stream whose length is inside itself",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT},
                          {5, replaced(object_stream({{2, tree}, {3, PAGE}, {7, "0"}}), "/Length", "/Length 7 0 R /L")}},
                         with(in_5, 7, {5, 2})),
         "", 1},
        // Nowhere in the file but inside itself: the page tree cannot be read at all.
        {"the page tree only inside an object stream that is only inside itself",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT}}, with(in_5, 5, {5, 0})), NO_TREE},
        {"the page tree only inside two object streams that are only inside each other",
         xref_stream_pdf({{1, CATALOG}, {4, CONTENT}}, with(with(in_5, 5, {6, 0}), 6, {5, 0})), NO_TREE},
    });
}

// 3,276,800 filled unit squares, each in its own q/Q: 100 MiB of content, some 250 KB deflated.
std::string one_hundred_megabytes_of_operators() {
    const std::string unit = "q 1 0 0 1 0 0 cm 0 0 1 1 re f Q\n";
    return stream_object(zor::testing::flate_repeated(unit, (100u << 20) / unit.size()), "/Filter /FlateDecode");
}

TEST(HostilePdf, PageOfOneHundredMegabytesOfOperators) {
    std::string pdf =
        pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", PAGE, one_hundred_megabytes_of_operators()});
    EXPECT_LT(pdf.size(), 1u << 20);
    expect_clear_error_or_correct_output({"100 MiB of operators on one page", pdf, "", 1});
}

TEST(HostilePdf, ContentDecodingToMoreThanAGigabyteIsRefused) {
    // Eleven pages share the same 100 MiB: each page's content is decoded and rewritten on its own.
    std::vector<std::string> objects{CATALOG, "", one_hundred_megabytes_of_operators()};
    std::string kids;
    for (int k = 0; k < 11; ++k) {
        kids += std::to_string(4 + k) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 11 >>";
    expect_clear_error_or_correct_output({"eleven pages of 100 MiB each", pdf_from_objects(objects),
                                          "PDF를 처리할 수 없습니다: {file} (페이지 내용이 모두 합쳐 1024 MB를 넘습니다)\n"});
}

// ---- the same files through the MCP server's watermark tool ----

std::vector<nlohmann::json> answers_of(const std::string& out) {
    std::vector<nlohmann::json> answers;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) answers.push_back(nlohmann::json::parse(line, nullptr, false));
    return answers;
}

TEST(HostilePdf, McpWatermarkToolCarriesTheMessage) {
    temp_dir dir;
    const fs::path root = fs::canonical(dir.path());
    // A bundle of its own: MCP mode makes its data folder beside the executable.
    zor::testing::copy_studio_into(root / "bundle", false);
    write_file(root / "plain.pdf", make_pdf(1));
    ASSERT_EQ(run({"qpdf", "--encrypt", "user", "owner", "256", "--", (root / "plain.pdf").string(),
                   (root / "locked.pdf").string()})
                  .status,
              0);
    fs::remove(root / "plain.pdf");
    write_file(root / "looped.pdf", pdf_from_objects({CATALOG, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}));
    write_file(root / "truncated.pdf", make_pdf(1).substr(0, 5));
    const std::map<std::string, std::string> sources{{"locked.pdf", read_file(root / "locked.pdf")},
                                                     {"looped.pdf", read_file(root / "looped.pdf")},
                                                     {"truncated.pdf", read_file(root / "truncated.pdf")}};

    struct Case {
        std::string file, text;  // the tool result's whole text, {file} standing for the source's path
        bool prefix = false;
    } cases[] = {
        {"locked.pdf", "ERROR: " + replaced(LOCKED, "\n", "")},
        {"looped.pdf", "ERROR: " + replaced(NODE_TWICE, "\n", "")},
        {"truncated.pdf", "ERROR: " + CANNOT_OPEN, true},
    };
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    int id = 1;
    for (const auto& c : cases)
        input += nlohmann::json{{"jsonrpc", "2.0"},
                                {"id", id++},
                                {"method", "tools/call"},
                                {"params", {{"name", "watermark_pdf"}, {"arguments", {{"input_path", (root / c.file).string()}}}}}}
                     .dump() +
                 "\n";
    auto options = bounded(root);
    options.stdin_text = input;
    options.env = {{"ZOR_WM_PORT", std::to_string(zor::testing::free_port())}};
    auto r = run({(root / "bundle" / "zor-watermark-studio").string(), "--mcp"}, options);
    expect_within_bounds(r);
    EXPECT_EQ(r.status, 0) << r.err;

    auto answers = answers_of(r.out);
    ASSERT_EQ(answers.size(), std::size(cases) + 1) << r.out;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.file);
        const auto& answer = answers[k + 1];
        ASSERT_EQ(answer["id"], int(k + 1)) << answer.dump();
        const std::string text = answer["result"]["content"][0]["text"];
        const std::string expected = replaced(c.text, "{file}", (root / c.file).string());
        if (c.prefix) {
            EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
        } else {
            EXPECT_EQ(text, expected);
        }
        EXPECT_EQ(read_file(root / c.file), sources.at(c.file)) << "the source changed";
    }
    // Nothing beside the sources: no output under the default names, no temporary file.
    EXPECT_EQ(folder_names(root), (std::vector<std::string>{"bundle", "locked.pdf", "looped.pdf", "truncated.pdf"}));
}

}  // namespace
