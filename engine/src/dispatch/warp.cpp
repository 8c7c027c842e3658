// Dispatcher cases: Rotate, Affine, ShiftScaleRotate and Perspective.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/numeric.hpp"
#include "dispatch/affine_params.hpp"
#include "dispatch/cases.hpp"
#include "geo/geo_op.hpp"
#include "ops/homography.hpp"
#include "ops/warp_geometry.hpp"

namespace kavro {

namespace {

// The uniform rule on [lo, hi) for a given unit fraction u.
double uniform_on(double lo, double hi, double u) {
    // Equal bounds return the bound itself, so a fixed range never mixes in u. When hi - lo
    // overflows for finite bounds of opposite sign, the weighted form lo(1 - u) + hi u still stays
    // within the bounds.
    if (lo == hi) return lo;
    const double w = hi - lo;
    if (std::isfinite(w)) return lo + w * u;
    return lo * (1.0 - u) + hi * u;
}

using Mat3 = std::array<double, 9>;

// Row-major: entry (row, column) sits at 3 row + column, matching the h00 to h22 order.
Mat3 to_mat3(const Homography& h) { return {h.h00, h.h01, h.h02, h.h10, h.h11, h.h12, h.h20, h.h21, h.h22}; }
Homography to_homography(const Mat3& m) { return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]}; }

// The full product l . r.
Mat3 multiply(const Mat3& l, const Mat3& r) {
    // Entry (i, j) is row i of l times column j of r; the parentheses fix the order of the three
    // additions.
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[3 * i + j] = (l[3 * i] * r[j] + l[3 * i + 1] * r[3 + j]) + l[3 * i + 2] * r[6 + j];
    return p;
}

// An edge length that is NaN counts as the smallest side, 2.
double edge_or_two(double v) { return std::isnan(v) ? 2.0 : v; }

// Shared by Rotate, Affine and ShiftScaleRotate: the case's warp fields are copied first, then the
// matrix, the output size and rotate_method are set.
template <class R>
geo::Affine affine_op(const R& t, const AffineMatrix& m, uint64_t out_h, uint64_t out_w) {
    geo::Affine op;
    copy_warp_fields(t, op);
    op.matrix = m;
    op.out = {out_h, out_w};
    op.rotate_method = t.rotate_method;
    return op;
}

ParamValue matrix_value(const Homography& h) {
    // Recorded as nine doubles in row-major order.
    const Mat3 m = to_mat3(h);
    return ParamValue::f64_array(m);
}

ParamValue points_value(const std::array<Point2, 4>& points) {
    // Each corner becomes a two-element [x, y] array, kept in quad order.
    ParamValue::Array a;
    for (const Point2& p : points) a.push_back(ParamValue(ParamValue::Array{ParamValue(p.x), ParamValue(p.y)}));
    return ParamValue(std::move(a));
}

}  // namespace

// With balanced set and 1 strictly inside (lo, hi), the first draw picks a side with even odds and
// a second draw places the scale on it. Shrinking and growing are then equally likely whatever the
// two sides' lengths: lo 0.5, hi 3 and u1 0.3 give a scale in [0.5, 1). Otherwise only one output
// is taken.
double draw_affine_scale(bool balanced, RandomStream& stream, double lo, double hi) {
    const double u1 = unit_fraction(next_u64(stream));
    if (balanced && lo < 1.0 && 1.0 < hi) {
        const double u2 = unit_fraction(next_u64(stream));
        return u1 < 0.5 ? uniform_on(lo, 1.0, u2) : uniform_on(1.0, hi, u2);
    }
    return uniform_on(lo, hi, u1);
}

// Applies f first, then s: the result is s times f in 2x3 form, with the last row (0, 0, 1) left
// implicit.
AffineMatrix compose_affine_matrices(const AffineMatrix& f, const AffineMatrix& s) {
    return {s.a * f.a + s.b * f.d,           s.a * f.b + s.b * f.e, (s.a * f.c + s.b * f.f) + s.c,
            s.d * f.a + s.e * f.d,           s.d * f.b + s.e * f.e, (s.d * f.c + s.e * f.f) + s.f};
}

