/*
 * Writes a PDF report with a suspect file's details, the copies it was matched to and its rendered
 * pages beside the master's. The lay_out functions drive one report_layout, which records lines,
 * images and rectangles page by page while a cursor, y_, runs down from the top margin. Its finish
 * then embeds the fonts and turns each recorded page into a content stream. Positions are points
 * measured down from the page's top until add_page flips them to PDF's upward axis. finish has to
 * be called once, after all the layout and before the document is saved.
 */
#include "evidence_report.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "fonts/font_embed.h"
#include "fonts/font_layout.h"
#include "fonts/font_search.h"
#include "job/process_phases.h"
#include "mupdf/mupdf_boundary.h"
#include "pdf_number.h"
#include "report/report_text.h"
#include "utf8.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

// A4 in points, with the margins the text keeps.
constexpr double PAGE_W = 595.276, PAGE_H = 841.89;
// y grows downward, so BOTTOM is 841.89 - 56 = 785.89, the lowest point flowing text may reach.
constexpr double LEFT = 50, RIGHT = PAGE_W - 50, TOP = 56, BOTTOM = PAGE_H - 56;
constexpr double LABEL_W = 140;
constexpr double TITLE_SIZE = 18, HEADING_SIZE = 12.5, BODY_SIZE = 9.5, SMALL_SIZE = 8;
// A drawn page's box, two to a row, two rows to a report page, and the pixels per point it is
// rendered at: enough to read a line of body text beside the master's, small enough that a
// report of two dozen pairs stays a few megabytes.
constexpr double RENDER_W = 236, RENDER_H = 300, RENDER_SCALE = 1.6;
using image_ptr = mupdf_ptr<fz_image, fz_drop_image>;

// baseline is measured down from the page's top and is what add_page draws at. The line's own
// baseline is relative to the box it was laid out in, which for wrapped text starts at 0.
struct placed_line {
    box_line line;
    double x = 0, baseline = 0, size = 0;
    double grey = 0.1;
};

struct placed_image {
    std::size_t image = 0;  // index into the report's images
    double x = 0, top = 0, w = 0, h = 0;
};

struct placed_rect {
    double x = 0, top = 0, w = 0, h = 0;
    double grey = 0.6;
    bool fill = false;
};

struct report_page_content {
    std::vector<placed_line> lines;
    std::vector<placed_image> images;
    std::vector<placed_rect> rects;
};

// The report laid out top to bottom: text wraps within its box, a block that does not fit on what
// is left of a page starts the next one.
class report_layout {
public:
    // The first page is opened at once, so pages_.back() is valid in every later call.
    report_layout(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc), fonts_(ctx, find_body_font()) { new_page(); }

    double y() const { return y_; }
    void space(double points) { y_ += points; }
    void new_page() {
        pages_.emplace_back();
        y_ = TOP;
    }
    // Call this before taking y(), since it may move the cursor to a new page. A block that ends
    // exactly at BOTTOM still fits.
    void need(double points) {
        if (y_ + points > BOTTOM) new_page();
    }

    // Text set from `left` to `right`, starting a new page where a line would pass the bottom.
    void text(std::string_view utf8, double size, double left = LEFT, double right = RIGHT, double grey = 0.1) {
        const auto lines = wrap(utf8, size, left, right);
        for (const box_line& l : lines) {
            need(size * 1.45);
            // The break is checked line by line, so a long paragraph can run on to the next page.
            // A 9.5-point line has its baseline 9.5 below the cursor and advances it by 13.775.
            place(l, left, size, grey);
            y_ += size * 1.45;
        }
    }

