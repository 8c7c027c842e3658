#pragma once
// Explicit AVX2 kernel of the displacement remap: the source positions of a
// run of output pixels, in the 24.8 fixed point of the uint8 bilinear blend.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many pixels it left; the portable code finishes the run with the
// same values. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstdint>

namespace kavro {

// For output column x < n of row y: X = round(256 * clamp(dx[x] + x)) and
// Y = round(256 * clamp(dy[x] + y)), each offset widened to double
// and added in one double addition, clamped to +-2000000 (NaN to -2000000),
// rounded half away from zero; stored as X + 2^29 and Y + 2^29 (the biased
// form whose shift by 8 less 2^21 is the floor, and whose low byte is the
// fraction). Eight per step.
uint64_t remap_positions_u8_avx2(const float* dx, const float* dy, uint64_t y, uint64_t n, int32_t* xs,
                                 int32_t* ys);

}  // namespace kavro
