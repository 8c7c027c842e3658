#pragma once
// Explicit AVX2 kernel of the uint8 perspective warp: the 24.8 source
// positions of a row, four columns per vector of doubles, eight per step.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many columns it left; the portable code finishes the row with
// the same values. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

#include "core/geometry.hpp"

namespace kavro {

// For columns x = 0 .. n - 1 of output row y: the position of
// perspective_position (the same double operations in the same order, each
// lane rounded as the scalar operation is), clamped to [-2000000, 2000000]
// with NaN as -2000000, times 256 rounded half away from zero, plus the bias
// 2^29, into xs[x] and ys[x].
size_t warp_perspective_positions_avx2(const Homography& m, uint64_t y, size_t n, int32_t* xs, int32_t* ys);

}  // namespace kavro
