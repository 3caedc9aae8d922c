/*
 * Derives a length factor from the page's area, hence the square root.
 */
#include "stamp/stamp_scale.h"

#include <cmath>

namespace zor::engine {

double stamp_scale(double width, double height) {
    const double area = width * height;
    // The negated test also sends a NaN area to 1.
    if (!(area > STAMP_FULL_SIZE_AREA)) return 1;
    return std::sqrt(area / STAMP_FULL_SIZE_AREA);
}

}  // namespace zor::engine
