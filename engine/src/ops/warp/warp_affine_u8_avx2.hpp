#pragma once
// Explicit AVX2 kernels of the uint8 warps: bilinear three-channel pixels,
// eight per step, gathered from the source; and the fixed-point positions of
// a row of the affine warp, eight per step.
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how many it left; the portable code finishes the run with the same
// bytes. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

namespace kavro {

// Blends the n three-channel output pixels whose source positions are given in
// 24.8 fixed point with the bias (x0 = (xs[k] >> 8) - 2^21, fx = xs[k] & 255),
// eight at a time, and stops at the first block of eight it declines.
//
// `fill` is the fill pixel (three bytes) of the constant border, or null for
// the other border modes. Without it a block is declined where a tap of some
// lane lies outside the width x height source; with it a tap outside takes
// the fill pixel, and a block is declined only where a lane's tap is the last
// pixel of the source (its 4-byte load would end past it). A block is also
// declined where a load of an inside pixel would leave the `len` bytes or an
// offset would not fit 32 bits. A declined block is not written; the pixels
// left start with it.
size_t warp_bilinear_rgb8_avx2(const uint8_t* src, size_t len, uint64_t width, uint64_t height, const int32_t* xs,
                               const int32_t* ys, size_t n, const uint8_t* fill, uint8_t* out);

// out[k] = (first + k step) >> shift for k = 0 .. n - 1, eight per step (the
// 32.32 positions of a row as 24.8 positions or as pixel indices). Every
// first + k step must lie in [0, 2^55) and its shifted value below 2^31.
// Returns the count left, fewer than eight.
size_t warp_positions_avx2(int64_t first, int64_t step, unsigned shift, size_t n, int32_t* out);

}  // namespace kavro
