// The ledger at the sizes `identify` meets: recording N copies of one book (a 150 KB master blob
// shared by all), opening for issuing (the whole-file check) and for reading, listing every copy
// of the book, a search, and scoring a suspect's S symbols against every copy.
//   ledger-scale FILE COPIES SYMBOLS      (FILE is replaced)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_hash.h"
#include "issuance_ledger.h"
#include "scoring.h"

using namespace zor::ledger;
using clock_type = std::chrono::steady_clock;

static double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ledger-scale FILE COPIES SYMBOLS\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const int copies = std::stoi(argv[2]), symbols = std::stoi(argv[3]);
    // SQLite keeps a write-ahead log and its index beside the database under these two suffixes,
    // so all three go together; a leftover from an earlier run would otherwise lie next to a new
    // file. Removing a missing file is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    // Built once before the clock starts; each record below copies only the pointer, not the
    // 150,000 bytes.
    const auto master = std::make_shared<const std::string>(150000, 'm');
    const std::string book = sha256_hex("book");

    auto start = clock_type::now();
    {
        // The inner block destroys the ledger before record_ms is taken, so closing it is part of
        // the measured time and the file is closed before its size is read.
        auto ledger = issuance_ledger::open_for_issuing(file);
        for (int i = 0; i < copies; ++i) {
            copy_record r;
            r.id = ledger.new_copy_id();
            r.source_name = "fullrefman.pdf";
            r.source_sha256 = book;
            r.output_sha256 = sha256_hex(r.id.hex());
            r.buyer = "buyer " + std::to_string(i);
            r.order = "ORD-" + std::to_string(i);
            r.issued = "2026-12-18";
            r.settings_json = R"({"fontsize":26,"step":110})";
            r.master_info = master;
            ledger.record(r);
        }
    }
    const double record_ms = ms_since(start);
    std::printf("record %d copies: %.0f ms (%.2f ms a copy), file %.1f MB\n", copies, record_ms, record_ms / copies,
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    start = clock_type::now();
    // The unnamed result is destroyed at the end of this statement, so the time includes closing,
    // and no issuing handle remains when the reader opens.
    issuance_ledger::open_for_issuing(file);
    std::printf("open for issuing (whole-file check): %.1f ms\n", ms_since(start));
    start = clock_type::now();
    auto reader = issuance_ledger::open_for_reading(file);
    std::printf("open for reading: %.1f ms\n", ms_since(start));
    start = clock_type::now();
    const auto all = reader.copies_of_source(book);
    std::printf("copies_of_source: %zu copies in %.1f ms\n", all.size(), ms_since(start));
    start = clock_type::now();
    const auto found = reader.search("buyer 99", 100);
    std::printf("search \"buyer 99\": %zu copies in %.1f ms\n", found.size(), ms_since(start));

    // The fixed seed gives the same suspect on each run; its values are drawn without regard to
    // any copy's symbols.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> soft(-1, 1);
    std::vector<soft_symbol> read(static_cast<std::size_t>(symbols));
    for (auto& s : read) s = {soft(rng), 1.0};
    // One buffer serves all copies: each pass overwrites every element, so the timed loop does not
    // allocate it anew.
    std::vector<std::int8_t> x(read.size());
    start = clock_type::now();
    const symbol_key key(reader.secret());
    int claimed = 0;
    for (const auto& c : all) {
        // Symbol i is asked for by i / 64 and i % 64: i = 130 gives 2 and 2.
        for (int i = 0; i < symbols; ++i)
            x[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(key.symbol(c.id, 1, i / 64, i % 64));
        claimed += judge(read, x, all.size()).claimed;
    }
    const double score_ms = ms_since(start);
    // Milliseconds times 1000 are microseconds: 500 ms for 1000 copies of 1000 symbols prints 0.50
    // us a symbol.
    std::printf("score %zu copies x %d symbols: %.0f ms (%.2f us a symbol), %d claimed\n", all.size(), symbols, score_ms,
                1000 * score_ms / (static_cast<double>(all.size()) * symbols), claimed);
    return 0;
}
