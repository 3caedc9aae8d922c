/*
 * Builds small PDFs from text, or changes an open one in memory, has them written by write_pdf and
 * judges the result with readers that share no code with the writer: qpdf, pdfinfo, and in places
 * MuPDF itself. Most tests go through `rewrite`, which saves the source, opens it and writes the
 * copy; the tests that need a value no file can give open a one-page document and edit its objects
 * first. Values are compared as parsed JSON, so a different spelling of the same value passes,
 * while header, trailer and whole-file checks look at the raw bytes. The last test leaves PDF
 * aside and checks the pool that compresses the writer's streams.
 */
#include "writer/pdf_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "open_pdf_file.h"
#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;
using zor::testing::pdf_from_objects;
using zor::testing::read_file;
using zor::testing::run;
using zor::testing::temp_dir;
using zor::testing::write_file;

// These two name each other by number, so they work only as the second and third objects of a list
// whose first is the catalog.
const std::string PAGES = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string PAGE = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// /Length counts the data alone: the line end before `endstream` is outside it. With the data
// "48656C6C6F>" the entry is /Length 11.
std::string stream(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Only the first occurrence is changed, and a text without `from` comes back as it was, with no
// failure: a pattern that no longer matches would leave the test running on its unedited source.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Opens `source` (saved beside `out` or in `folder`) with MuPDF and writes it with write_pdf to `out`.
void rewrite(const std::string& source, const fs::path& out, work_pool& pool = work_pool::shared(),
             fs::path folder = {}, std::optional<int> permissions = std::nullopt) {
    // The source's folder can differ from the output's because one test writes into a folder that
    // does not exist, where the source could not be saved either.
    if (folder.empty()) folder = out.parent_path();
    // The name comes from the output's, "one.pdf" giving "one.in.pdf", so the source being read is
    // never the file being replaced.
    fs::path in = folder / (out.stem().string() + ".in.pdf");
    write_file(in, source);
    // The context is declared before the document so that it is destroyed after it: MuPDF needs
    // the context to drop a document.
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, in);
    write_pdf(ctx, doc.get(), out, pool, permissions);
}

// A document of one blank page, opened from a file in `dir`, for values that only memory can hold.
document_ptr one_page_document(fz_context* ctx, const temp_dir& dir) {
    write_file(dir / "in.pdf", pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", PAGES, PAGE}));
    return open_pdf_file(ctx, dir / "in.pdf");
}

// The objects of a file as qpdf reads them: "obj:N 0 R" -> {"value": ...} or {"stream": ...},
// and "trailer".
nlohmann::json qpdf_objects(const fs::path& pdf) {
    // In version 2 of qpdf's JSON, "qpdf" is an array of two: facts about the file at index 0, the
    // objects and the trailer at index 1.
    auto r = run({"qpdf", "--json=2", "--json-key=qpdf", pdf.string()});
    // A failed expectation does not stop a function that returns a value; if qpdf printed no JSON,
    // the parse below throws and ends the test.
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)["qpdf"][1];
}

// /Root reads as text such as "1 0 R", and the object's key is that text after "obj:". Both must
// exist, as operator[] on a constant JSON value does not add absent keys.
nlohmann::json catalog_of(const nlohmann::json& objects) {
    std::string root = objects["trailer"]["value"]["/Root"];
    return objects["obj:" + root]["value"];
}

