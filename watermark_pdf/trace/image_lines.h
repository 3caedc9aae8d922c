// The lines of text of a page image, found without knowing what the page says: what the reader of
// rasterised suspects matches against the master's recorded lines.
//
// An image is grey, 8 bits, row-major, 0 black. Every length here is in pixels of that image
// unless it says points; `pixels_per_point` is the image's resolution as rendered (a page drawn
// at 300 dpi has 300/72), which a print-and-scan may have changed by a few per cent.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace zor::engine {

// One line of text in the (straightened) image: its baseline's row and its ink's extent.
struct image_line {
    double base = 0;   // the row where the ink of the line's letters ends below, sub-pixel
    double left = 0, right = 0;
};

struct image_text {
    double angle = 0;  // degrees the image was turned by to make its lines level
    cv::Mat ink;       // the straightened image as ink: 255 black, 0 white (CV_8U)
    std::vector<image_line> lines;  // top to bottom
};

// Straightens `grey` (CV_8U, 0 black) by at most 3 degrees and finds its lines of text: pieces of
// ink 3 to 30 points tall, words joined across gaps of up to 9 points, pieces whose baselines lie
// within half their height of each other one line, lines at least 4 points wide.
image_text find_text_lines(const cv::Mat& grey, double pixels_per_point);

// The sub-pixel position of the falling edge of `profile` (ink per row) between rows lo and hi:
// the centroid of the run of falling differences around the steepest one there, as a row
// boundary (row r's bottom is r + 1). Nothing when the profile does not fall there.
std::optional<double> falling_edge(const std::vector<double>& profile, int lo, int hi);

}  // namespace zor::engine
