// Dispatcher cases of the resize family (ops/resize): Resize, the max-size
// resizes and RandomResizedCrop. Each draws its parameters, pushes its record,
// then hands one op to apply_geo_op.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/numeric.hpp"
#include "dispatch/cases.hpp"
#include "geo/geo_op.hpp"

namespace kavro {

namespace {

// Records an output size as an object with height and width keys, shared by Resize and the
// max-size resizes.
ParamValue size_record(uint64_t height, uint64_t width) {
    return ParamValue::object({{"height", height}, {"width", width}});
}

// Builds one crop-and-resize op. The first interpolation is for images; the mask interpolation is
// kept separate so masks can use a different method.
geo::CropResize crop_resize(const PixelRect& rect, const PixelSize& out, Interpolation interpolation,
                            Interpolation mask_interpolation) {
    return geo::CropResize{rect, out, interpolation, mask_interpolation};
}

// The whole H x W image.
PixelRect whole(uint64_t height, uint64_t width) { return {0, 0, width, height}; }

// LongestMaxSize and SmallestMaxSize: the side S scaled to the target, halves
// to even.
template <class R>
Status apply_max_size(const R& t, Sample& sample, RandomStream& stream, const RunOptions& run, bool longest) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // S is the longer side for LongestMaxSize and the shorter side for SmallestMaxSize; the scale
    // maps S onto the chosen target.
    const uint64_t S = longest ? std::max(H, W) : std::min(H, W);
    const auto& sizes = t.max_size;
    if (sizes.empty()) internal_error("kavro: max_size is empty");
    // A single target uses no draw. With several targets, one uniform index in 0 .. size-1 is
    // drawn, so the stream advances only in that case.
    uint64_t target = sizes[0];
    if (sizes.size() > 1) {
        const int64_t i = draw_uniform_int(stream, 0, static_cast<int64_t>(sizes.size() - 1));
        target = sizes[static_cast<size_t>(i)];
    }
    // Both sides use the same scale. For example, H=10, W=5, longest, target 5: scale 0.5, new_h
    // 5, and new_w 2.5 rounds half to even to 2.
    const double scale = static_cast<double>(target) / static_cast<double>(S);
    // The max with 1 keeps a side from rounding to 0 when the scale is very small.
    const uint64_t new_h =
        std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_even(static_cast<double>(H) * scale)));
    const uint64_t new_w =
        std::max<uint64_t>(1, trunc_saturate<uint64_t>(round_half_even(static_cast<double>(W) * scale)));
    push_record(sample, t, [&] { return size_record(new_h, new_w); });
    // The crop rectangle is the whole image, so this op is a pure resize to new_h x new_w.
    return apply_geo_op(sample, crop_resize(whole(H, W), {new_h, new_w}, t.interpolation, t.mask_interpolation),
                        run.remove_invisible);
}

}  // namespace

// Tries up to 10 times to draw a scale and aspect ratio whose crop fits the image, then falls back
// to a centred crop without any further draws.
Status dispatch_case(const RandomResizedCrop& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    const double area = static_cast<double>(H * W);
    // The ratio is drawn uniformly in log space, so a ratio r and its inverse 1/r are equally
    // likely within symmetric bounds.
    const double ln_lo = std::log(t.ratio.lo);
    const double ln_hi = std::log(t.ratio.hi);
    uint64_t w = 0, h = 0, x_min = 0, y_min = 0;
    bool found = false;
    for (int attempt = 0; attempt < 10 && !found; ++attempt) {
        const double s = draw_uniform_f64(stream, t.scale.lo, t.scale.hi);
        const double lr = draw_uniform_f64(stream, ln_lo, ln_hi);
        const double target = s * area;
        const double r = std::exp(lr);
        // The crop keeps area s*H*W with w/h = r. For example, H=W=100, s=0.25, r=1: target 2500,
        // so w=h=50.
        w = trunc_saturate<uint64_t>(round_half_away(std::sqrt(target * r)));
        h = trunc_saturate<uint64_t>(round_half_away(std::sqrt(target / r)));
        // A rejected attempt has still used two draws. Only an accepted one draws its origin,
        // within 0 .. H-h and 0 .. W-w, so the crop stays inside the image.
        if (w >= 1 && w <= W && h >= 1 && h <= H) {
            y_min = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(H - h)));
            x_min = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(W - w)));
            found = true;
        }
    }
    // Reached only after all 10 attempts fail.
    if (!found) {
        // A centred crop of the image's own aspect ratio clamped into the
        // allowed range; no further draws.
        const double in_ratio = static_cast<double>(W) / static_cast<double>(H);
        // An image narrower than ratio.lo keeps its full width. For example, W=100, H=400,
        // ratio.lo=0.75: in_ratio is 0.25, so h = round(133.3) = 133, clamped to 1..H.
        if (in_ratio < t.ratio.lo) {
            w = W;
            h = std::clamp<uint64_t>(
                trunc_saturate<uint64_t>(round_half_away(static_cast<double>(W) / t.ratio.lo)), 1, H);
        } else if (in_ratio > t.ratio.hi) {
            h = H;
            w = std::clamp<uint64_t>(
                trunc_saturate<uint64_t>(round_half_away(static_cast<double>(H) * t.ratio.hi)), 1, W);
        } else {
            w = W;
            h = H;
        }
        // Centres the fallback crop, using integer halves of the leftover space.
        y_min = (H - h) / 2;
        x_min = (W - w) / 2;
    }
    const PixelRect rect{x_min, y_min, x_min + w, y_min + h};
    push_record(sample, t, [&] { return crop_record(rect); });
    // The crop is always resized to the fixed t.height x t.width, whatever size was drawn.
    return apply_geo_op(sample, crop_resize(rect, {t.height, t.width}, t.interpolation, t.mask_interpolation),
                        run.remove_invisible);
}

// Draws nothing; the whole image is resized to the transform's fixed size.
Status dispatch_case(const Resize& t, Sample& sample, RandomStream&, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    push_record(sample, t, [&] { return size_record(t.height, t.width); });
    return apply_geo_op(sample, crop_resize(whole(H, W), {t.height, t.width}, t.interpolation, t.mask_interpolation),
                        run.remove_invisible);
}

// Uses the longer side as S.
Status dispatch_case(const LongestMaxSize& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    return apply_max_size(t, sample, stream, run, true);
}

// Uses the shorter side as S.
Status dispatch_case(const SmallestMaxSize& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    return apply_max_size(t, sample, stream, run, false);
}

}  // namespace kavro
