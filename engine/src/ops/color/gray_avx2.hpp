#pragma once
// Explicit AVX2 kernels of ToGray: 3-channel pixels into 1 or 3 channels.
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how many pixels it left; the portable loop finishes the run with
// the same bytes. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

#include "core/modes.hpp"

namespace kavro {

// The weighted gray (gray8, gray32) of 3-channel pixels, written to n = 1 or
// n = 3 channels of dst; 16 pixels per step for uint8 and 8 for float32.
size_t gray_rgb8_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n);
size_t gray_rgb32f_avx2(const float* src, float* dst, size_t pixels, uint64_t n);

// The same for uint8 by any method (desaturation, average and max as well),
// 16 pixels per step, with the bytes of the portable conversion.
size_t gray_rgb8_method_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n, GrayMethod method);

}  // namespace kavro
