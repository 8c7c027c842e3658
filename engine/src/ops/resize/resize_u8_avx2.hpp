#pragma once
// Explicit AVX2 kernels of the uint8 linear resize: rows of 16-bit values
// R >> 4, horizontal passes through byte windows, vertical passes 32 bytes
// per step (the ranges that make every step exact are set out in
// ops/resize/resize_u8.cpp).
//
// The vertical pass does a prefix of its run and returns how much it left
// for the portable code, as explicit kernels do. The window kernels (the
// horizontal pass and the halving average) have no portable tail: their
// tables cover the whole row, its last block included, so they do it all and
// return nothing, and a call takes them for all its rows or not at all. Only
// for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavro {

// Two blocks side by side, one per 128-bit lane.
struct alignas(32) WindowPair {
    uint8_t shuffle[32];  // per element: the window positions of its two bytes; 0x80 pads
    int8_t high[32];      // per element: w0 >> 5, w1 >> 5
    int8_t low[32];       // per element: w0 & 31, w1 & 31
    int32_t base[2];      // window start within the source row
    int32_t pos[2];       // first output element of each block
    uint8_t unused[16];
};
static_assert(sizeof(WindowPair) == 128);

struct WindowTables {
    std::vector<WindowPair> pairs;
    size_t elements = 0;  // out_width·C
    // Every block but the last holds 8 elements (the rule when enlarging):
    // block b then starts at element 8·b and a pair stores as one 32-byte run.
    bool full = true;
};

// R >> 4 of every output element of one or two source rows (their first
// bytes at row0 and row1; row1 and dst1 null for one row): the whole row,
// each block storing 8 lanes whatever it holds, so 16 elements of slack must
// follow each output row.
void resize_lerp_rows_avx2(const uint8_t* row0, const uint8_t* row1, const WindowTables& wt, int16_t* dst0,
                           int16_t* dst1);

// The output row of a linear halving on both axes, whose every tap pairs two
// neighbouring pixels with weights of one half: element e = (j, c) is (the
// bytes off0[j] + c and off1[j] + c of row0, the same two of row1, + 2) >> 2.
// The windows' byte pairs, summed down both rows, give it directly. The whole
// row of wt.elements bytes, writing nothing past it.
void resize_average_rows_avx2(const uint8_t* row0, const uint8_t* row1, const WindowTables& wt, uint8_t* out);

// out[k] = clamp((((a[k] wy0) >> 16) + ((b[k] wy1) >> 16) + 2) >> 2, 0, 255)
// for the n elements of a row: the whole row from 32 elements on, else none.
size_t resize_blend_rows_i16_avx2(const int16_t* a, const int16_t* b, size_t n, int32_t wy0, int32_t wy1,
                                  uint8_t* out);

}  // namespace kavro
