#pragma once
// Explicit AVX2 kernel of the uint8 affine warp: bilinear three-channel
// pixels, eight per step, gathered from the source.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many pixels it left; the portable pixel code finishes the run
// with the same bytes. Only for CPUs with AVX2, behind
// simd_kernels_allowed().
#include <cstddef>
#include <cstdint>

namespace kavro {

// Blends the n three-channel output pixels whose source positions are given in
// 24.8 fixed point with the bias (x0 = (xs[k] >> 8) - 2^21, fx = xs[k] & 255),
// eight at a time, and stops at the first block of eight it declines: a block
// where a tap of some lane lies outside the width x height source, or where a
// load would leave its `len` bytes. A declined block is not written; the
// pixels left start with it.
size_t warp_bilinear_rgb8_avx2(const uint8_t* src, size_t len, uint64_t width, uint64_t height, const int32_t* xs,
                               const int32_t* ys, size_t n, uint8_t* out);

}  // namespace kavro
