// Dispatcher cases of the colour family (ops/color): the colour transforms,
// CLAHE and Normalize. Each draws its parameters once, records them, and runs
// its kernel in the photometric pass.
#include <array>
#include <numeric>

#include "dispatch/cases.hpp"
#include "dispatch/photometric.hpp"
#include "ops/color/clahe.hpp"
#include "ops/color/color_adjust.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"
#include "ops/color/normalize.hpp"

namespace kavro {

namespace {

// Makes one uniform draw from range.lo to range.hi. Each call advances the stream, so the order of
// the draws in each case below fixes which values a given seed produces.
double draw(RandomStream& stream, const F64Pair& range) { return draw_uniform_f64(stream, range.lo, range.hi); }

}  // namespace

// Draws four factors in a fixed order (brightness, contrast, saturation, hue) and then shuffles
// the order indices. Swapping any of these steps changes the output for the same seed.
Status dispatch_case(const ColorJitter& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double brightness = draw(stream, t.brightness);
    const double contrast = draw(stream, t.contrast);
    const double saturation = draw(stream, t.saturation);
    const double hue = draw(stream, t.hue);
    std::array<uint64_t, 4> order;
    // The order starts as 0, 1, 2, 3 before shuffle_values permutes it from the stream. The same
    // array goes into the record and into the kernel, so the record gives the order that actually
    // ran.
    std::iota(order.begin(), order.end(), uint64_t{0});
    shuffle_values(stream, order);
    push_record(sample, t, [&] {
        return ParamValue::object({{"brightness", brightness},
                                   {"contrast", contrast},
                                   {"saturation", saturation},
                                   {"hue", hue},
                                   {"order", ParamValue::u64_array(order)}});
    });
    // Nothing is drawn inside the lambda, so every buffer the photometric pass hands it gets the
    // same drawn values.
    return apply_photometric<ColorJitter>(sample, [&](ImageBuffer& b) {
        return jitter_color(b, order, brightness, contrast, saturation, hue);
    });
}

// Contrast is drawn before brightness, which is the reverse of the record's alpha/beta order. The
// record stores alpha as contrast + 1, while the kernel gets the raw contrast; for example, a
// drawn contrast of -0.2 is recorded as alpha 0.8.
Status dispatch_case(const RandomBrightnessContrast& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double contrast = draw(stream, t.contrast_limit);
    const double brightness = draw(stream, t.brightness_limit);
    push_record(sample, t, [&] { return ParamValue::object({{"alpha", contrast + 1.0}, {"beta", brightness}}); });
    return apply_photometric<RandomBrightnessContrast>(sample, [&](ImageBuffer& b) {
        return adjust_brightness_contrast(b, contrast, t.brightness_by_max, brightness, t.ensure_safe_range);
    });
}

// Draws the three shifts independently, one draw each, in the order hue, saturation, value.
Status dispatch_case(const HueSaturationValue& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double hue = draw(stream, t.hue_shift_limit);
    const double sat = draw(stream, t.sat_shift_limit);
    const double val = draw(stream, t.val_shift_limit);
    push_record(sample, t, [&] {
        return ParamValue::object({{"hue_shift", hue}, {"sat_shift", sat}, {"val_shift", val}});
    });
    return apply_photometric<HueSaturationValue>(
        sample, [&](ImageBuffer& b) { return shift_hue_saturation_value(b, hue, sat, val); });
}

Status dispatch_case(const RandomGamma& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    // A draw of 80 from the limit gives a gamma of 0.8 for the kernel and the record.
    const double gamma = draw(stream, t.gamma_limit) / 100.0;  // the range is in percent
    push_record(sample, t, [&] { return ParamValue::object({{"gamma", gamma}}); });
    return apply_photometric<RandomGamma>(sample, [&](ImageBuffer& b) { return adjust_gamma(b, gamma); });
}

// Only the clip limit is drawn. tile_grid_size is not drawn: its lo and hi go to the kernel as two
// separate arguments.
Status dispatch_case(const CLAHE& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double clip = draw_uniform_f64(stream, t.clip_limit.lo, t.clip_limit.hi);
    push_record(sample, t, [&] { return ParamValue::object({{"clip_limit", clip}}); });
    return apply_photometric<CLAHE>(sample, [&](ImageBuffer& b) {
        return equalize_clahe(b, clip, t.tile_grid_size.lo, t.tile_grid_size.hi);
    });
}

// Draws nothing, so the transforms after it see the same stream state as if it were absent. The
// record is an empty object.
Status dispatch_case(const ToGray& t, Sample& sample, RandomStream&, const RunOptions&) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    // Every buffer is limited by the image's own height and width.
    const PixelSize image{sample.image.height(), sample.image.width()};
    return apply_photometric<ToGray>(
        sample, [&](ImageBuffer& b) { return convert_to_gray(b, t.num_output_channels, t.method, image); });
}

// Draws nothing and records an empty object; the mean, std and mode come straight from the
// transform.
Status dispatch_case(const Normalize& t, Sample& sample, RandomStream&, const RunOptions&) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    // Each buffer is replaced as soon as it is done.
    return apply_photometric<Normalize>(sample, [&](ImageBuffer& buffer) -> Status {
        // Standard mode uses the fixed mean, std and max_pixel_value and can fail;
        // KAVRO_ASSIGN_OR_RETURN passes that failure out of the lambda. The other modes use
        // normalize_by_statistics, whose result is assigned directly with no failure path.
        if (t.normalization == NormalizationMode::Standard) {
            KAVRO_ASSIGN_OR_RETURN(buffer, normalize_standard(buffer, t.mean, t.std, t.max_pixel_value));
        } else {
            buffer = normalize_by_statistics(buffer, t.normalization);
        }
        // An empty Status means success for this buffer.
        return {};
    });
}

}  // namespace kavro