// Builds x' = K R S (x - c) + c + t with S the scales, R the turn by theta, K the shears and c the
// point (W/2, H/2). Scaling, turning and shearing all happen about the centre, then the whole is
// shifted by t. With theta 0, unit scales and no shear, the matrix is the identity plus (tx, ty).
AffineMatrix centred_affine_matrix(const CentredAffine& p, uint64_t height, uint64_t width) {
    const double cx = static_cast<double>(width) * 0.5;
    const double cy = static_cast<double>(height) * 0.5;
    const double co = std::cos(p.theta);
    const double si = std::sin(p.theta);
    const double p00 = co * p.sx, p01 = si * p.sy, p10 = -(si * p.sx), p11 = co * p.sy;
    AffineMatrix m;
    m.a = p00 + p.kx * p10;
    m.b = p01 + p.kx * p11;
    m.d = p.ky * p00 + p10;
    m.e = p.ky * p01 + p11;
    const double vx = -(p.sx * cx), vy = -(p.sy * cy);
    const double wx = co * vx + si * vy, wy = co * vy - si * vx;
    const double zx = wx + p.kx * wy, zy = p.ky * wx + wy;
    m.c = zx + (cx + p.tx);
    m.f = zy + (cy + p.ty);
    return m;
}

// Maps the quad (top-left, top-right, bottom-right, bottom-left) onto an upright w x h rectangle.
// Each side is the truncated longer of its two opposing edges, at least 2: top 100.7 and bottom
// 98.2 give w = 100. No frame is returned when solve_homography finds no mapping.
std::optional<PerspectiveFrame> perspective_frame(const std::array<Point2, 4>& quad, uint64_t height,
                                                  uint64_t width, bool fit_output, bool keep_size) {
    const Point2 &tl = quad[0], &tr = quad[1], &br = quad[2], &bl = quad[3];
    const double top = std::hypot(tr.x - tl.x, tr.y - tl.y);
    const double bottom = std::hypot(br.x - bl.x, br.y - bl.y);
    const double right = std::hypot(br.x - tr.x, br.y - tr.y);
    const double left = std::hypot(bl.x - tl.x, bl.y - tl.y);
    const uint64_t w = trunc_saturate<uint64_t>(std::max({edge_or_two(top), edge_or_two(bottom), 2.0}));
    const uint64_t h = trunc_saturate<uint64_t>(std::max({edge_or_two(left), edge_or_two(right), 2.0}));
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    const auto solved = solve_homography(quad, {Point2{0.0, 0.0}, Point2{wd, 0.0}, Point2{wd, hd}, Point2{0.0, hd}});
    if (!solved) return std::nullopt;
    PerspectiveFrame frame{*solved, h, w};

    if (fit_output) {
        const Homography& m = frame.matrix;
        // Corners that project very far (near the horizon) are held to a few
        // times the rectangle, so that the output stays finite.
        const double lo_x = -2.0 * wd, lo_y = -2.0 * hd, hi_x = 3.0 * wd, hi_y = 3.0 * hd;
        // The extent starts as the target rectangle, so the fitted output always covers [0, w] x
        // [0, h].
        double min_x = 0.0, min_y = 0.0, max_x = wd, max_y = hd;
        const double W = static_cast<double>(width), H = static_cast<double>(height);
        const Point2 corners[4] = {{0.0, 0.0}, {W, 0.0}, {W, H}, {0.0, H}};
        auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
        for (const Point2& c : corners) {
            const double z = homography_weight(m, c.x, c.y);
            // Corners whose weight is at or below 1e-12 lie on or behind the horizon and are left
            // out of the extent.
            if (z <= 1e-12) continue;
            const Point2 n = homography_numerators(m, c.x, c.y);
            const double px = clamp(n.x / z, lo_x, hi_x);
            const double py = clamp(n.y / z, lo_y, hi_y);
            // A NaN coordinate leaves the extent as it is.
            if (px < min_x) min_x = px;
            if (px > max_x) max_x = px;
            if (py < min_y) min_y = py;
            if (py > max_y) max_y = py;
        }
        // Shifting by minus the extent's minimum puts the leftmost and topmost projected point at
        // 0. The output size is then the rounded extent, at least 1 on each axis.
        const Mat3 t{1.0, 0.0, -min_x, 0.0, 1.0, -min_y, 0.0, 0.0, 1.0};
        frame.matrix = to_homography(multiply(t, to_mat3(m)));
        frame.out_width = std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_away(max_x - min_x)));
        frame.out_height = std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_away(max_y - min_y)));
    }
    if (keep_size) {
        // After any fitting, the frame is scaled back to the input's size by width / out_width
        // across and height / out_height down.
        const Mat3 s{static_cast<double>(width) / static_cast<double>(frame.out_width), 0.0, 0.0, 0.0,
                     static_cast<double>(height) / static_cast<double>(frame.out_height), 0.0, 0.0, 0.0, 1.0};
        frame.matrix = to_homography(multiply(s, to_mat3(frame.matrix)));
        frame.out_width = width;
        frame.out_height = height;
    }
    return frame;
}

