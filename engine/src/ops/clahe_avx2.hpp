#pragma once
// Explicit AVX2 kernel of CLAHE: the bilinear blend of the tile tables along
// one row of a contiguous plane.
//
// As every explicit kernel, it does a prefix of its run in whole steps and
// returns how many pixels it left; the portable blend finishes the row with
// the same bytes. Only for CPUs with AVX2. It runs wherever the blend's AVX2
// build used to, behind use_avx2_twins().
#include <cstdint>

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

}  // namespace kavro
