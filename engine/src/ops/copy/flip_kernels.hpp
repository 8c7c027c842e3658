#pragma once
// The two forms of the explicit kernels of the pixel permutations
// (ops/copy/flip.cpp), which ops/copy/flip_avx2.cpp and ops/copy/flip_sse2.cpp
// fill in. They move bytes only: one kernel per pixel size in bytes serves
// every element type.
#include <cstddef>

namespace kavro {

// Output pixels [0, width - left) of a mirrored row: out pixel i = in pixel
// width - 1 - i, for pixels of a fixed size. Returns `left`; the rest is the
// mirror of in pixels [0, left) into out pixels [width - left, width), which
// the portable row writes. A store may run into the next output pixel of the
// row, which the rest then writes.
using FlipRowKernel = size_t (*)(const unsigned char* in, unsigned char* out, size_t width);

// Mirrors `rows` whole rows of `width` pixels, rows of 16 bytes or more only:
// source row y at src + y * src_step (a negative step walks the rows upwards),
// output row y at dst + y * width * P. For small images, where a call and its
// set-up per row would cost about as much as the row itself.
using FlipRowsKernel = void (*)(const unsigned char* src, ptrdiff_t src_step, unsigned char* dst, size_t rows,
                                size_t width);

// Transposes the whole blocks of one strip: `rows` source rows and `cols`
// source columns, multiples of the block's sides, output row x at dst + x *
// dst_step. Inside a strip the blocks of one block column are done top to
// bottom, and strips are done top to bottom. `more_below` tells that whole
// blocks follow in later strips; a kernel may then let the store of an output
// row run a few bytes past the block into output pixels that a later block
// (below in the source) writes.
//
// A transpose has a remainder on two sides, so a strip kernel does not return
// what it left: it publishes its block sides, the caller hands it only whole
// blocks, and the portable copy does the right and bottom edges afterwards.
using FlipStripFn = void (*)(const unsigned char* src, ptrdiff_t src_step, unsigned char* dst, ptrdiff_t dst_step,
                             size_t rows, size_t cols, size_t p, bool more_below);

struct FlipStripKernel {
    FlipStripFn fn;
    size_t block_rows;  // R
    size_t block_cols;  // N
    size_t strip_rows;  // S, a multiple of R
    size_t tile_cols;   // T, a multiple of N
};

// out unit i = in unit n-1-i for the whole 16-byte blocks of a row of n units
// of P bytes, from both ends inward, two blocks a step, then one; Reverse(in,
// out) writes one block with its units reversed. Returns the units done, from
// the row's start. The portable row and the SSE2 row kernel share it, each
// with its own block reversal.
template <size_t P, auto Reverse>
[[gnu::always_inline]] inline size_t mirror_whole_blocks(const unsigned char* in, unsigned char* out, size_t n) {
    constexpr size_t kPerBlock = 16 / P;
    size_t i = 0;
    for (; i + 2 * kPerBlock <= n; i += 2 * kPerBlock) {
        Reverse(in + (n - i - kPerBlock) * P, out + i * P);
        Reverse(in + (n - i - 2 * kPerBlock) * P, out + (i + kPerBlock) * P);
    }
    for (; i + kPerBlock <= n; i += kPerBlock) Reverse(in + (n - i - kPerBlock) * P, out + i * P);
    return i;
}

}  // namespace kavro
