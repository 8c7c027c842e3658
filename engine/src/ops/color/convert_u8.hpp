#pragma once
// The 8-bit round trip of float32 images: the kernels that work at 8-bit
// precision (HSV shift, CLAHE) run on float32 images through it.
#include "core/buffer.hpp"

namespace kavro {

// x -> clamp(roundf(x * 255), 0, 255): the product in float, halves away from
// zero, NaN to 0, infinities to the ends. Any layout in; a new
// standard-layout uint8 buffer of the same shape out.
ImageBuffer convert_f32_to_u8_image(const ImageBuffer& src);

// k -> k / 255 as a float division. Any layout in; a new standard-layout
// float32 buffer of the same shape out.
ImageBuffer convert_u8_to_f32_image(const ImageBuffer& src);

}  // namespace kavro
