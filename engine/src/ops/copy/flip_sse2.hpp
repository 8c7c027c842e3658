#pragma once
// Explicit SSE2 kernels of the pixel permutations (ops/copy/flip.cpp): unit
// reversals and transposes in 16-byte registers, in the forms of
// ops/copy/flip_kernels.hpp. A row kernel does a prefix of its row and returns how
// many pixels it left; a strip kernel transposes the whole blocks it is given.
// SSE2 is part of every x86-64 processor; the kernels still run only behind
// simd_kernels_allowed(KernelIsa::Sse2), so KAVRO_FORCE_SCALAR reaches them.
#include <cstddef>

#include "ops/copy/flip_kernels.hpp"

namespace kavro {

// The row kernel for pixels of p bytes (1, 2, 3, 4, 6, 8, 12 or 16), or
// nullptr.
FlipRowKernel flip_row_kernel_sse2(size_t p);

// The strip kernel for pixels of p bytes (1, 2, 4 or 8), or one with fn ==
// nullptr.
FlipStripKernel flip_strip_kernel_sse2(size_t p);

}  // namespace kavro
