// Dispatcher cases of the warp family (ops/warp): Rotate, Affine,
// ShiftScaleRotate, Perspective and ElasticTransform.
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "core/geometry.hpp"
#include "core/numeric.hpp"
#include "dispatch/affine_params.hpp"
#include "dispatch/cases.hpp"
#include "dispatch/elastic_params.hpp"
#include "geo/geo_op.hpp"
#include "ops/filter/blur.hpp"
#include "ops/warp/elastic_fields.hpp"

namespace kavro {

namespace {

// The frame of an affine transform: grown to the whole moved image with
// `fit_output`, else the input's own size.
AffineFrame output_frame(const AffineMatrix& m, uint64_t height, uint64_t width, bool fit_output) {
    // With fit_output, fit_affine_output decides the frame; otherwise the matrix is kept as is and
    // the output has the input's size.
    if (fit_output) return fit_affine_output(m, height, width);
    return {m, {height, width}};
}

// Builds the geo op from the transform's shared warp fields. The frame's matrix and size are set
// after copy_warp_fields, so they override whatever it copied.
template <class R>
geo::Affine affine_op(const R& t, const AffineFrame& frame) {
    geo::Affine op;
    copy_warp_fields(t, op);
    op.matrix = frame.matrix;
    op.out = frame.out;
    op.rotate_method = t.rotate_method;
    return op;
}

// Records the homography as nine numbers in row order, h00 through h22.
ParamValue matrix_value(const Homography& h) {
    const std::array<double, 9> m = {h.h00, h.h01, h.h02, h.h10, h.h11, h.h12, h.h20, h.h21, h.h22};
    return ParamValue::f64_array(m);
}

// Records each corner as an [x, y] pair, in the quadrilateral's corner order.
ParamValue points_value(const std::array<Point2, 4>& points) {
    ParamValue::Array a;
    for (const Point2& p : points) a.push_back(ParamValue(ParamValue::Array{ParamValue(p.x), ParamValue(p.y)}));
    return ParamValue(std::move(a));
}

}  // namespace

// Makes one draw for the angle, in degrees; the rest of the transform follows from flags.
Status dispatch_case(const Rotate& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    const double angle = draw_uniform_f64(stream, t.limit.lo, t.limit.hi);
    const double theta = angle * kDegreesToRadians;
    // Only theta is given, so the other CentredAffine fields keep their defaults and the matrix is
    // a rotation about the centre.
    const AffineMatrix m = centred_affine_matrix({.theta = theta}, H, W);
    // With both flags set, fit_output wins.
    const AffineFrame frame = t.fit_output    ? fit_affine_output(m, H, W)
                              : t.crop_border ? crop_border_frame(m, theta, H, W)
                                              : AffineFrame{m, {H, W}};
    // The recorded height and width are the frame's, which differ from H x W when fit_output or
    // crop_border is set.
    push_record(sample, t, [&] {
        return ParamValue::object({{"angle", angle}, {"height", frame.out.height}, {"width", frame.out.width}});
    });
    return apply_geo_op(sample, affine_op(t, frame), run.remove_invisible);
}

Status dispatch_case(const Affine& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // With keep_ratio, sy reuses sx and its draw is skipped, so every later draw moves one step
    // earlier in the stream.
    const double sx = draw_affine_scale(t.balanced_scale, stream, t.scale_x.lo, t.scale_x.hi);
    const double sy = t.keep_ratio ? sx : draw_affine_scale(t.balanced_scale, stream, t.scale_y.lo, t.scale_y.hi);
    double tx;
    double ty;
    // Pixel mode makes integer draws between bounds cut to integers by trunc_saturate.
    if (t.translate_px) {
        tx = static_cast<double>(draw_uniform_int(stream, trunc_saturate<int64_t>(t.translate_x.lo),
                                                  trunc_saturate<int64_t>(t.translate_x.hi)));
        ty = static_cast<double>(draw_uniform_int(stream, trunc_saturate<int64_t>(t.translate_y.lo),
                                                  trunc_saturate<int64_t>(t.translate_y.hi)));
    } else {
        // Fractions of the image size, cut to whole pixels toward zero.
        tx = trunc_toward_zero(draw_uniform_f64(stream, t.translate_x.lo, t.translate_x.hi) * static_cast<double>(W));
        ty = trunc_toward_zero(draw_uniform_f64(stream, t.translate_y.lo, t.translate_y.hi) * static_cast<double>(H));
    }
    // Draws rotation, then shear x, then shear y, all in degrees and after the translation draws.
    const double rot = draw_uniform_f64(stream, t.rotate.lo, t.rotate.hi);
    const double shear_x = draw_uniform_f64(stream, t.shear_x.lo, t.shear_x.hi);
    const double shear_y = draw_uniform_f64(stream, t.shear_y.lo, t.shear_y.hi);
    // The shear angles are negated before tan, so a positive recorded shear maps to a negative
    // matrix shear term.
    const CentredAffine p{.sx = sx,
                          .sy = sy,
                          .theta = rot * kDegreesToRadians,
                          .kx = std::tan(shear_x * -kDegreesToRadians),
                          .ky = std::tan(shear_y * -kDegreesToRadians),
                          .tx = tx,
                          .ty = ty};
    // Builds the centred matrix from all seven parameters, then fits or keeps the frame according
    // to fit_output.
    const AffineFrame frame = output_frame(centred_affine_matrix(p, H, W), H, W, t.fit_output);
    // Pairs collected for the record; translate holds the whole-pixel values actually used.
    const double scale[2] = {sx, sy};
    const double translate[2] = {tx, ty};
    const double shear[2] = {shear_x, shear_y};
    push_record(sample, t, [&] {
        return ParamValue::object({{"scale", ParamValue::f64_array(scale)},
                                   {"translate_px", ParamValue::f64_array(translate)},
                                   {"rotate", rot},
                                   {"shear", ParamValue::f64_array(shear)},
                                   {"height", frame.out.height},
                                   {"width", frame.out.width}});
    });
    // The op carries the frame's matrix and size together with rotate_method.
    return apply_geo_op(sample, affine_op(t, frame), run.remove_invisible);
}

// Draws in the order angle, scale, shift x, shift y, and uses one scale for both axes.
Status dispatch_case(const ShiftScaleRotate& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    const double angle = draw_uniform_f64(stream, t.rotate_limit.lo, t.rotate_limit.hi);
    // The drawn value is the scale factor itself.
    const double scale = draw_uniform_f64(stream, t.scale_limit.lo, t.scale_limit.hi);
    // Works like Affine's fraction mode. For example, 0.0625 of W=200 is 12.5, cut to 12 pixels.
    const double dx =
        trunc_toward_zero(draw_uniform_f64(stream, t.shift_limit_x.lo, t.shift_limit_x.hi) * static_cast<double>(W));
    const double dy =
        trunc_toward_zero(draw_uniform_f64(stream, t.shift_limit_y.lo, t.shift_limit_y.hi) * static_cast<double>(H));
    const AffineMatrix m = centred_affine_matrix(
        {.sx = scale, .sy = scale, .theta = angle * kDegreesToRadians, .tx = dx, .ty = dy}, H, W);
    push_record(sample, t, [&] {
        return ParamValue::object({{"angle", angle}, {"scale", scale}, {"dx_px", dx}, {"dy_px", dy}});
    });
    // There is no fit option here, so the output always keeps the input's H x W.
    return apply_geo_op(sample, affine_op(t, AffineFrame{m, {H, W}}), run.remove_invisible);
}

Status dispatch_case(const Perspective& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // One scale draw, followed by eight standard normal draws for the corner offsets.
    const double scale = draw_uniform_f64(stream, t.scale.lo, t.scale.hi);
    // Eight inward corner offsets, |N(0, 1)| x scale folded into [0, 0.32).
    double o[8];
    // fmod wraps large offsets back below 0.32 instead of clamping them; for example, |n| x scale
    // = 0.5 gives 0.18.
    for (double& oi : o) oi = std::fmod(std::fabs(draw_standard_normal(stream) * scale), 0.32);
    const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);
    // The corners are top-left, top-right, bottom-right and bottom-left. Each one is moved inward
    // by its two offsets as fractions of W and H.
    const std::array<Point2, 4> quad = {Point2{o[0] * Wd, o[1] * Hd}, Point2{(1.0 - o[2]) * Wd, o[3] * Hd},
                                        Point2{(1.0 - o[4]) * Wd, (1.0 - o[5]) * Hd},
                                        Point2{o[6] * Wd, (1.0 - o[7]) * Hd}};
    const auto frame = perspective_frame(quad, H, W, t.fit_output, t.keep_size);
    // A degenerate quadrilateral returns an error before anything is recorded or any op is built.
    if (!frame) {
        return err(CoreError::invalid_input(std::string(record_name<Perspective>) + ": degenerate quadrilateral"));
    }
    push_record(sample, t, [&] {
        return ParamValue::object({{"matrix", matrix_value(frame->matrix)},
                                   {"points", points_value(quad)},
                                   {"height", frame->out.height},
                                   {"width", frame->out.width}});
    });
    geo::Perspective op;
    copy_warp_fields(t, op);
    // The op takes the homography and output size from the frame, after the shared warp fields are
    // copied.
    op.homography = frame->matrix;
    op.out = frame->out;
    return apply_geo_op(sample, op, run.remove_invisible);
}

