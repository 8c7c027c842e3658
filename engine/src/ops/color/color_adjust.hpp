#pragma once
// Brightness, contrast, saturation and hue kernels, the ColorJitter pass over
// one buffer, and the brightness-contrast and gamma passes.
//
// Every kernel works in place on one standard-layout buffer of its element
// type. Rounding differs from kernel to kernel on purpose: each follows the
// rule its formula states (adding 0.5 and truncating, truncating after a clamp,
// or halves away from zero).
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/buffer.hpp"
#include "core/error.hpp"

namespace kavro {

// ---- ColorJitter kernels -------------------------------------------------------
// The uint8 kernels and the float32 hue shift do nothing for a factor of
// exactly 1 (a hue of exactly 0); a NaN factor is processed. Saturation and hue
// change only the first three channels and do nothing below three channels.
void adjust_brightness_u8(ImageBuffer& image, double f);
void adjust_contrast_u8(ImageBuffer& image, double f);
void adjust_saturation_u8(ImageBuffer& image, double f);
void adjust_brightness_f32(ImageBuffer& image, float f);
void adjust_contrast_f32(ImageBuffer& image, double f);
void adjust_saturation_f32(ImageBuffer& image, double f);
void shift_hue_f32(ImageBuffer& image, double h);

// The per-element step of adjust_contrast_f32: x -> clamp01(x * f + (1 - f) * m).
void blend_with_mean_f32(ImageBuffer& image, float f, float m);

// The saturation factor in 1/4096 steps: f * 4096 rounded half away from zero,
// saturated to 32 bits.
int32_t saturation_fixed_point(double f);

// The ColorJitter pass over one buffer: the adjustments in `order` (0
// brightness, 1 contrast, 2 saturation, anything else hue), each seeing the
// result of the one before. uint8 and float32 only; other element types fail
// with "{subject}: unsupported image dtype {}" (ops/failure.hpp).
Status jitter_color(ImageBuffer& buffer, const std::array<uint64_t, 4>& order, double brightness,
                    double contrast, double saturation, double hue);

// ---- RandomBrightnessContrast and RandomGamma ----------------------------------

// The mean of all elements, every channel included, in the buffer's own units.
double mean_pixel_value(const ImageBuffer& buffer);

// x -> min(1, max(0, x * alpha + beta)) in 64-bit floats, rounded back to 32;
// a NaN element stays NaN.
void adjust_brightness_contrast_f32(ImageBuffer& image, double alpha, double beta);
// x -> powf(x > 0 ? x : 0, g).
void adjust_gamma_f32(ImageBuffer& image, float g);

// One buffer, uint8 and float32 only, as jitter_color.
Status adjust_brightness_contrast(ImageBuffer& buffer, double contrast, bool brightness_by_max, double brightness,
                                  bool ensure_safe_range);
Status adjust_gamma(ImageBuffer& buffer, double gamma);

}  // namespace kavro