TEST(WritePdf, ValuesReadBackAsTheyWereWritten) {
    struct Case {
        std::string name;
        std::string value;  // as the source writes it
    };
    // One hex string from 00 to FF, 512 digits for 256 bytes, so parentheses, backslash, line ends
    // and bytes that are no text all occur in a single value.
    std::string every_byte = "<";
    for (int b = 0; b < 256; ++b) every_byte += fmt::format("{:02X}", b);
    every_byte += ">";
    // The backslashes are doubled for C++: the PDF text holds `\(`, `\r` or `\351`. The delimiter
    // string also has an unescaped balanced pair's worth of trouble in its escaped lone
    // parenthesis, which must not end the string early, and the integers include both limits of 32
    // bits.
    const std::vector<Case> cases{
        {"names that need escapes", "[/A#20B /#23hash /p#28#29#3C#3E#5B#5D#7B#7D#2F#25 /#E2#82#AC /#01#7F]"},
        {"a string of every byte value", every_byte},
        {"a string of delimiters and line ends", "(a\\(b\\)c\\\\d\\re\\nf\\tg\\bh\\fi \\(unbalanced)"},
        {"a mostly printable string with some bytes above 127", "(caf\\351 \\000 0123)"},
        {"reals", "[0.5 -3.25 0.00001 123456.7 1000000000]"},
        {"integers", "[0 -7 2147483647 -2147483648]"},
        {"words", "[true false null]"},
        {"nesting", "[[[[]]] << /a << /b [<< >>] >> >> [1[2[3]]]]"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Z " + c.value + " >>", PAGES, PAGE});
        write_file(dir / "source.pdf", source);
        rewrite(source, dir / "out.pdf");
        // qpdf exits with 3 for mere warnings, so a status of 0 also rules out damage it could
        // work around.
        auto check = run({"qpdf", "--check", (dir / "out.pdf").string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        // Both files are read by the same tool, so a string written in hex equals the same string
        // written in parentheses; only the values count.
        EXPECT_EQ(catalog_of(qpdf_objects(dir / "out.pdf"))["/Z"], catalog_of(qpdf_objects(dir / "source.pdf"))["/Z"]);
    }
}

// Encrypted to carry permissions, a file reads back with the same values and stream bytes in
// qpdf (which decrypts with the empty user password) as the source: strings in object streams,
// strings in a stream's own dictionary and the stream's data, of any length, empty ones included.
TEST(WritePdf, AnEncryptedFileReadsBackAsItsSource) {
    std::string every_byte = "<";
    for (int b = 0; b < 256; ++b) every_byte += fmt::format("{:02X}", b);
    every_byte += ">";
    // The strings have 3, 256, 0 and 15 bytes, chosen around the 16-byte block of AES, whose
    // padding is at least one byte: 15 bytes still fit one block, 256 fill sixteen and need a
    // seventeenth, and the empty string becomes a block of padding alone. The same strings go into
    // the catalog and into the stream's dictionary, which are encrypted in different ways.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"(Kim)", "q 1 0 0 1 0 0 cm Q"},
        {every_byte, std::string(4096, 'x')},
        {"()", ""},
        {"(sixteen bytes!!)", "sixteen bytes!!!"},
    };
    temp_dir dir;
    for (const auto& [value, data] : cases) {
        SCOPED_TRACE(value.substr(0, 20));
        const std::string source = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Z " + value + " /S 4 0 R >>", PAGES, PAGE,
                                                     stream("/Note " + value, data)});
        write_file(dir / "source.pdf", source);
        // -4 has all bits set but the two lowest; clearing the bit of value 4, which stands for
        // printing, gives -8.
        rewrite(source, dir / "out.pdf", work_pool::shared(), {}, -4 & ~4);
        auto check = run({"qpdf", "--check", (dir / "out.pdf").string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(run({"qpdf", "--show-encryption", (dir / "out.pdf").string()}).out.find("R = 6"), std::string::npos);
        // Reads three values found by way of the catalog: its string, the string in the stream's
        // dictionary and the stream's data. Decoding at the same level on both sides makes the
        // source's plain stream comparable with the compressed one of the output.
        const auto read_back = [](const fs::path& pdf) {
            // Stream data decoded (the writer compresses a plain stream) and decrypted.
            auto r = run({"qpdf", "--json=2", "--json-key=qpdf", "--decode-level=generalized", "--json-stream-data=inline",
                          pdf.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            const auto objects = nlohmann::json::parse(r.out)["qpdf"][1];
            const auto catalog = catalog_of(objects);
            const auto& s = objects["obj:" + catalog["/S"].get<std::string>()]["stream"];
            return nlohmann::json{{"Z", catalog["/Z"]}, {"Note", s["dict"]["/Note"]}, {"data", s["data"]}};
        };
        auto source_values = read_back(dir / "source.pdf");
        auto written = read_back(dir / "out.pdf");
        EXPECT_EQ(written["Z"], source_values["Z"]);
        EXPECT_EQ(written["Note"], source_values["Note"]);
        EXPECT_EQ(written["data"], source_values["data"]);
        // MuPDF opens it without a password.
        mupdf_context ctx;
        document_ptr doc = open_pdf_file(ctx, dir / "out.pdf");
        // Starts at the value that fails, so the check passes only if the call really set it to 0.
        int locked = 1;
        guarded(ctx, [&] { locked = pdf_needs_password(ctx, doc.get()); });
        EXPECT_EQ(locked, 0);
    }
}

TEST(WritePdf, AnObjectWhoseValueIsAReferenceStaysOneForMuPDF) {
    // The page tree is reached through object 4, whose whole value is a reference to it. MuPDF
    // would read such an object inside an object stream as the integer 2.
    temp_dir dir;
    // The page's /Parent still names object 2 directly, so the page tree is reached both through
    // the reference and without it.
    rewrite(pdf_from_objects({"<< /Type /Catalog /Pages 4 0 R >>", PAGES, PAGE, "2 0 R"}), dir / "out.pdf");
    auto check = run({"qpdf", "--check", (dir / "out.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, dir / "out.pdf");
    int pages = 0, repaired = 0;
    guarded(ctx, [&] {
        // Counting comes first because MuPDF can start a repair while it loads objects. The count
        // alone could be right after a repair; the flag shows that the file was read as written.
        pages = pdf_count_pages(ctx, doc.get());
        repaired = doc->repair_attempted;
    });
    EXPECT_EQ(pages, 1);
    EXPECT_FALSE(repaired);
}

TEST(WritePdf, WholeRealsBeyondThirtyTwoBitsKeepTheirDecimalPoint) {
    // Made in memory: no reader of a file gives MuPDF such a real. Without the point, readers
    // take the number for an integer.
    temp_dir dir;
    mupdf_context ctx;
    document_ptr doc = one_page_document(ctx, dir);
    pdf_document* raw = doc.get();
    guarded(ctx, [&] {
        pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, raw), PDF_NAME(Root));
        pdf_obj* z = pdf_new_array(ctx, raw, 3);
        // The call gives up this function's reference while the dictionary keeps its own, so the
        // array stays valid for the pushes that follow and must not be dropped again.
        pdf_dict_puts_drop(ctx, catalog, "Z", z);
        // MuPDF keeps reals as 32-bit floats, which are 2048 apart at this size. 3e10 lies halfway
        // between 29999998976 and 30000001024 and is rounded to the second, whose last bit is
        // even.
        pdf_array_push_real(ctx, z, 3e10);
        // This is minus two to the 32nd, which a float holds exactly and a 32-bit integer cannot.
        pdf_array_push_real(ctx, z, -4294967296.0);
        pdf_array_push_real(ctx, z, 1024.0);
    });
    write_pdf(ctx, raw, dir / "out.pdf");
    const nlohmann::json z = catalog_of(qpdf_objects(dir / "out.pdf"))["/Z"];
    // Stops here on a wrong size, as the lines below index the elements.
    ASSERT_EQ(z.size(), 3u);
    // The JSON parser makes a float only of a number with a point or an exponent, so the type
    // tells whether the point was written.
    EXPECT_TRUE(z[0].is_number_float()) << z;
    EXPECT_EQ(z[0].get<double>(), 30000001024.0) << "the float nearest to 3e10, exactly";
    EXPECT_TRUE(z[1].is_number_float()) << z;
    EXPECT_EQ(z[2], 1024) << "a small whole real is written as its digits";
}

TEST(WritePdf, EntriesUnderTheEmptyNameAreDropped) {
    // No key of PDF is empty, and readers lose the rest of the dictionary (qpdf all of an object
    // stream) over one.
    temp_dir dir;
    // The dictionary reads as four pairs: the empty name with 5, /x with 1, the empty name again
    // with the name /y, and /w with true. Dropping a key without its value would shift the pairs,
    // so /x and /w surviving with their own values proves both halves went.
    rewrite(pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Z << / 5 /x 1 / /y /w true >> >>", PAGES, PAGE}),
            dir / "out.pdf");
    EXPECT_EQ(catalog_of(qpdf_objects(dir / "out.pdf"))["/Z"], nlohmann::json::parse(R"({"/w": true, "/x": 1})"));
    EXPECT_EQ(run({"qpdf", "--check", (dir / "out.pdf").string()}).status, 0);
}

TEST(WritePdf, OnlyReachableObjectsNumberedCompactlyWithTheObjectsThatAreNotStreamsPacked) {
    temp_dir dir;
    // 4: an object nothing refers to; 5: a content stream whose /Length is object 6; 7: a
    // reference to an object the file does not have.
    std::string content = "0 0 1 rg 0 0 100 100 re f";
    rewrite(pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Missing 99 0 R >>", PAGES,
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
                              "(nobody refers to me)",
                              "<< /Length 6 0 R >>\nstream\n" + content + "\nendstream",
                              std::to_string(content.size())}),
            dir / "out.pdf");
    const std::string bytes = read_file(dir / "out.pdf");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test of the prefix.
    EXPECT_EQ(bytes.rfind("%PDF-1.7\n", 0), 0u) << "the source's version is kept";

    auto objects = qpdf_objects(dir / "out.pdf");
    // An absent key also reads as null here, so the writer may either drop the entry or write
    // null.
    EXPECT_EQ(catalog_of(objects)["/Missing"], nullptr);
    // The catalog, the page tree, the page and the content stream, then one object stream and
    // the cross-reference stream.
    std::vector<std::string> numbers;
    // The keys come in text order, which is also number order only while the numbers have one
    // digit: "obj:10 0 R" would come before "obj:2 0 R".
    for (auto& [key, value] : objects.items())
        if (key.rfind("obj:", 0) == 0) numbers.push_back(key);
    // The source's 1, 2 and 3 keep their numbers and the content stream goes from 5 to 4. The
    // source's 4 is not reached, and its 6 is not needed once the length is written directly; the
    // object stream takes 5 and the cross-reference stream 6.
    EXPECT_EQ(numbers, (std::vector<std::string>{"obj:1 0 R", "obj:2 0 R", "obj:3 0 R", "obj:4 0 R", "obj:5 0 R",
                                                 "obj:6 0 R"}));
    EXPECT_TRUE(objects["obj:4 0 R"]["stream"]["dict"]["/Length"].is_number_integer())
        << "a stream's length is written in its dictionary";

    auto xref = run({"qpdf", "--show-xref", (dir / "out.pdf").string()});
    // The listing is cut before object 4, whose line gives a byte offset that depends on how well
    // the data compressed.
    EXPECT_EQ(xref.out.substr(0, xref.out.find("4/0")),
              "1/0: compressed; stream = 5, index = 0\n"
              "2/0: compressed; stream = 5, index = 1\n"
              "3/0: compressed; stream = 5, index = 2\n");
    EXPECT_NE(bytes.find("/Type/ObjStm"), std::string::npos);
    EXPECT_NE(bytes.find("/Type/XRef"), std::string::npos);
    EXPECT_EQ(run({"qpdf", "--check", (dir / "out.pdf").string()}).status, 0);
}

TEST(WritePdf, HeaderSaysAtLeastOnePointFive) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"%PDF-1.3", "%PDF-1.5"}, {"%PDF-1.4", "%PDF-1.5"}, {"%PDF-1.6", "%PDF-1.6"}, {"%PDF-2.0", "%PDF-2.0"}};
    temp_dir dir;
    for (const auto& [source, written] : cases) {
        SCOPED_TRACE(source);
        // The first match is the header's, as the header opens the file.
        rewrite(replaced(pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", PAGES, PAGE}), "%PDF-1.7", source),
                dir / "out.pdf");
        // Nine bytes are the eight of the version header and its line end, so a longer version
        // text would fail too.
        EXPECT_EQ(read_file(dir / "out.pdf").substr(0, 9), written + "\n");
    }
}

// Opens `pdf` with MuPDF and gives the raw and the decoded bytes of the stream the catalog names
// under `key`, and that stream's /Filter as text.
struct stream_read {
    std::string raw, decoded, filter;
};
stream_read read_stream(const fs::path& pdf, const char* key) {
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, pdf);
    pdf_document* raw_doc = doc.get();
    fz_buffer* raw = nullptr;
    fz_buffer* decoded = nullptr;
    const char* filter = "";
    guarded(ctx, [&] {
        // The dictionary gives the reference itself, not the object behind it; the stream
        // functions need it for the object number under which the data is found.
        pdf_obj* s = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, raw_doc), PDF_NAME(Root)), key);
        raw = pdf_load_raw_stream(ctx, s);
        decoded = pdf_load_stream(ctx, s);
        // Gives an empty string when there is no /Filter, which is what the metadata case expects.
        filter = pdf_to_name(ctx, pdf_dict_get(ctx, s, PDF_NAME(Filter)));
    });
    // From here the two buffers are dropped when the function returns, after their bytes are
    // copied.
    buffer_ptr r = own(ctx, raw), d = own(ctx, decoded);
    // The filter's name is memory that belongs to MuPDF; it is copied into the result before the
    // document is closed.
    return {buffer_bytes(ctx, raw), buffer_bytes(ctx, decoded), filter};
}

