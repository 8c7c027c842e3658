#pragma once
// Explicit AVX2 kernels of the colour adjustments (ColorJitter,
// RandomBrightnessContrast, RandomGamma).
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how much it left (bytes, or float32 values); the portable code
// finishes the run with the same operations. Only for CPUs with AVX2, behind
// simd_kernels_allowed().
#include <array>
#include <cstddef>
#include <cstdint>

namespace kavro {

// The saturation blend computes (g * 4096 + (c - g) * s + 2048) >> 12 in 32-bit
// lanes with s limited to +-2^21, which changes no result
// (ops/color/color_adjust.cpp).
inline constexpr int32_t kSaturationLimit = int32_t{1} << 21;

// ---- Runs of 3-channel pixels, 8 pixels (24 bytes) per step ------------------

// Adds the sum of gray8 over the pixels of floor(length / 24) steps to `sum`.
size_t sum_gray_rgb8_avx2(const uint8_t* bytes, size_t length, uint64_t& sum);
// Blends every pixel with its gray8 by the fixed-point factor s.
size_t blend_gray_rgb8_avx2(uint8_t* bytes, size_t length, int32_t s);

// ---- Runs of bytes of any channel layout, 32 bytes per step ------------------
// The maps read `src` and write `dst`, which is either `src` itself or a run
// that does not overlap it.

// x -> table[x].
size_t lookup_bytes_avx2(const uint8_t* src, uint8_t* dst, size_t length, const std::array<uint8_t, 256>& table);
// x -> min(max(x * a + b, 0), 255) truncated, in 32-bit floats (product, then
// sum; a NaN gives 0): the brightness-contrast table computed.
size_t scale_shift_bytes_avx2(const uint8_t* src, uint8_t* dst, size_t length, float a, float b);
// Adds the exact sum of the bytes of floor(length / 32) steps to `sum`.
size_t sum_bytes_avx2(const uint8_t* bytes, size_t length, uint64_t& sum);

// ---- Runs of float32 values, 8 per step --------------------------------------

// x -> min(1, max(0, x * alpha + beta)) computed in 64-bit floats (product,
// then sum) and rounded back to 32: the float32 brightness-contrast map. The
// same IEEE operations in the same order as the portable map, so the same
// bits, NaN and -0.0 included, as long as alpha and beta are not NaN.
size_t scale_shift_clamp01_f32_avx2(float* values, size_t length, double alpha, double beta);

}  // namespace kavro
