#pragma once
// Explicit SSE2 kernels of GaussNoise (ops/filter/noise.cpp): the noise field added
// to a run of elements, four lanes a step, with the operations of the
// portable formulas. As every explicit kernel, each does a prefix of its run
// and returns how many elements it left; the portable code finishes. SSE2 is
// part of every x86-64 processor; the kernels still run only behind
// simd_kernels_allowed(KernelIsa::Sse2), so KAVRO_FORCE_SCALAR reaches them.
#include <cstdint>

namespace kavro {

// px[i] = (px[i] + noise[i]) + 0.5 clamped to [0, 255] and truncated (NaN
// gives 0), sixteen elements a step.
uint64_t add_noise_u8_sse2(uint8_t* px, const float* noise, uint64_t n);

// px[i] = px[i] + noise[i] clamped to [0, 1] (NaN stays), four elements a
// step.
uint64_t add_noise_f32_sse2(float* px, const float* noise, uint64_t n);

}  // namespace kavro
