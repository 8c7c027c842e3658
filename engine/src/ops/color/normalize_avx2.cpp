/*
 * Converts interleaved 3-channel 8-bit data to float32 with per-channel scale and offset, 24
 * elements (8 pixels) per step, on x86 builds only. It writes the bulk of the run and returns how
 * many trailing elements it left for the portable formula to finish.
 */
#include "ops/color/normalize_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

[[gnu::target("avx2")]] size_t normalize_rgb8_avx2(const uint8_t* src, float* dst, size_t n, const Rgb8Pattern& scale,
                                                   const Rgb8Pattern& offset) {
    // 24 lanes: the 12-lane patterns twice, so every step starts at channel 0.
    alignas(32) float s24[24];
    alignas(32) float o24[24];
    for (size_t k = 0; k < 24; ++k) {
        s24[k] = scale[k % 12];
        o24[k] = offset[k % 12];
    }
    // Loads at lanes 0, 8 and 16 line up with elements i, i+8 and i+16 of a step. Because 24 is a
    // multiple of 12, every step sees the same three vectors.
    const __m256 s0 = _mm256_load_ps(s24), s1 = _mm256_load_ps(s24 + 8), s2 = _mm256_load_ps(s24 + 16);
    const __m256 o0 = _mm256_load_ps(o24), o1 = _mm256_load_ps(o24 + 8), o2 = _mm256_load_ps(o24 + 16);
    size_t i = 0;
    for (; i + 24 <= n; i += 24) {
        // Each load takes only 8 bytes, so the reads stay inside the 24 bytes of the step.
        const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 8));
        const __m128i b2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 16));
        const __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b0));
        const __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b1));
        const __m256 f2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b2));
        // A separate multiply and add, each rounded: the scalar formula exactly.
        _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_mul_ps(f0, s0), o0));
        _mm256_storeu_ps(dst + i + 8, _mm256_add_ps(_mm256_mul_ps(f1, s1), o1));
        _mm256_storeu_ps(dst + i + 16, _mm256_add_ps(_mm256_mul_ps(f2, s2), o2));
    }
    // For example, n = 50 runs steps at i = 0 and 24, stops at 48, and returns 2.
    return n - i;
}

}  // namespace kavro

#endif