TEST(WritePdf, EncodedStreamsKeepTheirBytesAndPlainOnesAreCompressed) {
    struct Case {
        std::string name;
        std::string stream;
        std::string raw;  // the bytes the output stores; empty: compressed
        std::string filter;
    };
    const std::string text = "BT /F1 12 Tf (plain text, plain text, plain text) Tj ET";
    // In the third case the parameters mean nothing without a filter. Left beside the new
    // FlateDecode they would have a reader undo a predictor that was never applied and spoil the
    // data, so equal decoded bytes show that they are gone.
    const std::vector<Case> cases{
        {"a stream with a filter", stream("/Filter /ASCIIHexDecode", "48656C6C6F>"), "48656C6C6F>", "ASCIIHexDecode"},
        {"a stream without one", stream("", text), "", "FlateDecode"},
        {"an empty filter list and stray parameters", stream("/Filter [] /DecodeParms << /Predictor 12 >>", text), "",
         "FlateDecode"},
        {"XMP metadata, which tools read as it is", stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta/>"),
         "<x:xmpmeta/>", ""},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /S 4 0 R >>", PAGES, PAGE, c.stream});
        write_file(dir / "source.pdf", source);
        rewrite(source, dir / "out.pdf");
        auto before = read_stream(dir / "source.pdf", "S");
        auto after = read_stream(dir / "out.pdf", "S");
        EXPECT_EQ(after.decoded, before.decoded);
        EXPECT_EQ(after.filter, c.filter);
        // Compressed bytes are not spelled out in the table; for those cases the filter and the
        // decoded data are the evidence.
        if (!c.raw.empty()) {
            EXPECT_EQ(after.raw, c.raw);
        }
        EXPECT_EQ(run({"qpdf", "--check", (dir / "out.pdf").string()}).status, 0);
    }
}

