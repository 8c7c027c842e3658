#pragma once
// The perspective matrix that carries four source points onto four
// destination points.
#include <array>
#include <optional>

#include "core/geometry.hpp"

namespace kavro {

// The Homography H, with h22 = 1, such that H(src[i]) = dst[i] up to rounding,
// or none when the linear system has no usable pivot (two coincident source
// points, three in a line, ...). Pure: no draws, no allocation. Non-finite
// input gives non-finite entries rather than none.
std::optional<Homography> solve_homography(const std::array<Point2, 4>& src, const std::array<Point2, 4>& dst);

}  // namespace kavro
