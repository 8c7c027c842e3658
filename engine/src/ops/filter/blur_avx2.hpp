#pragma once
// Explicit AVX2 kernels of the 8-bit Gaussian blur: the three row operations
// of the fixed-point pass (ops/filter/blur_rows.hpp) on 16-bit rows, thirty-two or
// sixteen elements per step.
//
// As every explicit kernel, each does a prefix of its row in whole steps and
// returns how many elements it left; the portable row operation finishes with
// the same integer sums. Only for CPUs with AVX2, behind
// simd_kernels_allowed(), and only for taps that sum to 256.
#include <cstdint>

namespace kavro {

// dst[k] = src[k].
uint64_t blur_widen_u8_avx2(const uint8_t* src, uint16_t* dst, uint64_t n);

// out[k] = sum over t of q[t] * pad[t * C + k] for the 2r + 1 symmetric taps
// q.
uint64_t blur_horizontal_u16_avx2(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C, const uint32_t* q,
                                  uint64_t r);

// out[k] = (sum over t of q[t] * rows[t][k] + 32768) >> 16.
uint64_t blur_vertical_u16_avx2(const uint16_t* const* rows, uint8_t* out, uint64_t n, const uint32_t* q,
                                uint64_t r);

}  // namespace kavro
