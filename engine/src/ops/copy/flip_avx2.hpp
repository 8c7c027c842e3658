#pragma once
// Explicit AVX2 kernels of the pixel permutations (ops/copy/flip.cpp): byte
// shuffles in 32-byte registers, in the forms of ops/copy/flip_kernels.hpp. A row
// kernel does a prefix of its row and returns how many pixels it left; a rows
// kernel mirrors whole rows of 16 bytes or more; a strip kernel transposes the
// whole blocks it is given. Only for CPUs with AVX2, behind
// simd_kernels_allowed().
#include <cstddef>

#include "ops/copy/flip_kernels.hpp"

namespace kavro {

// The row kernel for pixels of p bytes, or nullptr.
FlipRowKernel flip_row_kernel_avx2(size_t p);

// The whole-rows kernel for pixels of p bytes, or nullptr.
FlipRowsKernel flip_rows_kernel_avx2(size_t p);

// The strip kernel for pixels of p bytes, or one with fn == nullptr.
FlipStripKernel flip_strip_kernel_avx2(size_t p);

}  // namespace kavro
