#pragma once
// Gray values of a pixel and the ToGray conversion.
#include <cstddef>
#include <cstdint>

#include "core/buffer.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

// The fixed-point gray of an 8-bit pixel. The weights sum to 32768, so white
// stays 255.
constexpr uint32_t gray8(uint32_t r, uint32_t g, uint32_t b) {
    return (9798u * r + 19235u * g + 3735u * b + 16384u) >> 15;
}

// The float gray of a float32 pixel: each product and sum rounded to 32 bits,
// in this order.
constexpr float gray32(float r, float g, float b) { return (0.299f * r + 0.587f * g) + 0.114f * b; }

// A new H x W x n buffer of the source's element type whose n channels hold
// each pixel's gray by `method`. The source must be in standard layout.
ImageBuffer to_gray_u8(const ImageBuffer& src, GrayMethod method, uint64_t n);
ImageBuffer to_gray_f32(const ImageBuffer& src, GrayMethod method, uint64_t n);

// The ToGray pass over one buffer: replaces it by its gray form with
// `num_output_channels` channels. `image` is the sample image's size, used for
// the size limit of the result. Failures name their subject (ops/failure.hpp).
Status convert_to_gray(ImageBuffer& buffer, uint64_t num_output_channels, GrayMethod method, const PixelSize& image);

}  // namespace kavro