    // A label and its value side by side; the value wraps in its own column.
    void field(std::string_view label, std::string_view value) {
        const auto label_lines = wrap(label, BODY_SIZE, LEFT, LEFT + LABEL_W - 8);
        const auto value_lines = wrap(value, BODY_SIZE, LEFT + LABEL_W, RIGHT);
        const std::size_t n = std::max(label_lines.size(), value_lines.size());
        need(double(n) * BODY_SIZE * 1.45);
        // Both columns start from this height, read after the page break check, and place works
        // from y_, so y_ is set again for each line. A one-line label beside a three-line value
        // takes 3 * 9.5 * 1.45 = 41.325 points.
        const double top = y_;
        for (std::size_t k = 0; k < label_lines.size(); ++k) {
            y_ = top + double(k) * BODY_SIZE * 1.45;
            place(label_lines[k], LEFT, BODY_SIZE, 0.4);
        }
        for (std::size_t k = 0; k < value_lines.size(); ++k) {
            y_ = top + double(k) * BODY_SIZE * 1.45;
            place(value_lines[k], LEFT + LABEL_W, BODY_SIZE, 0.1);
        }
        y_ = top + double(n) * BODY_SIZE * 1.45;
    }

    void heading(std::string_view utf8) {
        // Keeps a heading from standing alone at the foot of a page. Of these 50 points a one-line
        // heading and its spacing take 10 + 18.125 + 3.75 = 31.875, which leaves room for one body
        // line of 13.775.
        need(HEADING_SIZE * 4);
        space(HEADING_SIZE * 0.8);
        text(utf8, HEADING_SIZE, LEFT, RIGHT, 0.05);
        pages_.back().rects.push_back({LEFT, y_ - HEADING_SIZE * 0.9, RIGHT - LEFT, 0.6, 0.55, true});
        space(HEADING_SIZE * 0.3);
    }

    // Neither moves the cursor nor breaks the page, so the caller reserves the room first.
    void rect(double x, double top, double w, double h, double grey, bool fill) {
        pages_.back().rects.push_back({x, top, w, h, grey, fill});
    }

    // Text in a box at a fixed place (no page break): what does not fit is cut.
    void text_in(std::string_view utf8, double size, double left, double top, double right, double bottom) {
        // The layout gets the real box here, so the baselines it returns are already page
        // positions and are stored unchanged, where place computes its own from the cursor.
        std::vector<box_glyph> glyphs = glyphs_of(utf8, size);
        for (const box_line& l : lay_out_in_box(glyphs, {left, top, right, bottom}, size, size * 1.45))
            pages_.back().lines.push_back({l, left, l.baseline, size, 0.25});
    }

    // Page `page` (0-based) of the PDF at `file`, drawn to fit w by h with its top-left corner at
    // (x, top); returns the drawn size.
    std::pair<double, double> page_image(const fs::path& file, int page, double x, double top, double w, double h) {
        pdf_document* doc = document(file);
        pdf_page* raw_page = nullptr;
        guarded(ctx_, [&] { raw_page = pdf_load_page(ctx_, doc, page); });
        const page_ptr owner = own(ctx_, raw_page);
        fz_rect bounds{};
        guarded(ctx_, [&] { bounds = fz_bound_page(ctx_, &raw_page->super); });
        // The floor of 1 keeps an empty page box from causing a division by zero below.
        const double pw = std::max(1.0, double(bounds.x1 - bounds.x0)), ph = std::max(1.0, double(bounds.y1 - bounds.y0));
        // The smaller ratio keeps the page's proportions. An A4 page in a 236 by 300 box gives
        // min(0.396, 0.356), so it is drawn at about 212 by 300 points and, times 1.6, rendered at
        // about 339 by 480 pixels. A page smaller than the box is enlarged.
        const double fit = std::min(w / pw, h / ph);
        const float scale = float(fit * RENDER_SCALE);
        fz_pixmap* raw_pix = nullptr;
        guarded(ctx_, [&] {
            raw_pix = fz_new_pixmap_from_page(ctx_, &raw_page->super, fz_scale(scale, scale), fz_device_rgb(ctx_), 0);
        });
        const pixmap_ptr pix(raw_pix, {ctx_});
        fz_image* raw_image = nullptr;
        guarded(ctx_, [&] { raw_image = fz_new_image_from_pixmap(ctx_, raw_pix, nullptr); });
        const image_ptr image(raw_image, {ctx_});
        pdf_obj* ref = nullptr;
        guarded(ctx_, [&] { ref = pdf_add_image(ctx_, doc_, raw_image); });
        // An image's position in images_ is also the number in its resource name, so entries must
        // not be removed or reordered before finish.
        images_.push_back(own(ctx_, ref));
        const double dw = pw * fit, dh = ph * fit;
        pages_.back().images.push_back({images_.size() - 1, x, top, dw, dh});
        return {dw, dh};
    }