Status dispatch_case(const ElasticTransform& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // A large sigma blurs on a reduced grid: the blur then costs the grid, not
    // the image, and only the finished fields are stretched up.
    const ElasticGrid g = elastic_grid(H, W, t.sigma, t.approximate);
    // The kernel is built from the grid sigma and kernel size, so it matches the reduced grid
    // rather than the full image.
    const GaussianKernel kernel = make_gaussian_kernel(g.grid_sigma, g.ksize);

    // Draws one noise field when same_dxdy is set and two otherwise, each over the grid's size.
    std::vector<DisplacementField> fields =
        draw_displacement_noise(t.same_dxdy ? 1 : 2, g.grid_h, g.grid_w, t.noise_distribution, stream);
    // Only non-uniform noise goes through normalise_gaussian_noise.
    if (t.noise_distribution != NoiseDistribution::Uniform) normalise_gaussian_noise(fields);
    // Smooths the fields with the grid kernel and scales them by the strength from alpha and the
    // grid reduction, producing fields for the full H x W image.
    fields = smooth_displacement_fields(std::move(fields), g.grid_h, g.grid_w, kernel,
                                        elastic_strength(t.alpha, g.reduction), H, W);

    geo::Remap op;
    // Moved, not copied: a conditional expression of fields[0] and
    // std::move(fields[1]) would be a copy of either.
    if (t.same_dxdy) {
        // dy must copy fields[0] here, before the next line moves fields[0] into dx; reversing the
        // two steps would leave dy with a moved-from field.
        op.dy = fields[0];
    } else {
        op.dy = std::move(fields[1]);
    }
    op.dx = std::move(fields[0]);
    copy_warp_fields(t, op);
    // Records alpha and sigma from the transform itself; the drawn noise is not part of the
    // record.
    push_record(sample, t, [&] { return ParamValue::object({{"alpha", t.alpha}, {"sigma", t.sigma}}); });
    // Moved into the op variant: a plain `op` argument would be copied into a
    // temporary variant, fields and all.
    return apply_geo_op(sample, GeoOp(std::move(op)), run.remove_invisible);
}

}  // namespace kavro
