#pragma once
// Explicit AVX2 kernel of the 8-bit Gaussian blur: the fixed-point pass over
// a whole buffer (ops/blur_rows.hpp) with its row operations on 16-bit rows
// thirty-two or sixteen elements per step.
//
// As every explicit kernel, each row operation does a prefix of its row in
// whole steps and leaves the rest to the portable row operation, with the
// same integer sums; the pass is compiled as one AVX2 function so that the
// row operations inline into it. Only for CPUs with AVX2. It runs wherever
// the blur's AVX2 build used to, behind use_avx2_twins().
#include "ops/blur_rows.hpp"

namespace kavro {

// The blur of `a` when the taps sum to 256.
void blur_u8_avx2(const blur_detail::U8BlurArgs& a);

}  // namespace kavro
