#pragma once
// Explicit AVX2 kernel of Normalize's 3-channel 8-bit path.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many elements it left; the portable formula finishes the run
// with the same floats. Only for CPUs with AVX2, behind
// simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

#include "ops/color/normalize.hpp"

namespace kavro {

// dst[i] = float(src[i]) * scale[i % 12] + offset[i % 12], a multiplication
// rounded and then an addition rounded, for the elements of floor(n / 24)
// steps of 8 pixels.
size_t normalize_rgb8_avx2(const uint8_t* src, float* dst, size_t n, const Rgb8Pattern& scale,
                           const Rgb8Pattern& offset);

}  // namespace kavro
