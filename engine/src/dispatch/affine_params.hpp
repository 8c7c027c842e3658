#pragma once
// The parameter geometry of the rotating transforms (Rotate, Affine,
// ShiftScaleRotate) and of Perspective: scale draws, matrices about the image
// centre, and the perspective frame.
#include <array>
#include <cstdint>
#include <optional>

#include "core/geometry.hpp"
#include "core/rng.hpp"
#include "geo/keypoints.hpp"  // kDegreesToRadians

namespace kavro {

// A scale factor from [lo, hi). Balanced, with lo < 1 < hi, a first draw
// picks the side of 1 and a second draw the value on it, so shrinking and
// growing are equally likely whatever the lengths of the two sides; otherwise
// one draw.
double draw_affine_scale(bool balanced, RandomStream& stream, double lo, double hi);

// The matrix that applies `first`, then `second`.
AffineMatrix compose_affine_matrices(const AffineMatrix& first, const AffineMatrix& second);

// The parameters of a matrix about the image centre: scale, rotation (radians,
// positive turns the picture counter-clockwise as displayed), shear factors
// and translation in pixels.
struct CentredAffine {
    double sx = 1.0, sy = 1.0;
    double theta = 0.0;
    double kx = 0.0, ky = 0.0;
    double tx = 0.0, ty = 0.0;
};

// T(cx + tx, cy + ty) . Sh . R . S . T(-cx, -cy) for an H x W image, with
// cx = W / 2 and cy = H / 2, evaluated term by term in a fixed order.
AffineMatrix centred_affine_matrix(const CentredAffine& p, uint64_t height, uint64_t width);

// The perspective frame of a drawn source quadrilateral (top-left, top-right,
// bottom-right, bottom-left): the matrix onto the output, and its size.
struct PerspectiveFrame {
    Homography matrix;
    uint64_t out_height = 0;
    uint64_t out_width = 0;
};

// The homography of the quadrilateral onto the rectangle of its longer
// opposite edges (at least 2 x 2), then fitted to the whole image when
// `fit_output`, then scaled back to H x W when `keep_size`. None when the
// quadrilateral is degenerate.
std::optional<PerspectiveFrame> perspective_frame(const std::array<Point2, 4>& quad, uint64_t height,
                                                  uint64_t width, bool fit_output, bool keep_size);

}  // namespace kavro
