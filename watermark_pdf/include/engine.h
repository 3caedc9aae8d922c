// The watermark engine: the only code of the studio that reads or writes PDF.
//
// One job (process_pdf) opens a source document, lays the tiled 45-degree text stamp over every
// page, inserts the two legal notice pages when asked, and saves a complete new file. A job owns
// its document and its own MuPDF context for the length of one call; the engine keeps nothing
// between calls, so jobs may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zor::engine {

inline constexpr std::string_view DEFAULT_MARK = "ZOR CLASS LICENSE";

// A keyed symbol of a traced copy: +1 or -1 for (layer, master page, slot), the same for the same
// arguments every time it is asked. Derived from the ledger's secret by the caller; the engine
// only asks (trace_mark.h names the layers and slots).
using symbol_source = std::function<int(int layer, int master_page, int slot)>;

// What makes one copy traceable: its identity in the file's weak places and the keyed symbols
// that move its stamp's copies.
struct copy_mark {
    uint64_t copy_id = 0;  // random, never personal data
    symbol_source symbol;  // required
    std::string code;      // short code drawn small in every content page's stamp; empty: none
    // The records of this source's master (process_info::trace_master) that earlier copies were
    // issued with, any order. A copy whose stamp one of them was made for follows it instead of
    // reading every page of the source again; without one it makes the record itself.
    std::vector<std::shared_ptr<const std::string>> recorded_masters;
};

// Inputs of one job besides the two paths. Every field is required; the engine applies no
// defaults of its own beyond the stamp's clamping (opacity to [0.05, 0.22], font size to [16, 48]).
struct watermark_settings {
    std::string text;        // the mark; empty draws DEFAULT_MARK on content pages
    std::string buyer;       // licensee named on the legal pages
    std::string order;       // order or identification number on the legal pages
    std::string issued;      // issue date, "YYYY-MM-DD" by convention, not validated
    double opacity = 0.1;    // fill opacity of the content pages' stamp
    double fontsize = 26;    // points
    double step = 110;       // tile spacing in points, never clamped here
    bool add_legal = true;   // insert the legal pages at 2 and at the end
    std::string legal_lang;  // "en", "both", anything else Korean
    // Restrictions added to the source's own permissions (which are always kept): a copy that
    // restricts anything is saved encrypted with an empty user password (copy_permissions.h).
    bool no_print = false;
    bool no_copy = false;
    // A traced copy; absent, every page gets the plain stamp and the file carries no copy ID.
    std::optional<copy_mark> trace;
};

// Result of a successful job.
struct process_info {
    int pages = 0;                        // page count of the saved document
    int content_pages = 0;                // page count of the source, every one stamped
    std::vector<int> legal_pages_1based;  // [2, pages] with legal pages, else empty
    std::string output;                   // the destination exactly as the caller passed it
    // For a traced copy: what reading the marks back needs of this master (trace_read.h), to be
    // kept with the copy's record; the very record it followed, when it followed one unchanged
    // (copy_mark::recorded_masters), and one string for every copy of a batch that shares it.
    // Null when not traced.
    std::shared_ptr<const std::string> trace_master;
    // The copy's permission flags (/P) when it was saved encrypted to carry restrictions; nullopt
    // when it restricts nothing and was saved without encryption.
    std::optional<int> permissions;
};

// The engine's one failure type. what() is the message a front end shows the user, once.
class processing_failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one job. The output is written to a temporary file beside dst and renamed into place, so
// a failed job never leaves a partial file and never touches src, even when dst names src.
// Missing folders above dst are created. Throws processing_failure.
process_info process_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                         const watermark_settings& settings);

}  // namespace zor::engine
