#pragma once
// The parameter geometry of the warps (Rotate, Affine, ShiftScaleRotate and
// Perspective): scale draws, matrices about the image centre, and the output
// frames, all settled before any pixel is touched.
#include <array>
#include <cstdint>
#include <optional>

#include "core/geometry.hpp"
#include "core/rng.hpp"

namespace kavro {

// A scale factor from [lo, hi). Balanced, with lo < 1 < hi, a first draw
// picks the side of 1 and a second draw the value on it, so shrinking and
// growing are equally likely whatever the lengths of the two sides; otherwise
// one draw.
double draw_affine_scale(bool balanced, RandomStream& stream, double lo, double hi);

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

// The forward matrix of an affine warp onto its output, and the output's size.
struct AffineFrame {
    AffineMatrix matrix;
    PixelSize out;
};

// Grows (or shrinks) the output so that the whole image of the H x W source
// under `m` fits, and shifts `m` so that it starts at the output's top-left
// corner. Extents are rounded outwards, ignoring less than 1e-6 of a pixel;
// each side is at least 1.
AffineFrame fit_affine_output(const AffineMatrix& m, uint64_t height, uint64_t width);

struct RectSize {
    double width = 0.0;
    double height = 0.0;
};

// The width and height of the largest axis-aligned rectangle, centred on the
// centre of a w x h rectangle turned by `angle` radians, that lies inside it;
// (0, 0) for an empty or NaN rectangle, and never more than w x h.
RectSize find_largest_inner_rect(double w, double h, double angle);

// The centred crop of the H x W image turned by `m` (`theta` radians about
// its centre) that shows no border: the largest inner rectangle cut to whole
// pixels, at least 1 x 1 and at most H x W, and `m` shifted onto it.
AffineFrame crop_border_frame(const AffineMatrix& m, double theta, uint64_t height, uint64_t width);

// The perspective frame of a drawn source quadrilateral (top-left, top-right,
// bottom-right, bottom-left): the matrix onto the output, and its size.
struct PerspectiveFrame {
    Homography matrix;
    PixelSize out;
};

// The homography of the quadrilateral onto the rectangle of its longer
// opposite edges (at least 2 x 2), then fitted to the whole image when
// `fit_output`, then scaled back to H x W when `keep_size`. None when the
// quadrilateral is degenerate.
std::optional<PerspectiveFrame> perspective_frame(const std::array<Point2, 4>& quad, uint64_t height,
                                                  uint64_t width, bool fit_output, bool keep_size);

}  // namespace kavro
