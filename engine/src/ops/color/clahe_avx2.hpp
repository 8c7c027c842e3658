#pragma once
// Explicit AVX2 kernels of CLAHE: the bilinear blend of the tile tables along
// one row of a contiguous plane, and the two conversions of three-channel
// pixels into and out of the lightness path.
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how many pixels it left; the portable code finishes the run with the
// same bytes. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstdint>

#include "ops/color/clahe.hpp"

namespace kavro {

// Per output column x: the offsets of the two tile columns' tables and their
// weights (w0 for the first, w1 for the second).
struct ClaheBlendColumns {
    const int32_t* off0;
    const int32_t* off1;
    const float* w0;
    const float* w1;
};

// Columns of floor(W / 8) steps of 8 pixels: each pixel v blends
// lut_r0[off + v] and lut_r1[off + v] of its two tile columns, each product
// and sum rounded to float, rounded half to even into a byte. Each table is
// read as the low byte of a 32-bit load, so three bytes past it must be
// readable.
uint64_t clahe_blend_row_avx2(const uint8_t* src, uint8_t* dst, uint64_t W, const uint8_t* lut_r0,
                              const uint8_t* lut_r1, float ya1, float ya, const ClaheBlendColumns& columns);

// lab_planes of n three-channel pixels, eight per step: the lightness byte,
// a' and b' of each, with the table lookups gathered.
uint64_t clahe_lab_planes_rgb8_avx2(const uint8_t* rgb, uint64_t n, const ClaheColorLuts& luts, uint8_t* lightness,
                                    float* a, float* b);

// restore_from_lab of n three-channel pixels, eight per step: a step whose
// eight lightness bytes all came back unchanged is skipped; in the others the
// unchanged pixels are written back with their own bytes.
uint64_t clahe_restore_rgb8_avx2(const uint8_t* lightness, const uint8_t* equalised, const float* a, const float* b,
                                 uint64_t n, const ClaheColorLuts& luts, uint8_t* rgb);

}  // namespace kavro
