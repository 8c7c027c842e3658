#pragma once
// The Gaussian kernel and the separable Gaussian blur with reflect-101
// borders.
//
// One kernel is built per application of a transform and handed, read only,
// to every buffer of the sample, so equal buffers blur to equal results.
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"

namespace kavro {

// An odd-length list of normalised taps; tap i weighs offset i - radius().
// Symmetric bit for bit.
struct GaussianKernel {
    std::vector<float> taps;

    uint64_t radius() const { return taps.size() / 2; }
};

// exp(-0.5 * (i / sigma)^2) for every i in [lo, hi], ascending; empty when
// hi < lo.
std::vector<double> gaussian_weights(double sigma, int64_t lo, int64_t hi);

// ksize 0 derives the size from sigma (2 * trunc(3.5 * sigma), NaN as 0);
// sigma <= 0 derives sigma from the size. An even size gives one tap more.
// Weights in doubles, normalised by their sum taken in order, each tap then
// rounded to float. Never fails.
GaussianKernel make_gaussian_kernel(double sigma, uint64_t ksize);

// Entry j - start is reflect101(j - r, n) for j in [start, end). n >= 1.
std::vector<uint64_t> build_reflect101_table(uint64_t r, uint64_t n, uint64_t start, uint64_t end);

// The 8-bit path's taps: roundf(tap * 256) raised to 0 and saturated, with
// the centre set to 256 minus the other taps (never below 0). They sum to 256
// unless the off-centre taps alone pass it.
std::vector<uint32_t> fixed_point_taps(std::span<const float> taps);

// The fixed-point blur of a standard-layout uint8 H x W x C buffer: a new
// buffer of the same shape. Exact integer arithmetic, rounding the double
// convolution / 65536 half up.
ImageBuffer blur_image_u8(const ImageBuffer& src, std::span<const float> taps);

// Blurs the buffer in place: rows, then columns, reflect-101 on every side.
// uint8 takes the fixed-point path; uint16, int32 and float32 a float path
// with their own storing rules. A kernel of one tap, or an empty buffer,
// leaves it unchanged. Never fails.
void blur_image(ImageBuffer& buffer, const GaussianKernel& kernel);

}  // namespace kavro
