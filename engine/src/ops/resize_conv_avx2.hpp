#pragma once
// Explicit AVX2 kernel of the uint8 convolution resizer: the vertical pass.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many bytes it left; the portable pass finishes the row with the
// same integer sums. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstdint>

namespace kavro {

// The fixed-point weights of the resizer carry 14 fraction bits.
inline constexpr int kResizeFilterPrecision = 14;

// Bytes [0, 16 * floor(len / 16)) of one output row: the n rows of `rows`
// (stride bytes apart) weighted by wt (each fitting 16 bits), summed from
// 2^13, shifted right by 14 and clamped to 0..255.
uint64_t resize_vertical_row_avx2(const uint8_t* rows, uint64_t stride, const int32_t* wt, uint32_t n, uint64_t len,
                                  uint8_t* dst);

}  // namespace kavro
