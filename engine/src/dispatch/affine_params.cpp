/*
 * Settles the geometry of a warp before any pixel work, so the kernels get only a finished matrix
 * and an output size. Scale factors come from the random stream. Affine matrices are built about
 * the image centre, then framed in one of two ways: grown to hold the whole transformed source, or
 * cropped to the largest rectangle that shows no border. A perspective warp solves a homography
 * from a quadrilateral onto a rectangle, then may fit it to the image and scale it back to the
 * input size. NaN edges and near-zero divisors are caught so that every output side stays finite
 * and at least 1.
 */
#include "dispatch/affine_params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace kavro {

namespace {

// A sine or cosine below this, or NaN, divides as this: the inner side stays
// finite, and the clamp to the outer side decides.
constexpr double kSmallestDivisor = 1e-12;

// NaN and negative values fail the comparison, so they also divide as 1e-12; the huge quotient is
// then capped by the min against w or h in find_largest_inner_rect.
double safe_divisor(double v) { return v >= kSmallestDivisor ? v : kSmallestDivisor; }

// Corners that land within this of a pixel edge (rounding of sin and cos) do
// not add a row or column to a fitted output.
constexpr double kEdgeSnap = 1e-6;

// A sine and cosine closer than this take the two-corner form of the inner
// rectangle: the other form divides by cos² - sin², which vanishes at 45°.
constexpr double kDiagonalTurn = 1e-10;

// An edge length that is NaN counts as the smallest side, 2.
double edge_or_two(double v) { return std::isnan(v) ? 2.0 : v; }

}  // namespace

// Balanced draws consume two raw outputs and unbalanced ones consume one; callers replaying a seed
// depend on that count.
double draw_affine_scale(bool balanced, RandomStream& stream, double lo, double hi) {
    if (balanced && lo < 1.0 && 1.0 < hi) {
        const double side = unit_fraction(next_u64(stream));
        // With lo = 0.5 and hi = 2, a side below 0.5 draws from [0.5, 1), otherwise from [1, 2),
        // even though the upper side is twice as long.
        return side < 0.5 ? draw_uniform_f64(stream, lo, 1.0) : draw_uniform_f64(stream, 1.0, hi);
    }
    return draw_uniform_f64(stream, lo, hi);
}

AffineMatrix centred_affine_matrix(const CentredAffine& p, uint64_t height, uint64_t width) {
    const double cx = static_cast<double>(width) * 0.5;
    const double cy = static_cast<double>(height) * 0.5;
    const double co = std::cos(p.theta);
    const double si = std::sin(p.theta);
    // R times S, with R = [[co, si], [-si, co]]; the four lines below multiply by the shear [[1,
    // kx], [ky, 1]] on the left.
    const double p00 = co * p.sx, p01 = si * p.sy, p10 = -(si * p.sx), p11 = co * p.sy;
    AffineMatrix m;
    m.a = p00 + p.kx * p10;
    m.b = p01 + p.kx * p11;
    m.d = p.ky * p00 + p10;
    m.e = p.ky * p01 + p11;
    // The translation is carried through the same steps: S, then R, then shear applied to (-cx,
    // -cy). For theta = 0, unit scale and no shear with W = 100, c comes out as -50 + 50 + tx =
    // tx. Regrouping these sums would change the rounding of c and f.
    const double vx = -(p.sx * cx), vy = -(p.sy * cy);
    const double wx = co * vx + si * vy, wy = co * vy - si * vx;
    const double zx = wx + p.kx * wy, zy = p.ky * wx + wy;
    m.c = zx + (cx + p.tx);
    m.f = zy + (cy + p.ty);
    return m;
}

AffineFrame fit_affine_output(const AffineMatrix& m, uint64_t height, uint64_t width) {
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
    // The snap keeps rounding noise from adding a pixel: x_min = -1e-9 floors to 0, not -1, and
    // x_max = 100.0000001 ceils to 100.
    const double x_lo = std::floor(x_min + kEdgeSnap);
    const double y_lo = std::floor(y_min + kEdgeSnap);
    const double x_hi = std::ceil(x_max - kEdgeSnap);
    const double y_hi = std::ceil(y_max - kEdgeSnap);
    AffineFrame r;
    r.out.width = std::max<uint64_t>(1, trunc_saturate<uint64_t>(x_hi - x_lo));
    r.out.height = std::max<uint64_t>(1, trunc_saturate<uint64_t>(y_hi - y_lo));
    r.matrix = m;
    // Subtracting the floored minimum places the leftmost and topmost transformed corners at
    // column and row 0 or just inside.
    r.matrix.c = m.c - x_lo;
    r.matrix.f = m.f - y_lo;
    return r;
}

