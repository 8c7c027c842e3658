// Dispatcher cases: colour transforms. Each draws its parameters once, records
// them, and runs its kernel in the photometric pass.
#include <array>
#include <numeric>

#include "dispatch/cases.hpp"
#include "dispatch/photometric.hpp"
#include "ops/color/color_adjust.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"

namespace kavro {

namespace {

double draw(RandomStream& stream, const F64Pair& range) { return draw_uniform_f64(stream, range.lo, range.hi); }

}  // namespace

Status dispatch_case(const ColorJitter& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double brightness = draw(stream, t.brightness);
    const double contrast = draw(stream, t.contrast);
    const double saturation = draw(stream, t.saturation);
    const double hue = draw(stream, t.hue);
    std::array<uint64_t, 4> order;
    std::iota(order.begin(), order.end(), uint64_t{0});
    shuffle_values(stream, order);
    push_record(sample, t, [&] {
        return ParamValue::object({{"brightness", brightness},
                                   {"contrast", contrast},
                                   {"saturation", saturation},
                                   {"hue", hue},
                                   {"order", ParamValue::u64_array(order)}});
    });
    return apply_photometric<ColorJitter>(sample, [&](ImageBuffer& b) {
        return jitter_color(b, order, brightness, contrast, saturation, hue);
    });
}

Status dispatch_case(const RandomBrightnessContrast& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double contrast = draw(stream, t.contrast_limit);
    const double brightness = draw(stream, t.brightness_limit);
    push_record(sample, t, [&] { return ParamValue::object({{"alpha", contrast + 1.0}, {"beta", brightness}}); });
    return apply_photometric<RandomBrightnessContrast>(sample, [&](ImageBuffer& b) {
        return adjust_brightness_contrast(b, contrast, t.brightness_by_max, brightness, t.ensure_safe_range);
    });
}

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
    const double gamma = draw(stream, t.gamma_limit) / 100.0;  // the range is in percent
    push_record(sample, t, [&] { return ParamValue::object({{"gamma", gamma}}); });
    return apply_photometric<RandomGamma>(sample, [&](ImageBuffer& b) { return adjust_gamma(b, gamma); });
}

Status dispatch_case(const ToGray& t, Sample& sample, RandomStream&, const RunOptions&) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    // Every buffer is limited by the image's own height and width.
    const PixelSize image{sample.image.height(), sample.image.width()};
    return apply_photometric<ToGray>(
        sample, [&](ImageBuffer& b) { return convert_to_gray(b, t.num_output_channels, t.method, image); });
}

}  // namespace kavro
