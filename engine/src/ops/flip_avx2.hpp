#pragma once
// Explicit AVX2 kernels of the pixel permutations (ops/flip.cpp): byte
// shuffles in 32-byte registers. They move bytes only, one kernel per pixel
// size in bytes, for every element type.
//
// As every explicit kernel, a row kernel does a prefix of its row and returns
// how many pixels it left for the portable code; a strip kernel transposes
// the whole blocks it is given and the portable copy does the edges. Only for
// CPUs with AVX2, behind simd_kernels_allowed().
#include <cstddef>

namespace kavro {

// Output pixels [0, width - left) of a mirrored row: out pixel i = in pixel
// width - 1 - i, for pixels of a fixed size. Returns `left`; the rest is the
// mirror of in pixels [0, left) into out pixels [width - left, width). A
// store may run into the next output pixel of the row, which the rest then
// writes.
using FlipRowKernel = size_t (*)(const unsigned char* in, unsigned char* out, size_t width);

// The row kernel for pixels of p bytes, or nullptr.
FlipRowKernel flip_row_kernel_avx2(size_t p);

// Transposes the whole blocks of one strip: `rows` source rows and `cols`
// source columns, multiples of the block's sides, output row x at dst + x *
// dst_step. Inside a strip the blocks of one block column are done top to
// bottom, and strips are done top to bottom. `more_below` tells that whole
// blocks follow in later strips; a kernel may then let the store of an output
// row run a few bytes past the block into output pixels that a later block
// (below in the source) writes.
using FlipStripFn = void (*)(const unsigned char* src, ptrdiff_t src_step, unsigned char* dst, ptrdiff_t dst_step,
                             size_t rows, size_t cols, size_t p, bool more_below);

struct FlipStripKernel {
    FlipStripFn fn;
    size_t block_rows;  // R
    size_t block_cols;  // N
    size_t strip_rows;  // S, a multiple of R
    size_t tile_cols;   // T, a multiple of N
};

// The strip kernel for pixels of p bytes, or one with fn == nullptr.
FlipStripKernel flip_strip_kernel_avx2(size_t p);

}  // namespace kavro
