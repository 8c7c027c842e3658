#pragma once
// The source positions of the perspective warp, shared by its instances, and
// its uint8 bilinear instance.
//
// The inverse matrix maps the output pixel centre (x + 0.5, y + 0.5) to
// homogeneous source coordinates (u, v, w); the position is (u / w - 0.5,
// v / w - 0.5) in source pixel-index space. A point with w <= kHorizonWeight
// has no source in front of the projection and is marked NaN (as is every
// position where w is NaN).
#include <cstdint>
#include <limits>
#include <span>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

namespace warp_detail {

// The terms of one output row y.
struct PerspectiveRow {
    double ty, tu, tv;
};

inline PerspectiveRow perspective_row(const Homography& m, uint64_t y) {
    const double yc = static_cast<double>(y) + 0.5;
    return {m.h21 * yc, m.h01 * yc, m.h11 * yc};
}

// The position of column x of a row, every operation in this order (a vector
// form must keep it to give the same bits).
[[gnu::always_inline]] inline void perspective_position(const Homography& m, const PerspectiveRow& r, uint64_t x,
                                                        double& sx, double& sy) {
    const double xc = static_cast<double>(x) + 0.5;
    const double w = (m.h20 * xc + r.ty) + m.h22;
    if (w <= kHorizonWeight) {
        sx = std::numeric_limits<double>::quiet_NaN();
        sy = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    sx = ((m.h00 * xc + r.tu) + m.h02) / w - 0.5;
    sy = ((m.h10 * xc + r.tv) + m.h12) / w - 0.5;
}

// The positions of the out_w columns of output row y.
inline void perspective_row_positions(uint64_t y, const Homography& m, uint64_t out_w, double* xs, double* ys) {
    const PerspectiveRow r = perspective_row(m, y);
    for (uint64_t x = 0; x < out_w; ++x) perspective_position(m, r, x, xs[x], ys[x]);
}

// The uint8 instance with bilinear sampling: the sampling rules of the
// coordinate-map warps (positions clamped, NaN to -2000000, quantised to
// 1/256; the fill pixel converted from the 64-bit values), computed from 24.8
// positions with the blend of the affine warp.
ImageBuffer warp_perspective_u8_bilinear(const ImageBuffer& src, const Homography& inverse, const PixelSize& out,
                                         BorderMode mode, std::span<const double> fill);

}  // namespace warp_detail

}  // namespace kavro