RectSize find_largest_inner_rect(double w, double h, double angle) {
    // The negated tests also reject NaN sides.
    if (!(w > 0.0) || !(h > 0.0)) return {0.0, 0.0};
    const double s = std::fabs(std::sin(angle));
    const double c = std::fabs(std::cos(angle));
    const double long_side = w >= h ? w : h;
    const double short_side = h <= w ? h : w;
    RectSize r;
    // For angle 0, s = 0, so the first test fails and the general form returns (w, h). At 45° on a
    // 200 x 100 rectangle, the two-corner form gives 50 / 0.707, about 70.7, for both sides.
    if (short_side <= ((s + s) * c) * long_side || std::fabs(s - c) < kDiagonalTurn) {
        // Two corners of the inner rectangle touch the long sides.
        const double x = 0.5 * short_side;
        if (w >= h) {
            r = {x / safe_divisor(s), x / safe_divisor(c)};
        } else {
            r = {x / safe_divisor(c), x / safe_divisor(s)};
        }
    } else {
        const double cos2 = c * c - s * s;
        // At 90° on 200 x 100, cos2 = -1 gives (100, 200), and the min below cuts this to 100 x
        // 100.
        r = {(w * c - h * s) / cos2, (h * c - w * s) / cos2};
    }
    // NaN from inf - inf or 0 / 0 falls back to the full side.
    r.width = std::isnan(r.width) ? w : std::min(r.width, w);
    r.height = std::isnan(r.height) ? h : std::min(r.height, h);
    return r;
}

AffineFrame crop_border_frame(const AffineMatrix& m, double theta, uint64_t height, uint64_t width) {
    const uint64_t H = height, W = width;
    const RectSize inner = find_largest_inner_rect(static_cast<double>(W), static_cast<double>(H), theta);
    const uint64_t cw = std::clamp<uint64_t>(trunc_saturate<uint64_t>(std::floor(inner.width)), 1, W);
    const uint64_t ch = std::clamp<uint64_t>(trunc_saturate<uint64_t>(std::floor(inner.height)), 1, H);
    // The shift moves by half the removed margin: W = 100 and cw = 70 give -15, which centres the
    // crop.
    const AffineMatrix shift{1.0, 0.0, (static_cast<double>(W) - static_cast<double>(cw)) * -0.5,
                             0.0, 1.0, (static_cast<double>(H) - static_cast<double>(ch)) * -0.5};
    return {compose_affine_matrices(m, shift), {ch, cw}};
}

std::optional<PerspectiveFrame> perspective_frame(const std::array<Point2, 4>& quad, uint64_t height,
                                                  uint64_t width, bool fit_output, bool keep_size) {
    const Point2 &tl = quad[0], &tr = quad[1], &br = quad[2], &bl = quad[3];
    const double top = std::hypot(tr.x - tl.x, tr.y - tl.y);
    const double bottom = std::hypot(br.x - bl.x, br.y - bl.y);
    const double right = std::hypot(br.x - tr.x, br.y - tr.y);
    const double left = std::hypot(bl.x - tl.x, bl.y - tl.y);
    // Each side takes the longer of its two opposite edges, truncated, with NaN counted as 2: top
    // 150.7 and bottom 140 give w = 150.
    const uint64_t w = trunc_saturate<uint64_t>(std::max({edge_or_two(top), edge_or_two(bottom), 2.0}));
    const uint64_t h = trunc_saturate<uint64_t>(std::max({edge_or_two(left), edge_or_two(right), 2.0}));
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    const auto solved = solve_homography(quad, {Point2{0.0, 0.0}, Point2{wd, 0.0}, Point2{wd, hd}, Point2{0.0, hd}});
    if (!solved) return std::nullopt;
    PerspectiveFrame frame{*solved, {h, w}};

    if (fit_output) {
        const Homography& m = frame.matrix;
        // Corners that project very far (near the horizon) are held to a few
        // times the rectangle, so that the output stays finite.
        const double lo_x = -2.0 * wd, lo_y = -2.0 * hd, hi_x = 3.0 * wd, hi_y = 3.0 * hd;
        // The extent starts at the base rectangle, so the fitted output always contains it.
        double min_x = 0.0, min_y = 0.0, max_x = wd, max_y = hd;
        const double W = static_cast<double>(width), H = static_cast<double>(height);
        const Point2 corners[4] = {{0.0, 0.0}, {W, 0.0}, {W, H}, {0.0, H}};
        auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
        for (const Point2& c : corners) {
            const double z = homography_weight(m, c.x, c.y);
            // Corners whose weight is at or below kHorizonWeight lie at or beyond the horizon and
            // have no finite projection, so they are skipped.
            if (z <= kHorizonWeight) continue;
            const Point2 n = homography_numerators(m, c.x, c.y);
            const double px = clamp(n.x / z, lo_x, hi_x);
            const double py = clamp(n.y / z, lo_y, hi_y);
            // A NaN coordinate leaves the extent as it is.
            if (px < min_x) min_x = px;
            if (px > max_x) max_x = px;
            if (py < min_y) min_y = py;
            if (py > max_y) max_y = py;
        }
        const Homography shift{1.0, 0.0, -min_x, 0.0, 1.0, -min_y, 0.0, 0.0, 1.0};
        frame.matrix = compose_homographies(m, shift);
        frame.out.width = std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_away(max_x - min_x)));
        frame.out.height = std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_away(max_y - min_y)));
    }
    if (keep_size) {
        // The scale maps the computed output back to the input size: out.width 150 and width 300
        // give a factor of 2 in x.
        const Homography scale{static_cast<double>(width) / static_cast<double>(frame.out.width), 0.0, 0.0, 0.0,
                               static_cast<double>(height) / static_cast<double>(frame.out.height), 0.0, 0.0, 0.0,
                               1.0};
        frame.matrix = compose_homographies(frame.matrix, scale);
        frame.out = {height, width};
    }
    return frame;
}

}  // namespace kavro
