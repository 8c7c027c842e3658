// Dispatcher cases: Colour transforms. Each draws its parameters once, records
// them, and runs its driver on the image and then on each additional image in
// list order with the same parameters, stopping at the first failure.
#include <array>
#include <numeric>

#include "dispatch/cases.hpp"
#include "ops/color.hpp"
#include "ops/gray.hpp"
#include "ops/hsv.hpp"

namespace kavro {

namespace {

// Runs the driver on the main image first, then on each extra image in list order. KAVRO_TRY
// returns at the first failed status, so buffers already processed stay changed and later ones are
// left as they were.
template <class F>
Status for_each_image(Sample& sample, F&& driver) {
    KAVRO_TRY(driver(sample.image));
    for (ImageBuffer& extra : sample.extra_images) KAVRO_TRY(driver(extra));
    return {};
}

// Makes one uniform draw from range.lo to range.hi; each call advances the stream.
double draw(RandomStream& stream, const F64Pair& range) { return draw_uniform_f64(stream, range.lo, range.hi); }

}  // namespace

// Draws brightness, contrast, saturation and hue in that order, then shuffles the four indices.
// The bool parameter is not used.
Status dispatch_case(const ColorJitter& t, Sample& sample, RandomStream& stream, bool) {
    const double brightness = draw(stream, t.brightness);
    const double contrast = draw(stream, t.contrast);
    const double saturation = draw(stream, t.saturation);
    const double hue = draw(stream, t.hue);
    std::array<uint64_t, 4> order;
    std::iota(order.begin(), order.end(), uint64_t{0});
    shuffle_values(stream, order);
    // The record is pushed before any image is processed, so it is in sample.applied even when a
    // driver later fails.
    push_applied_record(sample.applied, "ColorJitter",
                        ParamValue::object({{"brightness", brightness},
                                            {"contrast", contrast},
                                            {"saturation", saturation},
                                            {"hue", hue},
                                            {"order", ParamValue::u64_array(order)}}));
    // Every image gets the same factors and order, and the transform name is passed along to the
    // driver.
    return for_each_image(sample, [&](ImageBuffer& b) {
        return apply_color_jitter(order, brightness, contrast, saturation, hue, "ColorJitter", b);
    });
}

// Contrast is drawn before brightness.
Status dispatch_case(const RandomBrightnessContrast& t, Sample& sample, RandomStream& stream, bool) {
    const double contrast = draw(stream, t.contrast_limit);
    const double brightness = draw(stream, t.brightness_limit);
    // Alpha is the drawn contrast plus 1, so a draw of 0.3 is recorded as 1.3, while the driver
    // receives the raw 0.3.
    push_applied_record(sample.applied, "RandomBrightnessContrast",
                        ParamValue::object({{"alpha", contrast + 1.0}, {"beta", brightness}}));
    return for_each_image(sample, [&](ImageBuffer& b) {
        return apply_brightness_contrast(contrast, t.brightness_by_max, brightness, t.ensure_safe_range,
                                         "RandomBrightnessContrast", b);
    });
}

// Draws the hue, saturation and value shifts in that order, one draw each.
Status dispatch_case(const HueSaturationValue& t, Sample& sample, RandomStream& stream, bool) {
    const double hue = draw(stream, t.hue_shift_limit);
    const double sat = draw(stream, t.sat_shift_limit);
    const double val = draw(stream, t.val_shift_limit);
    push_applied_record(sample.applied, "HueSaturationValue",
                        ParamValue::object({{"hue_shift", hue}, {"sat_shift", sat}, {"val_shift", val}}));
    return for_each_image(
        sample, [&](ImageBuffer& b) { return apply_hue_saturation_value("HueSaturationValue", hue, sat, val, b); });
}

Status dispatch_case(const RandomGamma& t, Sample& sample, RandomStream& stream, bool) {
    // A draw of 120 gives a gamma of 1.2.
    const double gamma = draw(stream, t.gamma_limit) / 100.0;  // the range is in percent
    push_applied_record(sample.applied, "RandomGamma", ParamValue::object({{"gamma", gamma}}));
    return for_each_image(sample, [&](ImageBuffer& b) { return apply_gamma(gamma, "RandomGamma", b); });
}

// Draws nothing, so the stream state is unchanged for the transforms that follow.
Status dispatch_case(const ToGray& t, Sample& sample, RandomStream&, bool) {
    push_applied_record(sample.applied, "ToGray", ParamValue::object());
    // Every buffer is limited by the image's own height and width.
    const uint64_t h = sample.image.height();
    const uint64_t w = sample.image.width();
    return for_each_image(sample, [&](ImageBuffer& b) {
        return apply_to_gray(t.num_output_channels, t.method, "ToGray", h, w, b);
    });
}

}  // namespace kavro