Status dispatch_case(const Rotate& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // One draw gives the angle in degrees; the matrix turns about the image centre at unit scale.
    const double angle = draw_uniform_f64(stream, t.limit.lo, t.limit.hi);
    const double theta = angle * kDegreesToRadians;
    AffineMatrix m = centred_affine_matrix({.theta = theta}, H, W);
    uint64_t out_h = H, out_w = W;
    // fit_output wins, and crop_border is used only when fit_output is off.
    if (t.fit_output) {
        const FittedAffine fitted = fit_affine_output(m, H, W);
        m = fitted.matrix;
        out_h = fitted.out_height;
        out_w = fitted.out_width;
    } else if (t.crop_border) {
        // The centred crop of the turned picture that shows no border.
        const RectSize inner = find_largest_inner_rect(static_cast<double>(W), static_cast<double>(H), theta);
        // The inner rectangle is floored and kept within 1 to W and 1 to H, so a crop is never
        // empty or larger than the image.
        const uint64_t cw = std::clamp<uint64_t>(trunc_saturate<uint64_t>(std::floor(inner.width)), 1, W);
        const uint64_t ch = std::clamp<uint64_t>(trunc_saturate<uint64_t>(std::floor(inner.height)), 1, H);
        // Shifting by minus half the size difference after the turn centres the crop: W 100 and cw
        // 60 give -20.
        const AffineMatrix shift{1.0, 0.0, (static_cast<double>(W) - static_cast<double>(cw)) * -0.5,
                                 0.0, 1.0, (static_cast<double>(H) - static_cast<double>(ch)) * -0.5};
        m = compose_affine_matrices(m, shift);
        out_h = ch;
        out_w = cw;
    }
    // The recorded height and width are the output size after any fitting or cropping.
    push_record(sample, t, [&] { return ParamValue::object({{"angle", angle}, {"height", out_h}, {"width", out_w}}); });
    return apply_geo_op(sample, affine_op(t, m, out_h, out_w), run.remove_invisible);
}

Status dispatch_case(const Affine& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // Draw order is x scale, y scale (skipped when keep_ratio reuses sx), x and y translation,
    // rotation, x shear, then y shear. Moving any draw shifts every later value of the sample.
    const double sx = draw_affine_scale(t.balanced_scale, stream, t.scale_x.lo, t.scale_x.hi);
    const double sy = t.keep_ratio ? sx : draw_affine_scale(t.balanced_scale, stream, t.scale_y.lo, t.scale_y.hi);
    double tx;
    double ty;
    if (t.translate_px) {
        // In pixel mode, the translations are integer draws between the bounds truncated toward
        // zero.
        tx = static_cast<double>(draw_uniform_int(stream, trunc_saturate<int64_t>(t.translate_x.lo),
                                                  trunc_saturate<int64_t>(t.translate_x.hi)));
        ty = static_cast<double>(draw_uniform_int(stream, trunc_saturate<int64_t>(t.translate_y.lo),
                                                  trunc_saturate<int64_t>(t.translate_y.hi)));
    } else {
        // Fractions of the image size, cut to whole pixels toward zero.
        tx = trunc_toward_zero(draw_uniform_f64(stream, t.translate_x.lo, t.translate_x.hi) * static_cast<double>(W));
        ty = trunc_toward_zero(draw_uniform_f64(stream, t.translate_y.lo, t.translate_y.hi) * static_cast<double>(H));
    }
    const double rot = draw_uniform_f64(stream, t.rotate.lo, t.rotate.hi);
    const double shear_x = draw_uniform_f64(stream, t.shear_x.lo, t.shear_x.hi);
    const double shear_y = draw_uniform_f64(stream, t.shear_y.lo, t.shear_y.hi);
    const CentredAffine p{.sx = sx,
                          .sy = sy,
                          .theta = rot * kDegreesToRadians,
                          .kx = std::tan(shear_x * -kDegreesToRadians),
                          .ky = std::tan(shear_y * -kDegreesToRadians),
                          .tx = tx,
                          .ty = ty};
    AffineMatrix m = centred_affine_matrix(p, H, W);
    uint64_t out_h = H, out_w = W;
    if (t.fit_output) {
        const FittedAffine fitted = fit_affine_output(m, H, W);
        m = fitted.matrix;
        out_h = fitted.out_height;
        out_w = fitted.out_width;
    }
    // The recorded translation is in pixels in both modes, after truncation.
    const double scale[2] = {sx, sy};
    const double translate[2] = {tx, ty};
    const double shear[2] = {shear_x, shear_y};
    push_record(sample, t, [&] {
        return ParamValue::object({{"scale", ParamValue::f64_array(scale)},
                                   {"translate_px", ParamValue::f64_array(translate)},
                                   {"rotate", rot},
                                   {"shear", ParamValue::f64_array(shear)},
                                   {"height", out_h},
                                   {"width", out_w}});
    });
    return apply_geo_op(sample, affine_op(t, m, out_h, out_w), run.remove_invisible);
}

