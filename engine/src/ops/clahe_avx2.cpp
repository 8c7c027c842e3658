/*
 * Blends the four tile tables for one row of a CLAHE plane, eight pixels per step with AVX2, and
 * returns the 0 to 7 trailing pixels it leaves to the portable blend. Each step widens eight
 * source bytes to 32 bits and adds the two column offsets. It then gathers the four table values
 * and weights them in the portable code's order. Finally it rounds half to even, clamps to [0,
 * 255] and packs back to eight bytes.
 */
#include "ops/clahe_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

// vroundps with an explicit nearest-even mode rounds as the portable blend
// does, whatever the rounding mode in force.
[[gnu::target("avx2")]] uint64_t clahe_blend_row_avx2(const uint8_t* src, uint8_t* dst, uint64_t W,
                                                     const uint8_t* lut_r0, const uint8_t* lut_r1, float ya1, float ya,
                                                     const ClaheBlendColumns& bc) {
    const __m256 vya = _mm256_set1_ps(ya), vya1 = _mm256_set1_ps(ya1);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i gather_order = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    const auto* base0 = reinterpret_cast<const int*>(lut_r0);
    const auto* base1 = reinterpret_cast<const int*>(lut_r1);
    uint64_t x = 0;
    for (; x + 8 <= W; x += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i i0 = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bc.off0[x])), v);
        const __m256i i1 = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bc.off1[x])), v);
        // Scale 1 makes the indices byte offsets; each 32-bit load starts at the wanted entry, and
        // the mask keeps that entry, the lowest byte on x86.
        const __m256 t00 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base0, i0, 1), low));
        const __m256 t01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base0, i1, 1), low));
        const __m256 t10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base1, i0, 1), low));
        const __m256 t11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base1, i1, 1), low));
        // w0 weights the first tile and w1 the second, multiplied and added in the portable
        // blend's order so each float rounds alike.
        const __m256 xa = _mm256_loadu_ps(&bc.w1[x]), xa1 = _mm256_loadu_ps(&bc.w0[x]);
        const __m256 upper = _mm256_add_ps(_mm256_mul_ps(t00, xa1), _mm256_mul_ps(t01, xa));
        const __m256 lower = _mm256_add_ps(_mm256_mul_ps(t10, xa1), _mm256_mul_ps(t11, xa));
        __m256 r = _mm256_add_ps(_mm256_mul_ps(upper, vya1), _mm256_mul_ps(lower, vya));
        r = _mm256_round_ps(r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        r = _mm256_min_ps(_mm256_max_ps(r, zero), top);
        // r is already whole and within [0, 255], so truncation and the unsigned saturating packs
        // keep each value exact.
        const __m256i words = _mm256_packus_epi32(_mm256_cvttps_epi32(r), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
        // Dword 0 holds pixels 0-3 and dword 4 pixels 4-7.
        const __m256i joined = _mm256_permutevar8x32_epi32(bytes, gather_order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(joined));
    }
    return W - x;
}

}  // namespace kavro

#endif
