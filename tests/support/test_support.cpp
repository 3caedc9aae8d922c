/*
 * Runs real subprocesses for tests and builds PDF files as strings, beside small helpers for
 * folders, files and loopback sockets. The text extraction, the check by outside readers and the
 * rasteriser each put together a command line, hand it to run, and judge the status and captured
 * output that come back. The PDF builders turn page descriptions or generated words into a list of
 * object bodies, which pdf_from_objects numbers, joins and indexes. An object's number is its
 * position in that list, so the order in which bodies are pushed has to match the references
 * written into them.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zor::testing {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
    std::string templ = (fs::temp_directory_path() / "zor-test-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the six X's in the buffer it is given, so templ
    // holds the real name only after this call.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

temp_dir::~temp_dir() {
    // Errors land in ec instead of being thrown, since an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    // Tests make read-only folders; give write access back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Runs even when the loop above stopped early on an error.
    fs::remove_all(path_, ec);
}

std::string mutool_page_text(const fs::path& pdf, int page, bool preserve_whitespace) {
    std::vector<std::string> argv{"mutool", "draw", "-q", "-F", "txt"};
    if (preserve_whitespace) argv.insert(argv.end(), {"-O", "preserve-whitespace"});
    // "-o -" sends the text to standard output, where run captures it; the page number has to come
    // after the file name.
    argv.insert(argv.end(), {"-o", "-", pdf.string(), std::to_string(page)});
    auto r = run(argv);
    if (r.status != 0) throw std::runtime_error("mutool draw failed on " + pdf.string() + ": " + r.err);
    return r.out;
}

// Asks the three readers in turn and gathers their complaints instead of throwing, so one verdict
// can show that several of them object. A reader that cannot be started also ends up here, through
// its status 127.
reader_verdict outside_readers(const fs::path& pdf, const std::vector<int>& text_pages) {
    reader_verdict verdict;
    auto complain = [&](const std::string& reader, const run_output& r) {
        verdict.complaints += reader + " (status " + std::to_string(r.status) + "): " + r.out + r.err + "\n";
    };
    auto check = run({"qpdf", "--check", pdf.string()});
    // qpdf reports on a good file through standard output, so only the status and standard error
    // count as trouble here.
    if (check.status != 0 || !check.err.empty()) complain("qpdf --check", check);
    // Ghostscript says nothing at all about a file it reads without trouble.
    auto gs = run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", pdf.string()});
    if (gs.status != 0 || !gs.out.empty() || !gs.err.empty()) complain("gs", gs);

    // Found from this source file's own path: two steps up from tests/support/test_support.cpp is
    // tests. The source tree therefore has to be in place when the tests run.
    static const fs::path reader = fs::path(__FILE__).parent_path().parent_path() / "e2e" / "pdfjs_read.mjs";
    std::vector<std::string> argv{"node", reader.string(), pdf.string()};
    for (int p : text_pages) argv.push_back(std::to_string(p));
    run_options in_e2e;
    in_e2e.cwd = reader.parent_path();
    auto js = run(argv, in_e2e);
    // With false as the last argument, output that is not JSON gives a discarded value instead of
    // an exception; is_object is then false and the output ends up in the complaints.
    auto answer = nlohmann::json::parse(js.out, nullptr, false);
    // The order matters: indexing by key throws on a value that is not an object, so is_object is
    // asked first. A missing "warnings" key reads as null, which counts as empty.
    if (js.status != 0 || !answer.is_object() || answer.contains("error") || !answer["warnings"].empty()) {
        complain("pdf.js", js);
    }
    // Filled in even when pdf.js complained, as long as it gave a page count; otherwise pages
    // stays -1 and text stays empty.
    if (answer.is_object() && answer.contains("pages")) {
        verdict.pages = answer["pages"].get<int>();
        // JSON keys are strings, so page "3" becomes the map key 3.
        for (auto& [page, text] : answer["text"].items()) verdict.text[std::stoi(page)] = text.get<std::string>();
    }
    return verdict;
}

// Reads bytes unchanged and throws when the file cannot be opened. An empty file gives an empty
// string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open leaves the stream in a failed state that the write cannot clear, so this one
    // check covers the open as well.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The text is written as given, so it has to bring its own "#!" line.
void write_script(const fs::path& path, const std::string& text) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// "a\n\nb\n" gives "a", "" and "b": an empty line in the middle is kept, the final line feed adds
// none, and an empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // Moves on by one character, not by the needle's length, so "aa" is found twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(pause);
    }
    // The last question catches a condition that came true during the final pause. With a limit of
    // 0 the loop is skipped and this is the only time the condition is asked.
    return condition();
}

// Starts the child in its own process group, feeds its input and collects both outputs in one poll
// loop, then reaps it. A non-zero status is returned, not thrown; exceptions are for failing to
// make the pipes or to fork. All strings and pointer arrays are built before fork, because another
// thread might hold the allocator's lock at that moment and the child could then hang on its first
// allocation.
run_output run(const std::vector<std::string>& argv, const run_options& options) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Closed on exec: a child that another thread starts meanwhile must not hold these pipes open,
    // or this run would wait for that child's end as well as its own.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Laid over the copy of our own environment: a value replaces or adds a variable, nullopt
    // removes it.
    for (const auto& [k, v] : options.env) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // These point into env_strings and argv_copy, so each pointer is taken only after its vector
    // has stopped growing; a later push_back could move the strings. Both arrays need a null
    // pointer at the end for exec.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A group of its own lets the timeout kill whatever the child started along with the
        // child.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The copies made by dup2 stay open across exec. The originals go now, as a leftover write
        // end of in_pipe would keep the child from seeing the end of its input.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) close(fd);
        // Status 126 tells a working folder that could not be entered from a program that could
        // not be started, which gives 127.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.cpu_seconds > 0) {
            // The soft limit sends SIGXCPU; a child that survives it meets the hard limit 5
            // seconds later and gets SIGKILL.
            rlimit cpu{rlim_t(options.cpu_seconds), rlim_t(options.cpu_seconds) + 5};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        if (options.address_space_bytes > 0) {
            rlimit as{rlim_t(options.address_space_bytes), rlim_t(options.address_space_bytes)};
            setrlimit(RLIMIT_AS, &as);
        }
        // Tries the name as a path first, relative to the new working folder. execve returns only
        // on failure, and execvpe then searches the PATH of this process, not the one in envp: a
        // PATH set through options.env reaches the child but does not decide which program is
        // found.
        execve(args[0], args.data(), envp.data());
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The child's ends have to be closed here, or the reads below would wait for our own write
    // ends and not see the end of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    std::string input = options.stdin_text.value_or("");
    size_t written = 0;
    if (input.empty()) {
        // Without input the child reads end of file at once. The -1 marks the pipe as closed for
        // the loop and the cleanup.
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else {
        // Input larger than the pipe would block a plain write while the child may itself be
        // blocked on output nobody reads. Non-blocking, the write takes what fits and the loop
        // goes back to reading.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    // A child that ends without reading its input then makes write fail instead of killing the
    // test program. The setting holds for the whole process from here on.
    signal(SIGPIPE, SIG_IGN);

    run_output result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool out_open = true, err_open = true;
    // Ends when both outputs reach end of file, which needs every holder of the write ends to be
    // gone, grandchildren that inherited them included.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            // The output read so far is kept, and a child killed here reports status -9.
            kill(-pid, SIGKILL);
            break;
        }
        // An interrupted poll is tried again; the time left is worked out afresh on each round, so
        // interruptions do not stretch the limit.
        if (poll(fds, n, left) < 0) continue;
        for (int i = 0; i < n; ++i) {
            // A hang-up sets revents too, so a closed output gets here and its read returns 0.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_pipe[1]) {
                ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // A failed write ends the input without failing the run: a child may stop reading
                // early and still succeed.
                if (w < 0 || written == input.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_pipe[0];
            if (r <= 0) {
                (is_out ? out_open : err_open) = false;
            } else {
                (is_out ? result.out : result.err).append(buf, size_t(r));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so peak_rss_kb is not mixed with that of other
    // runs.
    wait4(pid, &status, 0, &usage);
    result.peak_rss_kb = usage.ru_maxrss;
    // Exit codes stay as they are and signals turn negative: exit 3 gives 3, SIGTERM gives -15.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

// Binds to port 0 so that the kernel picks a port, reads the choice back and lets it go. Nothing
// holds the port after the return, so callers should use it soon and cope with it being taken.
int free_port() {
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            throw std::runtime_error("bind failed");
        }
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        int port = ntohs(addr.sin_port);
        // When the kernel hands out 8765 the loop draws again.
        if (port != 8765) return port;
    }
}

int connect_loopback(int port) {
    // Closed on exec, so a program started by run does not keep the connection open after the
    // caller closes it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// The classic locale keeps the decimal sign a point, which PDF syntax requires. The stream's
// default of six significant digits turns 1234.567 into 1234.57, and 1000000 or more would come
// out with an exponent, which PDF does not allow, so sizes have to stay below that.
std::string num(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

}  // namespace

std::string make_pdf(const std::vector<fixture_page>& pages) {
    // Objects: 1 catalog, 2 pages, 3 font, then per page: page object, content stream.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i (0-based) is object 4 + 2i and its content 5 + 2i, so two pages are objects 4 and 6
    // with contents 5 and 7. The pushes in the loop below have to keep this order.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " + num(p.height) + "]";
        if (p.crop_box) {
            // Needs four values; the count is not checked.
            const auto& c = *p.crop_box;
            dict += " /CropBox [" + num(c[0]) + " " + num(c[1]) + " " + num(c[2]) + " " + num(c[3]) + "]";
        }
        if (p.rotate) dict += " /Rotate " + std::to_string(p.rotate);
        dict += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>";
        objects.push_back(dict);
        // The baseline lies 60 points below the top edge, at 782 on a page 842 high. The text goes
        // into a PDF string unescaped, so its parentheses have to balance, and an empty text shows
        // "Page 1", "Page 2" and so on.
        std::string content = "BT /F1 18 Tf 40 " + num(p.height - 60) + " Td (" +
                              (p.text.empty() ? "Page " + std::to_string(i + 1) : p.text) + ") Tj ET\n";
        // Leave a hostile graphics state behind: unbalanced q, a scale, a small clip and red fill.
        content += "q 0.5 0 0 0.5 100 100 cm 0 0 50 50 re W n 1 0 0 rg\n";
        // Replaces the whole stream, the leftover graphics state included.
        if (!p.content.empty()) content = p.content;
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    return pdf_from_objects(objects);
}

// Writes the bodies in order, notes where each one starts and ends with a cross-reference table
// built from those offsets. The bytes above 127 in the second line mark the file as binary for
// tools that would otherwise treat it as text.
std::string pdf_from_objects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the offset of the object's number, as the
        // table requires.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // Entry 0 heads the list of free objects, so the table and /Size count one more than the
    // objects given.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry has to be exactly 20 bytes, since readers find entry n by multiplication: ten
        // digits, a space, five digits, a space, the letter, a space and the line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string make_pdf(int page_count, double width, double height) {
    std::vector<fixture_page> pages(static_cast<size_t>(page_count));
    for (auto& p : pages) {
        p.width = width;
        p.height = height;
    }
    return make_pdf(pages);
}

void rasterise(const std::filesystem::path& pdf, const std::filesystem::path& out, int dpi, int jpeg_quality) {
    // For out "copy.pdf" the images go to "copy-pages" beside it, and they stay there. Every entry
    // of that folder is handed to img2pdf, so it should hold nothing else.
    const std::filesystem::path pages = out.parent_path() / (out.stem().string() + "-pages");
    std::filesystem::create_directories(pages);
    std::vector<std::string> argv{"pdftoppm", "-r", std::to_string(dpi)};
    if (jpeg_quality) argv.insert(argv.end(), {"-jpeg", "-jpegopt", "quality=" + std::to_string(jpeg_quality)});
    else argv.push_back("-gray");
    argv.insert(argv.end(), {pdf.string(), (pages / "p").string()});
    const run_output drawn = run(argv);
    if (drawn.status != 0) throw std::runtime_error("pdftoppm failed: " + drawn.err);
    std::vector<std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(pages)) images.push_back(e.path().string());
    // Folder entries come in no fixed order. pdftoppm pads page numbers with zeros to equal width,
    // so sorting by name gives page order.
    std::sort(images.begin(), images.end());
    std::vector<std::string> put{"img2pdf"};
    // PGM carries no resolution of its own: the page's size is the one pdftoppm drew.
    if (!jpeg_quality) put.insert(put.end(), {"--imgsize", std::to_string(dpi) + "dpix" + std::to_string(dpi) + "dpi"});
    put.insert(put.end(), images.begin(), images.end());
    put.insert(put.end(), {"-o", out.string()});
    const run_output joined = run(put);
    if (joined.status != 0) throw std::runtime_error("img2pdf failed: " + joined.err);
}

std::string make_text_book(int pages) {
    std::vector<fixture_page> out;
    const char* words[] = {"river", "stone", "lamp", "window", "garden", "letter", "orange", "silver", "harbour", "meadow"};
    for (int p = 0; p < pages; ++p) {
        fixture_page page;
        // The ' operator moves down one leading before it shows its text, so the first line sits
        // at 790 - 14 = 776 and the 45th at 160.
        std::string content = "BT /F1 11 Tf 14 TL 50 790 Td\n";
        for (int line = 0; line < 45; ++line) {
            std::string shown;
            for (int k = 0; k < 7; ++k)
                shown += std::string(words[(p * 7 + line * 3 + k) % 10]) + std::to_string(p) + std::to_string(line * 7 + k) + " ";
            content += "(" + shown + ") '\n";
        }
        page.content = content + "ET\n";
        out.push_back(page);
    }
    return make_pdf(out);
}

// Draws every page from one stream of pseudo-random numbers, in which line_shift has no part: the
// same seed and page count give the same words and line breaks with or without shifts.
std::string make_prose_book(int pages, const std::function<double(int page, int line)>& line_shift, uint32_t seed) {
    static const char* words[] = {"the",    "river",  "runs",    "past",   "an",      "old",     "stone",   "mill",
                                  "where",  "lamps",  "burn",    "late",   "and",     "windows", "open",    "onto",
                                  "quiet",  "gardens", "of",     "orange", "trees",   "silver",  "letters", "arrive",
                                  "by",     "boat",   "from",    "every",  "harbour", "along",   "meadow",  "roads"};
    // A small fixed generator, so that every run draws the same book.
    uint32_t state = seed;
    // A xorshift step. A state of 0 would stay 0 for good, which is why the seed must not be 0.
    auto next = [&](uint32_t n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % n;
    };
    // Adds whole words until the length is reached, so the result can run up to 7 characters over.
    auto text_of = [&](size_t chars) {
        std::string t;
        while (t.size() < chars) t += std::string(t.empty() ? "" : " ") + words[next(32)];
        return t;
    };
    // Objects 1 to 5 are fixed, so page p is object 6 + 2p and its content 7 + 2p. The empty
    // second body keeps the page tree's place until all kids are known.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        std::string content;
        int line = 0;
        auto draw = [&](const char* font, double size, double x, double y, const std::string& t) {
            // Only the drawn position is shifted; y in the layout below stays as it was, so moving
            // one line does not push the following ones.
            const double up = line_shift ? line_shift(p, line) : 0.0;
            content += std::string("BT /") + font + " " + num(size) + " Tf 1 0 0 1 " + num(x) + " " + num(y + up) + " Tm (" + t +
                       ") Tj ET\n";
            ++line;
        };
        double y = 720;
        if (next(3) == 0) {
            draw("F3", 14, 72, y, std::to_string(p + 1) + " " + text_of(18 + next(20)));
            y -= 26;
        }
        // Body text stops above 110, which keeps it clear of the page number at 60. The same test
        // inside the blocks cuts a paragraph or code block short at the foot of the page.
        while (y > 110) {
            if (next(4) == 0) {
                // A block of code lines, indented.
                for (uint32_t k = 0, n = 2 + next(4); k < n && y > 110; ++k, y -= 11.5)
                    draw("F2", 9.5, 90, y, "> " + text_of(10 + next(40)));
                y -= 6;
                continue;
            }
            for (uint32_t k = 0, n = 2 + next(6); k < n && y > 110; ++k, y -= 13.2)
                draw("F1", 10.5, k == 0 ? 90 : 72, y, text_of(k + 1 == n ? 12 + next(50) : 78 + next(6)));
            y -= 6;
        }
        draw("F1", 10.5, 300, 60, std::to_string(p + 1));
        kids += std::to_string(6 + 2 * p) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                          "/F3 5 0 R >> >> /Contents " + std::to_string(7 + 2 * p) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdf_from_objects(objects);
}

}  // namespace zor::testing
