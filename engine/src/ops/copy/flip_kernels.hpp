#pragma once
// The two forms of the explicit kernels of the pixel permutations
// (ops/copy/flip.cpp), which ops/copy/flip_avx2.cpp and ops/copy/flip_sse2.cpp fill in. They
// move bytes only: one kernel per pixel size in bytes serves every element
// type.
#include <cstddef>

namespace kavro {

// Output pixels [0, width - left) of a mirrored row: out pixel i = in pixel
// width - 1 - i, for pixels of a fixed size. Returns `left`; the rest is the
// mirror of in pixels [0, left) into out pixels [width - left, width), which
// the portable row writes. A store may run into the next output pixel of the
// row, which the rest then writes.
using FlipRowKernel = size_t (*)(const unsigned char* in, unsigned char* out, size_t width);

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

}  // namespace kavro
