#include "ops/filter/noise_sse2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <emmintrin.h>

namespace kavro {

// maxps returns its second operand for NaN, so max(v, 0) maps NaN to 0 as the
// portable formula does, and truncation of [0, 255] is exact.
uint64_t add_noise_u8_sse2(uint8_t* px, const float* noise, uint64_t n) {
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        const __m128i lo16 = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
        const __m128i hi16 = _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
        __m128i q[4];
        const __m128i words[4] = {_mm_unpacklo_epi16(lo16, _mm_setzero_si128()),
                                  _mm_unpackhi_epi16(lo16, _mm_setzero_si128()),
                                  _mm_unpacklo_epi16(hi16, _mm_setzero_si128()),
                                  _mm_unpackhi_epi16(hi16, _mm_setzero_si128())};
        for (int j = 0; j < 4; ++j) {
            __m128 v = _mm_add_ps(_mm_add_ps(_mm_cvtepi32_ps(words[j]), _mm_loadu_ps(noise + i + 4 * j)), half);
            v = _mm_min_ps(_mm_max_ps(v, zero), top);
            q[j] = _mm_cvttps_epi32(v);
        }
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), packed);
    }
    return n - i;
}

// max(0, v) and min(1, v) return v when it is NaN, as the portable formula
// does.
uint64_t add_noise_f32_sse2(float* px, const float* noise, uint64_t n) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_add_ps(_mm_loadu_ps(px + i), _mm_loadu_ps(noise + i));
        _mm_storeu_ps(px + i, _mm_min_ps(one, _mm_max_ps(zero, v)));
    }
    return n - i;
}

}  // namespace kavro

#endif
