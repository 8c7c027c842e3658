#pragma once
// The output frame of rotating and affine transforms, settled before any
// pixel is touched.
#include <cstdint>

#include "core/geometry.hpp"

namespace kavro {

struct FittedAffine {
    AffineMatrix matrix;
    uint64_t out_height = 1;
    uint64_t out_width = 1;
};

// Grows (or shrinks) the output so that the whole image of the H x W source
// under `m` fits, and shifts `m` so that it starts at the output's top-left
// corner. Extents are rounded outwards, ignoring less than 1e-6 of a pixel;
// each side is at least 1.
FittedAffine fit_affine_output(const AffineMatrix& m, uint64_t height, uint64_t width);

struct RectSize {
    double width = 0.0;
    double height = 0.0;
};

// The width and height of the largest axis-aligned rectangle, centred on the
// centre of a w x h rectangle turned by `angle` radians, that lies inside it;
// (0, 0) for an empty or NaN rectangle, and never more than w x h.
RectSize find_largest_inner_rect(double w, double h, double angle);

}  // namespace kavro
