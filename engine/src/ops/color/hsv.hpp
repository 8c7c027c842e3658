#pragma once
// The 8-bit HSV shift and the HueSaturationValue pass over one buffer;
// float32 images take the 8-bit round trip of ops/color/convert_u8.hpp through it.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/buffer.hpp"
#include "core/error.hpp"

namespace kavro {

// The 32-bit float nearest 1/255 (slightly above it) and nearest 1/30.
inline constexpr float kInv255 = 1.0f / 255.0f;
inline constexpr float kInv30 = 0.033333335f;

// What one call of shift_hsv_u8 does: an optional hue table, then saturation
// and value shifts (0 means no step). Hue runs 0..179, saturation and value
// 0..255.
struct HsvShift {
    int32_t sat_shift = 0;
    int32_t val_shift = 0;
    bool has_hue_lut = false;
    std::array<uint8_t, 256> hue_lut{};  // only entries 0..179 are ever read
    bool keep_gray = true;               // a pixel of saturation 0 keeps it under a saturation shift
};

// Entry i: fmod(i + offset, 180), moved into [0, 180) when negative, clamped
// to 0..255 and truncated (a NaN offset gives 0 everywhere).
std::array<uint8_t, 256> build_hue_lut(double offset);

// Shifts an 8-bit image in place through 8-bit HSV. With 3 or more channels the
// first three are red, green and blue and the rest stay; with 1 or 2 channels
// channel 0 is the value and the only one written. Each row's first
// 32 * floor(W / 32) pixels are stored truncated, the rest rounded half to even.
void shift_hsv_u8(ImageBuffer& image, const HsvShift& shift);

// shift_hsv_u8 on a uint8 buffer, or on a float32 buffer through the 8-bit
// round trip (ops/color/convert_u8.hpp).
Status shift_hsv_image(ImageBuffer& buffer, const HsvShift& shift);

// The HueSaturationValue pass over one buffer; hue in hue units (180 a full
// turn), sat and val in 0..255 units. A buffer of other than 1 or 3 channels
// fails first, with "{subject} expects 1- or 3-channel images, got {}
// channels" (ops/failure.hpp).
Status shift_hue_saturation_value(ImageBuffer& buffer, double hue, double sat, double val);

}  // namespace kavro
