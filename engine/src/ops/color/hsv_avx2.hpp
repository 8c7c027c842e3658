#pragma once
// Explicit AVX2 kernel of the 8-bit HSV shift.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many bytes it left; the portable pixel code finishes the run
// with the same bytes. Only for CPUs with AVX2 and FMA, behind
// simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

#include "ops/color/hsv.hpp"

namespace kavro {

// The truncating form of shift_hsv_u8 (the block region of a row) on the
// pixels of floor(length / 24) steps of 8 pixels of a 3-channel run.
// `wide_lut` is hue_lut widened to 256 32-bit entries, or nullptr without a
// hue table.
size_t shift_hsv_rgb8_avx2(uint8_t* bytes, size_t length, const HsvShift& shift, const int32_t* wide_lut);

}  // namespace kavro