    // Embeds the fonts and makes the document's pages.
    void finish() {
        // Embedding waits until the layout has asked fonts_ for all its glyphs, and comes before
        // add_page, which puts fonts_.resources() into each page.
        fonts_.embed(doc_);
        for (const report_page_content& page : pages_) add_page(page);
    }

private:
    std::vector<box_glyph> glyphs_of(std::string_view utf8, double size) {
        std::vector<box_glyph> glyphs;
        for (char32_t u : text::decode_lenient(std::string(utf8))) {
            // Tabs, other control characters and no-break spaces become plain spaces, so "a\tb" is
            // set as "a b". A newline is passed on to the line layout.
            if (u != U'\n' && (u < 0x20 || u == 0x7F || u == 0xA0)) u = U' ';
            glyphs.push_back(fonts_.glyph(u, true, size));
        }
        return glyphs;
    }

    std::vector<box_line> wrap(std::string_view utf8, double size, double left, double right) {
        // Laid out in a box as tall as needed: the page breaks are the caller's.
        return lay_out_in_box(glyphs_of(utf8, size), {left, 0, right, 1e9}, size, size * 1.45);
    }

    void place(const box_line& l, double x, double size, double grey) {
        box_line line = l;
        pages_.back().lines.push_back({std::move(line), x, y_ + size, size, grey});
    }

    // Each file is opened once and kept open until the layout is destroyed, since many pages may
    // come from the same one. The pointer returned stays owned by open_.
    pdf_document* document(const fs::path& file) {
        auto at = open_.find(file);
        if (at != open_.end()) return at->second.get();
        // MuPDF raises errors with longjmp, which skips destructors, so the string is built
        // outside the guarded call and only its pointer goes in.
        const std::string path = file.string();
        const char* path_c = path.c_str();
        pdf_document* raw = nullptr;
        guarded(ctx_, [&] { raw = pdf_open_document(ctx_, path_c); });
        return open_.emplace(file, own(ctx_, raw)).first->second.get();
    }

    void add_page(const report_page_content& page) {
        // Later marks paint over earlier ones: rectangles first, then images, then text, so a
        // filled panel cannot hide the words set on it.
        std::string content = "q\n";
        // PDF places a rectangle by its lower left corner with y going up. One at top 56 and 300
        // high gets y = 841.89 - 56 - 300 = 485.89.
        for (const placed_rect& r : page.rects)
            content += fmt::format("{} {}\n{} {} {} {} re {}\n", pdf_number(r.grey), r.fill ? "g" : "G", pdf_number(r.x),
                                   pdf_number(PAGE_H - r.top - r.h), pdf_number(r.w), pdf_number(r.h), r.fill ? "f" : "S");
        // An image fills a unit square, which the matrix scales to w by h and moves into place.
        // The q and Q around it keep that matrix from reaching the next image or the text.
        for (const placed_image& i : page.images)
            content += fmt::format("q {} 0 0 {} {} {} cm /Im{} Do Q\n", pdf_number(i.w), pdf_number(i.h), pdf_number(i.x),
                                   pdf_number(PAGE_H - i.top - i.h), i.image);
        for (const placed_line& l : page.lines) {
            // The fill grey stays in force until it is changed, so each line sets its own and does
            // not inherit that of a rectangle or of the line before.
            content += fmt::format("{} g\n", pdf_number(l.grey));
            fonts_.show(content, l.line, l.x, PAGE_H - l.baseline, l.size);
        }
        content += "Q\n";
        fz_buffer* buffer = nullptr;
        const char* bytes = content.data();
        const std::size_t size = content.size();
        guarded(ctx_, [&] {
            buffer = fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>(bytes), size);
        });
        const buffer_ptr buffer_owner = own(ctx_, buffer);
        pdf_obj* resources = nullptr;
        guarded(ctx_, [&] { resources = pdf_new_dict(ctx_, doc_, 2); });
        const obj_ptr resources_owner = own(ctx_, resources);
        // These two are borrowed from resources, which holds them, so they get no owner of their
        // own.
        pdf_obj* font_dict = nullptr;
        pdf_obj* xobjects = nullptr;
        guarded(ctx_, [&] {
            font_dict = pdf_dict_put_dict(ctx_, resources, PDF_NAME(Font), 4);
            xobjects = pdf_dict_put_dict(ctx_, resources, PDF_NAME(XObject), 4);
        });
        for (const auto& [name, ref] : fonts_.resources()) {
            const char* key = name.c_str();
            pdf_obj* value = ref;
            guarded(ctx_, [&] { pdf_dict_puts(ctx_, font_dict, key, value); });
        }
        // The names must match those in the Do operators above. Only the images placed on this
        // page are listed.
        for (const placed_image& i : page.images) {
            const std::string name = fmt::format("Im{}", i.image);
            const char* key = name.c_str();
            pdf_obj* value = images_[i.image].get();
            guarded(ctx_, [&] { pdf_dict_puts(ctx_, xobjects, key, value); });
        }
        pdf_obj* raw_page = nullptr;
        guarded(ctx_, [&] {
            // This only creates the page object; the insert below, at -1, appends it to the page
            // tree, so the report's pages keep the order of pages_.
            raw_page = pdf_add_page(ctx_, doc_, fz_make_rect(0, 0, float(PAGE_W), float(PAGE_H)), 0, resources, buffer);
        });
        const obj_ptr page_owner = own(ctx_, raw_page);
        guarded(ctx_, [&] { pdf_insert_page(ctx_, doc_, -1, raw_page); });
    }

    fz_context* ctx_;
    pdf_document* doc_;
    text_fonts fonts_;
    std::vector<report_page_content> pages_;
    std::vector<obj_ptr> images_;
    std::map<fs::path, document_ptr> open_;
    double y_ = TOP;
};

