// How large the diagonal stamp is set on a page beyond the sizes books and posters use.
//
// Up to the area of A0 (2384 x 3370 points) the stamp is laid out at its own sizes, scale 1. A
// larger page gets the stamp of the page shrunk to A0's area, grown back to the page's size: the
// mark, its spacing and its margins all scale by the same factor, so such a page carries about
// as many copies as an A0 page (some 440 at the defaults) instead of growing with its area
// (over 9,000 on a 14,400-point square page, which takes readers a minute to extract).
#pragma once

namespace zor::engine {

// Area of an A0 page in square points, the largest page stamped at scale 1.
inline constexpr double STAMP_FULL_SIZE_AREA = 2384.0 * 3370.0;

// The factor by which every length of the stamp of a width x height page (points) grows: 1 up to
// STAMP_FULL_SIZE_AREA, else the square root of the page's area over it. 1 for a page of no
// finite or positive area (the layout refuses those by itself).
double stamp_scale(double width, double height);

}  // namespace zor::engine