Status dispatch_case(const ShiftScaleRotate& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // Draw order is angle, scale, x shift, then y shift. A shift is a fraction of W or H cut
    // toward zero: 0.1 of W = 105 gives 10. The output always keeps the input size.
    const double angle = draw_uniform_f64(stream, t.rotate_limit.lo, t.rotate_limit.hi);
    // The drawn value is the scale factor itself.
    const double scale = draw_uniform_f64(stream, t.scale_limit.lo, t.scale_limit.hi);
    const double dx =
        trunc_toward_zero(draw_uniform_f64(stream, t.shift_limit_x.lo, t.shift_limit_x.hi) * static_cast<double>(W));
    const double dy =
        trunc_toward_zero(draw_uniform_f64(stream, t.shift_limit_y.lo, t.shift_limit_y.hi) * static_cast<double>(H));
    const AffineMatrix m = centred_affine_matrix(
        {.sx = scale, .sy = scale, .theta = angle * kDegreesToRadians, .tx = dx, .ty = dy}, H, W);
    push_record(sample, t, [&] {
        return ParamValue::object({{"angle", angle}, {"scale", scale}, {"dx_px", dx}, {"dy_px", dy}});
    });
    return apply_geo_op(sample, affine_op(t, m, H, W), run.remove_invisible);
}

Status dispatch_case(const Perspective& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // The scale is drawn first, then sixteen outputs for the eight offsets.
    const double scale = draw_uniform_f64(stream, t.scale.lo, t.scale.hi);
    // Eight inward corner offsets, |N(0, 1)| x scale folded into [0, 0.32):
    // Box-Muller from two unit draws each.
    double o[8];
    for (double& oi : o) {
        const double u1 = unit_fraction(next_u64(stream));
        const double u2 = unit_fraction(next_u64(stream));
        // Taking the log of 1 - u1 keeps its argument positive when u1 is 0.
        const double n = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
        // fmod folds a large offset back into the range rather than clamping it: 0.4 becomes 0.08.
        oi = std::fmod(std::fabs(n * scale), 0.32);
    }
    const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);
    // Each corner moves inward by its pair of offsets, as fractions of W and H: the top-right x is
    // (1 - o[2]) W.
    const std::array<Point2, 4> quad = {Point2{o[0] * Wd, o[1] * Hd}, Point2{(1.0 - o[2]) * Wd, o[3] * Hd},
                                        Point2{(1.0 - o[4]) * Wd, (1.0 - o[5]) * Hd},
                                        Point2{o[6] * Wd, (1.0 - o[7]) * Hd}};
    const auto frame = perspective_frame(quad, H, W, t.fit_output, t.keep_size);
    // A quad that solve_homography cannot map fails the case before any record is pushed.
    if (!frame) {
        return err(CoreError::invalid_input(std::string(record_name<Perspective>) + ": degenerate quadrilateral"));
    }
    push_record(sample, t, [&] {
        return ParamValue::object({{"matrix", matrix_value(frame->matrix)},
                                   {"points", points_value(quad)},
                                   {"height", frame->out_height},
                                   {"width", frame->out_width}});
    });
    geo::Perspective op;
    copy_warp_fields(t, op);
    op.homography = frame->matrix;
    // The output size comes from the frame: the truncated edge lengths, the fitted extent, or the
    // input size under keep_size.
    op.out = {frame->out_height, frame->out_width};
    return apply_geo_op(sample, op, run.remove_invisible);
}

}  // namespace kavro