std::string size_text(std::string_view lang, std::uint64_t bytes) {
    return lang == "ko" ? fmt::format("{}바이트", bytes) : fmt::format("{} bytes", bytes);
}

// One copy's ledger row, and with `scored` its score: what names it to the reader.
void lay_out_copy(report_layout& out, std::string_view lang, const report_words& w, const report_copy& c, bool scored) {
    out.space(6);
    // The heading is chosen by language at run time, so its format is checked only here: a
    // malformed one throws when the report is written.
    out.text(fmt::format(fmt::runtime(w.copy_heading), c.label), BODY_SIZE + 1.5, LEFT, RIGHT, 0.0);
    out.field(w.buyer, c.buyer);
    out.field(w.order, c.order);
    out.field(w.issued, c.issued);
    out.field(w.copy_id, c.copy_id);
    out.field(w.copy_sha256, c.output_sha256);
    // A copy in the main list that has no score still gets the row, with the exact_only wording.
    // Unproven copies come with scored false and have no such row.
    if (scored) out.field(w.score, c.scored ? score_line(lang, c) : w.exact_only);
    std::vector<std::string> layers;
    for (const std::string& l : c.layers) layers.push_back(layer_label(lang, l));
    out.field(w.layers, fmt::format("{}", fmt::join(layers, ", ")));
}

void lay_out_summary(report_layout& out, const evidence_report& r, const report_words& w) {
    out.text(w.title, TITLE_SIZE, LEFT, RIGHT, 0.0);
    out.space(6);
    out.heading(w.suspect_heading);
    out.field(w.file_name, r.suspect_name);
    out.field(w.file_size, size_text(r.lang, r.suspect_size));
    out.field(w.sha256, r.suspect_sha256);
    out.field(w.checked_at, r.checked_at);
    out.field(w.pages, pages_line(r.lang, r.suspect_pages, r.pages_matched, r.master_pages));

    out.heading(w.result_heading);
    out.text(r.identified ? w.identified : w.not_identified, BODY_SIZE);
    if (r.stamp_removed) out.text(w.stamp_removed, BODY_SIZE);
    for (const report_copy& c : r.copies) lay_out_copy(out, r.lang, w, c, true);
    if (!r.unproven.empty()) {
        out.heading(w.unproven_heading);
        for (const report_copy& c : r.unproven) lay_out_copy(out, r.lang, w, c, false);
    }
    if (!r.runs.empty()) {
        out.heading(w.runs_heading);
        for (const report_run& run : r.runs) out.text(run_line(r.lang, run), BODY_SIZE);
    }
    out.heading(w.bound_heading);
    // The braced list holds what bound_explanation returns for the whole loop, so the view stays
    // valid even if that is a temporary string.
    for (const std::string_view paragraph : {bound_explanation(r.lang, r)}) {
        std::size_t start = 0;
        while (start <= paragraph.size()) {
            // Without a further newline find gives npos, which min turns into the end of the text.
            // For "a\nb" the pieces are [0, 1) and [2, 3); start then becomes 4, past the size of
            // 3, and the loop ends.
            const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
            out.text(paragraph.substr(start, end - start), BODY_SIZE);
            out.space(3);
            start = end + 1;
        }
    }
    out.space(4);
    out.text(w.secret_note, SMALL_SIZE, LEFT, RIGHT, 0.35);
}

