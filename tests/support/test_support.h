// Shared helpers for the studio's tests: throwaway folders, real subprocesses, free loopback
// ports and tiny PDF fixtures generated at test time. Deliberately independent of the code under
// test: subprocesses are started with fork/exec here, not through the studio's platform layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zor::testing {

// A fresh folder below the system temp folder, removed with everything in it on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct run_options {
    std::filesystem::path cwd;                          // empty: inherit
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt) on top of ours
    std::optional<std::string> stdin_text;              // nullopt: /dev/null
    int timeout_seconds = 120;                          // SIGKILL after this
    int cpu_seconds = 0;                                // 0: no limit; else RLIMIT_CPU of the child (SIGXCPU/SIGKILL)
    long long address_space_bytes = 0;                  // 0: no limit; else RLIMIT_AS of the child
};

struct run_output {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
    long peak_rss_kb = 0;  // the child's peak resident set (ru_maxrss of wait4)
};

run_output run(const std::vector<std::string>& argv, const run_options& options = {});

// The text of a 1-based page as `mutool draw -F txt` extracts it: unlike poppler it keeps 45-degree
// text whole, and it puts the stamp after a page's horizontal lines. preserve_whitespace keeps
// no-break spaces apart from plain ones.
std::string mutool_page_text(const std::filesystem::path& pdf, int page, bool preserve_whitespace = false);

// What three readers that did not write `pdf` make of it: qpdf --check, Ghostscript drawing every
// page to its null device, and pdf.js (the reader of Firefox, through tests/e2e/pdfjs_read.mjs).
struct reader_verdict {
    std::string complaints;           // each reader's errors and warnings; empty when all read it cleanly
    int pages = -1;                   // the page count pdf.js reads, -1 when it cannot open the file
    std::map<int, std::string> text;  // pdf.js's text of each page asked for (1-based)
};
reader_verdict outside_readers(const std::filesystem::path& pdf, const std::vector<int>& text_pages = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// A shell script at `path` that its owner may run (a fake desktop opener, a fake assistant CLI).
void write_script(const std::filesystem::path& path, const std::string& text);

// The lines of a text, without their line feeds; a last line without one counts.
std::vector<std::string> lines_of(const std::string& text);
// How often `needle` occurs in `hay`, overlapping occurrences included.
size_t count_of(const std::string& hay, const std::string& needle);
// Asks `condition` every `pause` until it holds or `limit` has passed; then asks once more.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(40),
                std::chrono::milliseconds pause = std::chrono::milliseconds(20));

// A TCP port on 127.0.0.1 that was free a moment ago (never 8765).
int free_port();
// A socket connected to 127.0.0.1:port (close it when done), or -1 when nothing accepts.
int connect_loopback(int port);

// One page of a generated PDF fixture. Boxes are [x0 y0 x1 y1] in points.
struct fixture_page {
    double width = 595, height = 842;
    int rotate = 0;
    std::optional<std::vector<double>> crop_box;
    std::string text = "";  // a line of Helvetica text drawn near the top, when not empty
    std::string content = "";  // when not empty, the page's whole content stream instead
};
// A complete, valid PDF with the given pages (a page's content leaves a scaled, clipped, coloured
// graphics state behind on purpose, so a stamp drawn after it must not inherit it).
std::string make_pdf(const std::vector<fixture_page>& pages);
std::string make_pdf(int page_count, double width = 595, double height = 842);
// A book of `pages` A4 pages of body text, each page saying something of its own (45 lines of
// words numbered by page and line): what traced copies are matched and read back by.
std::string make_text_book(int pages);
// A book of `pages` letter pages of prose in Helvetica, laid out as a book's pages are and each
// page its own: a heading on some pages, paragraphs of ragged lines (the first indented, the
// last short), blocks of Courier code lines, a page number at the foot. `line_shift(page, line)`
// (0-based, lines counted down the page, the page number included) moves that line up by so many
// points: a copy whose lines moved, as the text layer of a traced copy moves them. Another `seed`
// (not 0) draws another book laid out alike.
std::string make_prose_book(int pages, const std::function<double(int page, int line)>& line_shift = {},
                            uint32_t seed = 2463534242u);
// pdftoppm at `dpi` (grey, lossless, or colour JPEG of `jpeg_quality` when it is not 0), then
// img2pdf: an image-only PDF of the pages of `pdf`, written to `out`, as a leaker turns pages into
// pictures. Throws std::runtime_error with the tool's message when either fails. The grey pages
// go through PGM, the same pixels as PNG without its encoding (most of pdftoppm's time).
void rasterise(const std::filesystem::path& pdf, const std::filesystem::path& out, int dpi, int jpeg_quality = 0);
// A complete PDF whose objects 1, 2, ... have the given bodies ("<< ... >>", or a dictionary
// followed by its stream); object 1 is the catalog. A static /ID keeps the output repeatable.
std::string pdf_from_objects(const std::vector<std::string>& objects);

}  // namespace zor::testing
