/*
 * Builds the list of tools that the protocol layer offers: for each a name, a description for the
 * client, an input schema and a handler. The schemas do double duty, since they are shown to
 * clients and also drive apply_input_schema, which fills in defaults before a handler runs. The
 * handlers are thin closures that pass the checked arguments to the studio control, watermark and
 * ledger functions. What they need is captured by value when the list is built, so they stay
 * usable after the configuration passed in is gone.
 */
#include "tool_list.h"

#include "batch_tool.h"
#include "buyer_list.h"
#include "issuance_ledger.h"
#include "job.h"
#include "studio.h"
#include "studio_ledger.h"
#include "studio_tools.h"
#include "trace_tools.h"
#include "watermark_tool.h"

namespace zor::mcp {
namespace {

constexpr const char* START_STUDIO_DESCRIPTION =
    "\n"
    "Start the ZOR Watermark Studio local web UI (dark glassmorphism).\n"
    "Opens http://127.0.0.1:8765 so the user can drag-and-drop PDFs.\n"
    "Call this when the user wants the watermark UI or to process PDFs visually.\n";

// The argument names here must match the properties of watermark_schema, as nothing ties the two
// together. The opacity range is stated in this text alone; the schema gives opacity a type and a
// default but no limits.
constexpr const char* WATERMARK_PDF_DESCRIPTION =
    "\n"
    "Apply ZOR CLASS LICENSE diagonal text watermark to a PDF and insert legal pages\n"
    "(new page 2 + new last page). Does NOT use image watermarks.\n"
    "\n"
    "Args:\n"
    "    input_path: Absolute path to source PDF\n"
    "    output_path: Optional output path (default: <stem>_ZOR_watermarked.pdf next to input)\n"
    "    text: Diagonal watermark phrase\n"
    "    buyer: Licensee name for legal page\n"
    "    order: Order / ID for legal page\n"
    "    opacity: Watermark opacity 0.05\u20130.22\n"
    "    fontsize: Watermark font size\n"
    "    step: Tile density (smaller = denser full-page fill)\n"
    "    legal_lang: ko | en | both\n"
    "    no_legal: If true, skip legal pages\n"
    "    no_print: If true, the copy may not be printed\n"
    "    no_copy: If true, text and images may not be copied from the copy\n"
    "    (The source's own print and copy restrictions are always kept. A restricted copy is encrypted\n"
    "    with AES-256 and opens without a password.)\n";

// The question marks on issued and legal_lang match the item schema in listed_tools, where just
// buyer and order are required.
constexpr const char* WATERMARK_PDF_BATCH_DESCRIPTION =
    "\n"
    "Issue one PDF to many licensees in one job: one watermarked copy per buyer, each with its own\n"
    "legal pages (new page 2 + new last page) naming that buyer. The book is stamped once, so a\n"
    "batch takes little more time than one copy.\n"
    "\n"
    "Args:\n"
    "    input_path: Absolute path to source PDF\n"
    "    buyers: One entry per copy: {buyer, order, issued?, legal_lang?}\n"
    "    output_dir: Folder of the copies (default: <stem>_copies next to input); each copy is\n"
    "        <stem>_<order>_watermarked.pdf, numbered when two orders meet\n"
    "    text, opacity, fontsize, step, legal_lang, no_legal, no_print, no_copy: as for watermark_pdf\n";

// The two report languages are repeated in the tool's schema and in the check at the top of
// identify_copy; a new language has to be added in all three places.
constexpr const char* IDENTIFY_COPY_DESCRIPTION =
    "\n"
    "Identify which issued copy a leaked or suspect PDF came from, using the issuance ledger\n"
    "(ledger.sqlite3 in the data folder, or the one ZOR_WM_LEDGER names). Names a copy only when\n"
    "its fingerprint clears a false-match bound of 1e-9 for the whole ledger; otherwise answers\n"
    "NOT IDENTIFIED. A copy whose buyer asked to be forgotten is named with \"buyer: (erased)\".\n"
    "\n"
    "Args:\n"
    "    input_path: Absolute path to the suspect PDF\n"
    "    report_path: Where to write the evidence report PDF (empty: no report). It names each copy\n"
    "        with its ledger row, score and bound, shows the matched pages beside the master's (the\n"
    "        master is looked for among the studio's uploads by its SHA-256) and says how the bound\n"
    "        was computed; it never contains the ledger's secret\n"
    "    report_lang: The report's language, \"ko\" or \"en\"\n";

// The default limit of 50 comes from the schema, and list_issued_copies clamps whatever is passed
// to between 0 and 10000.
constexpr const char* LIST_ISSUED_COPIES_DESCRIPTION =
    "\n"
    "List copies recorded in the issuance ledger, newest first.\n"
    "\n"
    "Args:\n"
    "    query: Part of a buyer, order or source name, the start of a copy ID, or a short code (empty: all)\n"
    "    limit: At most this many copies\n";

// Describes an optional property: because it has a default, apply_input_schema supplies the value
// when a client leaves it out, and the handler can read it with at(). For example,
// property("string", "") gives {"type": "string", "default": ""}.
json property(const char* type, json fallback) { return {{"type", type}, {"default", std::move(fallback)}}; }

// Even without parameters the schema keeps an empty properties object, the shape expected of an
// input_schema.
json no_parameters() { return {{"type", "object"}, {"properties", json::object()}}; }

// The mark's and the copy's settings after its text, the same for one copy and for a batch, in
// the order the tool list has always shown them.
void with_copy_settings(json& schema) {
    // The ordered JSON type keeps keys in order of insertion, so these settings are listed after
    // whatever properties the schema already has. The reference points into schema, whose members
    // are stored in a vector; adding another key to schema itself while it is in use could leave
    // it dangling.
    json& properties = schema["properties"];
    properties["opacity"] = property("number", engine::DEFAULT_OPACITY);
    properties["fontsize"] = property("number", engine::DEFAULT_FONTSIZE);
    properties["step"] = property("number", engine::DEFAULT_STEP);
    properties["legal_lang"] = property("string", engine::DEFAULT_LEGAL_LANG);
    properties["no_legal"] = property("boolean", false);
    properties["no_print"] = property("boolean", false);
    properties["no_copy"] = property("boolean", false);
}

}  // namespace

// The instructions mention start_studio and watermark_pdf by name, so renaming either tool means
// changing this text too.
server_identity studio_identity() {
    return {studio::SERVER_NAME, "1.0.0",
            "ZOR Watermark Studio. Start the local glass UI with start_studio, or watermark a PDF file with "
            "watermark_pdf (ZOR CLASS LICENSE diagonal text + legal pages)."};
}

std::vector<tool> listed_tools(const server_config& config) {
    // The three studio tools share one studio_control, kept alive by their closures. A shared
    // pointer also keeps the closures copyable, which std::function demands.
    auto studio = std::make_shared<studio_control>(config);
    const auto base = config.bundle_dir;
    // The ledger's whereabouts are settled once here from the configuration, and each handler that
    // needs them takes its own copy.
    const issuing::studio_ledger ledger(config.data_dir, config.ledger_env, config.backup_env);

    json start_schema = {{"type", "object"}, {"properties", {{"open_browser", property("boolean", true)}}}};
    // input_path has no default and is therefore listed as required; without that entry a call
    // lacking it would reach the handler and fail there in at().
    json watermark_schema = {
        {"type", "object"},
        {"properties",
         {
             {"input_path", {{"type", "string"}}},
             {"output_path", property("string", "")},
             {"text", property("string", engine::DEFAULT_MARK)},
             {"buyer", property("string", engine::DEFAULT_BUYER)},
             {"order", property("string", engine::DEFAULT_ORDER)},
         }},
        {"required", json::array({"input_path"})},
    };
    // Added last, so that clients see the paths and texts before the numeric settings and
    // switches.
    with_copy_settings(watermark_schema);

    json string_type = {{"type", "string"}};
    // The item schema and the limits on the number of entries inform the client.
    // apply_input_schema checks that buyers is an array and leaves its items to the tool, so
    // watermark_pdf_batch has to check each entry itself. The legal_lang inside an entry is
    // separate from the batch-wide one that with_copy_settings adds.
    json batch_schema = {
        {"type", "object"},
        {"properties",
         {
             {"input_path", string_type},
             {"buyers",
              {{"type", "array"},
               {"items",
                {{"type", "object"},
                 {"properties",
                  {{"buyer", string_type}, {"order", string_type}, {"issued", string_type}, {"legal_lang", string_type}}},
                 {"required", json::array({"buyer", "order"})}}},
               {"minItems", 1},
               {"maxItems", engine::MAX_BUYER_ROWS}}},
             {"output_dir", property("string", "")},
             {"text", property("string", engine::DEFAULT_MARK)},
         }},
        {"required", json::array({"input_path", "buyers"})},
    };
    with_copy_settings(batch_schema);

    // The order here is the order clients see, and a test compares it with the headings of MCP.md.
    // Handlers whose function returns a plain string wrap it with the error flag off, so a failure
    // reported as text goes out unflagged, while an exception is turned into a flagged result by
    // the server. The batch and ledger functions build their own tool_result.
    return {
        {"start_studio", START_STUDIO_DESCRIPTION, start_schema,
         [studio](const json& args) { return tool_result{studio->start_studio(args.at("open_browser").get<bool>()), false, nullptr}; }},
        {"studio_status", "Check whether the local Watermark Studio UI is running.", no_parameters(),
         [studio](const json&) { return tool_result{studio->studio_status(), false, nullptr}; }},
        {"stop_studio", "Stop the local Watermark Studio UI server.", no_parameters(),
         [studio](const json&) { return tool_result{studio->stop_studio(), false, nullptr}; }},
        {"watermark_pdf", WATERMARK_PDF_DESCRIPTION, watermark_schema,
         [base, ledger](const json& args) { return tool_result{watermark_pdf(args, base, ledger), false, nullptr}; }},
        {"watermark_pdf_batch", WATERMARK_PDF_BATCH_DESCRIPTION, batch_schema,
         [base, ledger](const json& args) { return watermark_pdf_batch(args, base, ledger); }},
        {"identify_copy", IDENTIFY_COPY_DESCRIPTION,
         {{"type", "object"},
          {"properties",
           {{"input_path", {{"type", "string"}}},
            {"report_path", property("string", "")},
            {"report_lang", {{"type", "string"}, {"enum", json::array({"ko", "en"})}, {"default", "ko"}}}}},
          {"required", json::array({"input_path"})}},
         [base, ledger](const json& args) { return identify_copy(args, base, ledger); }},
        {"list_issued_copies", LIST_ISSUED_COPIES_DESCRIPTION,
         {{"type", "object"}, {"properties", {{"query", property("string", "")}, {"limit", property("integer", 50)}}}},
         [ledger](const json& args) { return list_issued_copies(args, ledger); }},
    };
}

}  // namespace zor::mcp
