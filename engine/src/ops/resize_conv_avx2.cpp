#include "ops/resize_conv_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

// Two taps per step, their bytes interleaved and multiplied as 16-bit pairs.
// Integer sums do not depend on their order, so the bytes equal the scalar
// loop's.
[[gnu::target("avx2")]] uint64_t resize_vertical_row_avx2(const uint8_t* rows, uint64_t stride, const int32_t* wt,
                                                          uint32_t n, uint64_t len, uint8_t* dst) {
    constexpr int32_t kHalf = int32_t{1} << (kResizeFilterPrecision - 1);
    const uint64_t blocks = len / 16;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t k = 16 * b;
        __m256i lo = _mm256_set1_epi32(kHalf), hi = lo;
        for (uint32_t t = 0; t < n; t += 2) {
            const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + t * stride + k));
            __m128i rb = _mm_setzero_si128();
            int32_t w1 = 0;
            if (t + 1 < n) {
                rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + (t + 1) * stride + k));
                w1 = wt[t + 1];
            }
            const __m256i wpair = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) |
                                                                         (static_cast<uint32_t>(wt[t]) & 0xFFFFu)));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(ra, rb)), wpair));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(ra, rb)), wpair));
        }
        lo = _mm256_srai_epi32(lo, kResizeFilterPrecision);
        hi = _mm256_srai_epi32(hi, kResizeFilterPrecision);
        // Saturating packs clamp to 0..255 as the scalar code does.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm256_castsi256_si128(bytes));
    }
    return len - 16 * blocks;
}

}  // namespace kavro

#endif