// The two parts of the trailer's /ID in hex, or "" when there is none.
std::vector<std::string> id_of(const fs::path& pdf) {
    std::smatch m;
    // Held in a variable because the match points into this text until its parts are copied out.
    std::string bytes = read_file(pdf);
    // Matches only the form the writer uses, upper-case hex without spaces. The trailer's entries
    // are in the dictionary of the cross-reference stream, which is plain text even though its
    // data is compressed.
    if (!std::regex_search(bytes, m, std::regex("/ID\\[<([0-9A-F]*)><([0-9A-F]*)>\\]"))) return {};
    return {m[1], m[2]};
}

TEST(WritePdf, TrailerKeepsInfoAndTheFirstPartOfId) {
    temp_dir dir;
    std::string with_id = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", PAGES, PAGE, "<< /Title (A book) >>"});
    // Only the trailer has /Root, so the entry lands there; without it the fourth object would be
    // unreachable and not written.
    with_id = replaced(with_id, "/Root 1 0 R", "/Root 1 0 R /Info 4 0 R");
    rewrite(with_id, dir / "a.pdf");
    rewrite(with_id, dir / "b.pdf");
    auto a = id_of(dir / "a.pdf"), b = id_of(dir / "b.pdf");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0], "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(b[0], a[0]);
    EXPECT_NE(b[1], a[1]) << "each copy is a version of its own";
    auto info = run({"pdfinfo", (dir / "a.pdf").string()});
    EXPECT_NE(info.out.find("Title:           A book\n"), std::string::npos) << info.out;

    // Takes out the whole entry, from the space before the name to the closing bracket.
    std::string without_id = std::regex_replace(with_id, std::regex(" /ID \\[[^\\]]*\\]"), "");
    rewrite(without_id, dir / "c.pdf");
    EXPECT_EQ(id_of(dir / "c.pdf"), std::vector<std::string>{});
    // `id_of` is also empty for an /ID spelled in another form, so the name itself is looked for
    // as well.
    EXPECT_EQ(read_file(dir / "c.pdf").find("/ID"), std::string::npos);
}

