#pragma once
// Resampling of a source rectangle to a new size.
//
// One entry, resize_image, with an instance per element type. Nearest copies
// the source pixel whose area holds the output pixel's centre. uint16, int32
// and float32 blend two taps per axis in 32-bit float for every other
// interpolation. uint8 blends in 11-bit fixed point for linear, and filters
// cubic, area and lanczos through a separable convolution resizer.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

// The rectangle is non-empty and inside the source; the output is out.height
// x out.width x C of the source's element type, both sides at least 1. Only
// the rectangle is read.
ImageBuffer resize_image(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out,
                         Interpolation interpolation);

// The float32 linear path of resize_image over a whole grid held as a plain
// row-major run of size.height x size.width x channels elements (both sides
// at least 1), into a new run of out.height x out.width x channels: for
// fields kept as lists rather than buffers, such as the reduced noise grid.
std::vector<float> resize_linear_f32(std::span<const float> src, const PixelSize& size, uint64_t channels,
                                     const PixelSize& out);

// The two source samples of one output index of a linear resize (counted from
// the rectangle's start) and the weight of the second.
struct LinearTap {
    uint64_t i0 = 0;
    uint64_t i1 = 0;
    float frac = 0.0f;
};

// The taps of m outputs over n source samples: output i samples the source
// at (i + 0.5)·n/m − 0.5, clamped to the first and last sample centres.
std::vector<LinearTap> build_linear_taps(uint64_t n, uint64_t m);

// The source index of each of m outputs over n samples for nearest:
// floor((i + 0.5)·n/m), at most n − 1.
std::vector<uint64_t> build_nearest_indices(uint64_t n, uint64_t m);

// The uint8 fixed-point linear resize with no explicit kernels, any channel
// count.
ImageBuffer resize_linear_u8(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out);

// The uint8 convolution resizer for cubic (Catmull-Rom), area (box) and
// lanczos (Lanczos-3), 1 to 4 channels; none for any other channel count or
// interpolation, and the caller then resizes linearly.
std::optional<ImageBuffer> resize_with_filter(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out,
                                              Interpolation interpolation);

namespace resize_detail {
// The nearest mapping of the rectangle of a uint8 source into `out`, a
// buffer of the output size.
void resize_nearest_u8(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out);
// The uint8 instance (nearest, fixed-point linear, or the filters).
ImageBuffer resize_u8(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out,
                      Interpolation interpolation);
}  // namespace resize_detail

}  // namespace kavro
