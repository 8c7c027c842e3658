#pragma once
// Explicit AVX2 kernels of the 8-bit Gaussian blur: the row operations of the
// fixed-point path on 16-bit rows, sixteen elements per step.
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how many elements it left; the portable row operation finishes the
// run, with the same integer sums. Only for CPUs with AVX2. They run wherever
// the blur's AVX2 build used to, behind use_avx2_twins().
#include <cstdint>

namespace kavro {

// dst[k] = src[k].
uint64_t blur_widen_u8_avx2(const uint8_t* src, uint16_t* dst, uint64_t n);

// out[k] = sum over t of q[t] * pad[t * C + k] for the 2r + 1 symmetric taps
// q. The taps sum to 256, so a sum is at most 255 * 256 = 65280: 16-bit
// lanes that wrap on the way still end on the exact sum.
uint64_t blur_horizontal_u16_avx2(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C, const uint32_t* q,
                                  uint64_t r);

// out[k] = (sum over t of q[t] * rows[t][k] + 32768) >> 16, products split
// into their low and high 16 bits and summed in 32 bits.
uint64_t blur_vertical_u16_avx2(const uint16_t* const* rows, uint8_t* out, uint64_t n, const uint32_t* q,
                                uint64_t r);

}  // namespace kavro