TEST(WritePdf, SameBytesWhateverTheNumberOfThreads) {
    // Enough objects and streams for several object streams and many compressions in flight.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R /Items 3 0 R >>", "", "[]"};
    std::string kids, items;
    const int pages = 300;
    for (int p = 0; p < pages; ++p) {
        // Objects are numbered from 1, so the next one is the size plus one. Each turn adds a
        // page, its content and its annotation: the first page is 4 with 5 and 6, the second is 7,
        // the last 901.
        int page = static_cast<int>(objects.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(page + 1) +
                          " 0 R /Annots [" + std::to_string(page + 2) + " 0 R] >>");
        // The page number in the PDF comment makes each content stream different, so data swapped
        // between two pages would change the file.
        objects.push_back(stream("", fmt::format("0 0 1 rg {} {} 10 10 re f % page {}", p % 190, p / 2 % 190, p)));
        objects.push_back(fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 {} 10] >>", p));
    }
    // Of the 903 objects 300 are streams; the other 603 fill three object streams of 200 and begin
    // a fourth.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    const std::string source = pdf_from_objects(objects);

    temp_dir dir;
    // With one thread compressions run one after another; with eight they can finish in another
    // order than they were asked for.
    work_pool one(1), many(8);
    rewrite(source, dir / "one.pdf", one);
    rewrite(source, dir / "many.pdf", many);
    // A second run on the same pool shows differences that come from timing and not from the
    // number of threads.
    rewrite(source, dir / "again.pdf", many);
    // Removes the second part of /ID, the only bytes meant to differ between runs.
    auto without_new_id = [](const fs::path& pdf) {
        return std::regex_replace(read_file(pdf), std::regex("(/ID\\[<[0-9A-F]*>)<[0-9A-F]*>"), "$1");
    };
    const std::string bytes = without_new_id(dir / "one.pdf");
    EXPECT_EQ(without_new_id(dir / "many.pdf"), bytes);
    EXPECT_EQ(without_new_id(dir / "again.pdf"), bytes);
    // Equal files could be equally broken, so one of them is also checked for validity.
    auto check = run({"qpdf", "--check", (dir / "many.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(run({"qpdf", "--show-npages", (dir / "many.pdf").string()}).out, std::to_string(pages) + "\n");
}

TEST(WritePdf, ADocumentWrittenTwiceGivesTheSameFileWithItsChangesBothTimes) {
    // The writer lets go of the objects it has written; those the job changed or made must stay.
    temp_dir dir;
    write_file(dir / "in.pdf", pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Kept (as stored) >>", PAGES,
                                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                                 stream("", "0 0 1 rg 0 0 10 10 re f")}));
    mupdf_context ctx;
    document_ptr doc = open_pdf_file(ctx, dir / "in.pdf");
    pdf_document* raw = doc.get();
    // Changes an object that came from the file, adds a new one and links it from the catalog; the
    // page tree and the content stream stay as the file has them. Both kinds are needed: the
    // changes exist only in memory, while the rest can be read from the file again.
    guarded(ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(ctx, raw, 0);
        pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), 90);
        pdf_obj* made = pdf_add_new_dict(ctx, raw, 1);
        pdf_dict_puts_drop(ctx, made, "Made", pdf_new_text_string(ctx, "by the job"));
        // Dropping this reference leaves the object in place, as the document's own table holds it
        // under its number.
        pdf_dict_puts_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, raw), PDF_NAME(Root)), "Made", made);
    });
    write_pdf(ctx, raw, dir / "first.pdf");
    // Uses the same open document, so whatever the first writing let go has to be loaded again.
    write_pdf(ctx, raw, dir / "second.pdf");
    auto without_new_id = [](const fs::path& pdf) {
        return std::regex_replace(read_file(pdf), std::regex("(/ID\\[<[0-9A-F]*>)<[0-9A-F]*>"), "$1");
    };
    // Equality alone would also hold if both files had lost the changes, hence the checks of the
    // values below.
    EXPECT_EQ(without_new_id(dir / "second.pdf"), without_new_id(dir / "first.pdf"));
    const nlohmann::json objects = qpdf_objects(dir / "second.pdf");
    const nlohmann::json catalog = catalog_of(objects);
    // qpdf puts "u:" before strings it can give as text.
    EXPECT_EQ(catalog["/Kept"], "u:as stored");
    EXPECT_EQ(objects["obj:" + catalog["/Made"].get<std::string>()]["value"]["/Made"], "u:by the job");
    const std::string page = objects["obj:" + catalog["/Pages"].get<std::string>()]["value"]["/Kids"][0];
    EXPECT_EQ(objects["obj:" + page]["value"]["/Rotate"], 90);
}