void lay_out_pages(report_layout& out, const evidence_report& r, const report_words& w) {
    if (r.pages.empty()) return;
    out.new_page();
    out.heading(w.evidence_heading);
    // What the two columns leave between them: 495.276 - 472 = 23.276 points, which puts the
    // master's column at x = 309.276.
    const double gap = RIGHT - LEFT - 2 * RENDER_W;
    for (const report_page& p : r.pages) {
        // Reserves the captions, the drawn pages and the space below in one go, because page_image
        // and rect do not break pages themselves. The 64 points also allow for a caption that
        // wraps to a second line.
        out.need(RENDER_H + 64);
        out.text(page_caption(r.lang, p), SMALL_SIZE + 0.5, LEFT, RIGHT, 0.1);
        // Page numbers are 0-based in the report data and shown from 1.
        out.text(fmt::format(fmt::runtime(w.suspect_caption), p.suspect_page + 1), SMALL_SIZE, LEFT, LEFT + RENDER_W, 0.4);
        // Goes back up one caption line, 8 * 1.45 = 11.6 points, so that the master's caption
        // stands level with the suspect's. This relies on the suspect's caption taking a single
        // line in its column.
        out.space(-SMALL_SIZE * 1.45);
        out.text(p.master_file ? fmt::format(fmt::runtime(w.master_caption), p.master_page + 1) : std::string(w.no_master),
                 SMALL_SIZE, LEFT + RENDER_W + gap, RIGHT, 0.4);
        const double top = out.y() + 2;
        const auto [sw, sh] = out.page_image(r.suspect, p.suspect_page, LEFT, top, RENDER_W, RENDER_H);
        out.rect(LEFT, top, sw, sh, 0.6, false);
        const double mx = LEFT + RENDER_W + gap;
        if (p.master_file) {
            const auto [mw, mh] = out.page_image(*p.master_file, p.master_page, mx, top, RENDER_W, RENDER_H);
            out.rect(mx, top, mw, mh, 0.6, false);
        } else {
            // What the ledger keeps of the master page, said in words in the page's place.
            out.rect(mx, top, RENDER_W, sh, 0.95, true);
            // The outline is recorded after the fill, which would otherwise cover its inner half.
            // The panel takes the suspect page's drawn height, so the two sides match.
            out.rect(mx, top, RENDER_W, sh, 0.6, false);
            out.text_in(no_master_text(r.lang, p), SMALL_SIZE, mx + 12, top + 12, mx + RENDER_W - 12, top + sh - 12);
        }
        out.space(std::max(sh, 40.0) + 18);
    }
}

}  // namespace

void write_evidence_report(const evidence_report& report, const fs::path& out) {
    const report_words& words = words_for(report.lang);
    mupdf_context ctx;
    pdf_document* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_create_document(ctx); });
    document_ptr doc = own(ctx, raw);
    {
        // The layout borrows the document and holds its own references to images and opened files.
        // The enclosing block releases them before the document is handed over to be saved.
        report_layout layout(ctx, raw);
        lay_out_summary(layout, report, words);
        lay_out_pages(layout, report, words);
        layout.finish();
    }
    int pages = 0;
    save_into_place(ctx, std::move(doc), out, pages);
}

}  // namespace zor::engine
