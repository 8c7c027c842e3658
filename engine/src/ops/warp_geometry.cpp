#include "ops/warp_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace kavro {

FittedAffine fit_affine_output(const AffineMatrix& m, uint64_t height, uint64_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    const Point2 corners[4] = {{0.0, 0.0}, {W, 0.0}, {0.0, H}, {W, H}};
    double x_min = std::numeric_limits<double>::infinity();
    double y_min = x_min;
    double x_max = -x_min;
    double y_max = -x_min;
    for (const Point2& p : corners) {
        const Point2 q = apply_affine(m, p.x, p.y);
        // NaN coordinates never widen the extent.
        if (q.x < x_min) x_min = q.x;
        if (q.x > x_max) x_max = q.x;
        if (q.y < y_min) y_min = q.y;
        if (q.y > y_max) y_max = q.y;
    }
    // Corners that land within 1e-6 of a pixel edge (rounding of sin and cos)
    // must not add a row or column.
    const double x_lo = std::floor(x_min + 1e-6);
    const double y_lo = std::floor(y_min + 1e-6);
    const double x_hi = std::ceil(x_max - 1e-6);
    const double y_hi = std::ceil(y_max - 1e-6);
    FittedAffine r;
    r.out_width = std::max<uint64_t>(1, trunc_saturate<uint64_t>(x_hi - x_lo));
    r.out_height = std::max<uint64_t>(1, trunc_saturate<uint64_t>(y_hi - y_lo));
    r.matrix = m;
    r.matrix.c = m.c - x_lo;
    r.matrix.f = m.f - y_lo;
    return r;
}

namespace {
// A divisor below 1e-12, or NaN, is replaced by 1e-12.
double safe_divisor(double v) { return v >= 1e-12 ? v : 1e-12; }
}  // namespace

RectSize find_largest_inner_rect(double w, double h, double angle) {
    if (!(w > 0.0) || !(h > 0.0)) return {0.0, 0.0};
    const double s = std::fabs(std::sin(angle));
    const double c = std::fabs(std::cos(angle));
    const double long_side = w >= h ? w : h;
    const double short_side = h <= w ? h : w;
    RectSize r;
    if (short_side <= ((s + s) * c) * long_side || std::fabs(s - c) < 1e-10) {
        // Two corners of the inner rectangle touch the long sides.
        const double x = 0.5 * short_side;
        if (w >= h) {
            r = {x / safe_divisor(s), x / safe_divisor(c)};
        } else {
            r = {x / safe_divisor(c), x / safe_divisor(s)};
        }
    } else {
        const double cos2 = c * c - s * s;
        r = {(w * c - h * s) / cos2, (h * c - w * s) / cos2};
    }
    r.width = std::isnan(r.width) ? w : std::min(r.width, w);
    r.height = std::isnan(r.height) ? h : std::min(r.height, h);
    return r;
}

}  // namespace kavro