TEST(WritePdf, FailuresSayWhatWentWrong) {
    temp_dir dir;
    const std::string plain = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", PAGES, PAGE});
    fs::create_directory(dir / "folder.pdf");
    const std::vector<std::tuple<std::string, fs::path, std::string>> cases{
        {"a folder in the file's place", dir / "folder.pdf", "Is a directory"},
        {"a folder that does not exist", dir / "nowhere" / "out.pdf", "No such file or directory"},
    };
    for (const auto& [name, out, message] : cases) {
        SCOPED_TRACE(name);
        try {
            // The source goes to the temporary folder itself, so the failure comes from writing
            // the output and not from saving the input.
            rewrite(plain, out, work_pool::shared(), dir.path());
            ADD_FAILURE() << "no failure";
        } catch (const processing_failure& e) {
            // The whole message is compared: it is the system's own text, with no path or prefix
            // added.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(WritePdf, RefusesArraysNestedDeeperThanAThreadsStackAllows) {
    // MuPDF's parser gives up far sooner, so the nesting is built in memory.
    temp_dir dir;
    mupdf_context ctx;
    document_ptr doc = one_page_document(ctx, dir);
    pdf_document* raw = doc.get();
    guarded(ctx, [&] {
        pdf_obj* inner = pdf_dict_put_array(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, raw), PDF_NAME(Root)), PDF_NAME(K), 1);
        // Each push returns the new inner array, which takes the next one. With the array under /K
        // that makes 1001 arrays inside one another, past the 1000 levels the message names.
        for (int i = 0; i < 1000; ++i) inner = pdf_array_push_array(ctx, inner, 1);
    });
    try {
        write_pdf(ctx, raw, dir / "out.pdf");
        ADD_FAILURE() << "no failure";
    } catch (const processing_failure& e) {
        EXPECT_EQ(std::string(e.what()), "배열과 사전이 1000단계 넘게 중첩되어 있습니다");
    }
}

