// The text layer's line shifts read from the pixels of a page image matched to its master page.
//
// Each recorded line is found where the page's fit puts it: in each half of the line, the offset
// at which its ink's row profile agrees best with the page's usual line of its size (the rows'
// median over those lines), to a fraction of a pixel. What a line's own letters do to where its
// ink ends (descenders, brackets, Hangul syllables ending lower or higher by what they hold)
// matters far less to the whole profile than to its lower edge. A robust least-squares
// fit of the measured rows over the lines' recorded positions (v = a x + b y + c) takes out what
// moved the whole page (offset, scale, a turn left by straightening, the paper's stretch); what
// remains of each line is its shift plus what its own letters do to the edge. Baselines are not
// the master's pixels, so that part is the reading's noise: about 0.06 pt (MAD) at 300 dpi, 0.11
// pt at 150 dpi in JPEG, for Latin text and Hangul alike.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "trace/image_layout.h"

namespace zor::engine {

struct line_shift {
    int line = 0;      // index into the lines given
    double shift = 0;  // points, up positive, after the page's fit
};

// Lines shorter than this, or of fewer glyphs, are measured too unreliably to read.
inline constexpr double SHIFT_MIN_LENGTH = 40;
inline constexpr int SHIFT_MIN_GLYPHS = 10;

// The shifts of `lines` (a master page's, all of them: those not shifted steady the fit) in
// `ink` (the straightened image, 255 black) under `fit`. With an `amplitude` (points a shifted line
// moves, > 0) the page is fitted again with each shifted line's move as read taken out. Lines
// that cannot be measured (too short, outside the image, of a size fewer than two lines of the
// page have, no agreement within reach) are left out; fewer than 8 halves measured leave nothing.
std::vector<line_shift> measure_line_shifts(const cv::Mat& ink, const std::vector<recorded_line>& lines,
                                            const layout_fit& fit, double amplitude = 0);

// A soft symbol of the text layer from a line's move: y = move / amplitude in [-1, 1] (up
// positive), w in (0, 1] by its glyphs (a short line's edge says less).
struct shift_symbol {
    int line = 0;
    double y = 0, w = 0;
};

// The symbols of the shifted lines among `shifts` (read from `lines`, the master page's, by
// `amplitude`). None when the shifted lines all stand where the master has them, by less than a
// third of the amplitude on average: the master itself, an untraced copy, whose lines do not split
// into moves up and down.
std::vector<shift_symbol> shift_symbols(const std::vector<line_shift>& shifts, const std::vector<recorded_line>& lines,
                                        double amplitude);

}  // namespace zor::engine
