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
#include "core/modes.hpp"

namespace kavro {

// The rectangle is columns [x_min, x_max) and rows [y_min, y_max) of the
// source, non-empty and inside it; the output is out_height x out_width x C of
// the source's element type, both sides at least 1. Only the rectangle is
// read.
ImageBuffer resize_image(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                         uint64_t out_height, uint64_t out_width, Interpolation interpolation);

// The float32 linear path of resize_image over a whole grid held as a plain
// row-major run of height x width x channels elements (both sides at least
// 1), into a new run of out_height x out_width x channels: for fields kept as
// lists rather than buffers, such as the reduced noise grid.
std::vector<float> resize_linear_f32(std::span<const float> src, uint64_t height, uint64_t width, uint64_t channels,
                                     uint64_t out_height, uint64_t out_width);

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

// The uint8 fixed-point linear resize with no vector path, any channel count.
ImageBuffer resize_linear_u8(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                             uint64_t out_height, uint64_t out_width);

// The uint8 convolution resizer for cubic (Catmull-Rom), area (box) and
// lanczos (Lanczos-3), 1 to 4 channels; none for any other channel count or
// interpolation, and the caller then resizes linearly.
std::optional<ImageBuffer> resize_with_filter(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max,
                                              uint64_t y_max, uint64_t out_height, uint64_t out_width,
                                              Interpolation interpolation);

namespace resize_detail {
// The nearest mapping of a uint8 source into a buffer of the output size.
void resize_nearest_u8(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min, uint64_t y_min, uint64_t x_max,
                       uint64_t y_max);
// The uint8 instance (nearest, fixed-point linear, or the filters).
ImageBuffer resize_u8(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                      uint64_t out_height, uint64_t out_width, Interpolation interpolation);
}  // namespace resize_detail

}  // namespace kavro
