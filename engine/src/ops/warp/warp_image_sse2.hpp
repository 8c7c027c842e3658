#pragma once
// Explicit SSE2 kernel of the float32 affine warp (ops/warp/warp_image.cpp): the
// in-bounds bilinear blend of one pixel of 3 or 4 channels, one channel per
// lane with the operations of bilinear_blend (ops/warp/warp_sampling.hpp).
//
// It works one pixel at a time, inside the portable row loop: the pixels of a
// row alternate between inside and border taps, so there is no run to do a
// prefix of. It is inline, as a call per pixel would cost more than the
// pixel, and returns whether it did the pixel; the portable code does the
// pixels it declines. SSE2 is part of every x86-64 processor; the caller
// still asks simd_kernels_allowed(KernelIsa::Sse2) first, so
// KAVRO_FORCE_SCALAR reaches it.
#include <cstddef>

#include "core/cpu.hpp"

#if KAVRO_X86
#include <emmintrin.h>

namespace kavro {

// The blend of the taps p00, p00 + NC (top row) and p10, p10 + NC (bottom row)
// at fractions fx, fy into out. Declines (false) where a 4-lane load would pass
// src_end, and where a tap reads a NaN: the portable code decides which of two
// NaNs an operation returns.
template <size_t NC>
[[gnu::always_inline]] inline bool bilinear_pixel_f32_sse2(const float* p00, const float* p10, const float* src_end,
                                                           float fx, float fy, float* out) {
    static_assert(NC == 3 || NC == 4);
    if (p10 + NC + 4 > src_end) return false;
    const __m128 a = _mm_loadu_ps(p00), b = _mm_loadu_ps(p00 + NC);
    const __m128 c = _mm_loadu_ps(p10), d = _mm_loadu_ps(p10 + NC);
    const __m128 nan = _mm_or_ps(_mm_cmpunord_ps(a, b), _mm_cmpunord_ps(c, d));
    if (_mm_movemask_ps(nan) != 0) return false;
    const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), vx));
    const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), vx));
    const __m128 r = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), vy));
    if constexpr (NC == 4) {
        _mm_storeu_ps(out, r);
    } else {
        _mm_storel_pi(reinterpret_cast<__m64*>(out), r);
        _mm_store_ss(out + 2, _mm_movehl_ps(r, r));
    }
    return true;
}

}  // namespace kavro

#endif