TEST(WorkPool, GivesZlibDataOfEachBufferWhicheverThreadRunsIt) {
    work_pool pool(4);
    std::vector<std::string> inputs;
    // The sizes run from 0 to 63000 bytes, so the first input is empty, and the letters start over
    // at 'a' after 26 inputs.
    for (int i = 0; i < 64; ++i) inputs.push_back(std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)));
    std::vector<compression> results;
    // All 64 are handed in before the first result is asked for, so several can be in work at
    // once; each result must still belong to the input at its index.
    for (const auto& in : inputs) results.push_back(pool.deflate(in));
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string out = results[i].get();
        EXPECT_EQ(out, deflate_bytes(inputs[i])) << i;
        // The extra byte gives the empty input a buffer that is not empty and leaves room to
        // notice a result one byte too long.
        std::string back(inputs[i].size() + 1, '\0');
        // Goes in as the room available and comes back as the number of bytes written.
        uLongf len = back.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &len, reinterpret_cast<const Bytef*>(out.data()),
                             out.size()),
                  Z_OK);
        back.resize(len);
        EXPECT_EQ(back, inputs[i]) << i;
    }
    // The standard lets hardware_concurrency return 0 when the number is unknown; the pool must
    // still have one thread.
    EXPECT_EQ(work_pool::shared().threads(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace zor::engine
