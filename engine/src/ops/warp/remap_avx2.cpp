#include "ops/warp/remap_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

namespace {

// Four positions: the clamp (maxpd and minpd return their second operand
// unless the comparison holds, so NaN becomes the lower limit), the exact
// product by 256, then the truncation plus or minus one where the fraction
// reaches a half. The results lie within +-512000000, so the conversion to
// 32 bits is exact.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i fixed4(__m128 offset, __m256d index) {
    const __m256d limit = _mm256_set1_pd(2000000.0);
    __m256d v = _mm256_add_pd(_mm256_cvtps_pd(offset), index);
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_sub_pd(_mm256_setzero_pd(), limit)), limit);
    v = _mm256_mul_pd(v, _mm256_set1_pd(256.0));
    const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d frac = _mm256_sub_pd(v, whole);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
    const __m128i r = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(whole, up), down));
    return _mm_add_epi32(r, _mm_set1_epi32(1 << 29));
}

}  // namespace

[[gnu::target("avx2")]] uint64_t remap_positions_u8_avx2(const float* dx, const float* dy, uint64_t y, uint64_t n,
                                                        int32_t* xs, int32_t* ys) {
    const __m256d row = _mm256_set1_pd(static_cast<double>(y));
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d column = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        for (uint64_t h = 0; h < 8; h += 4, column = _mm256_add_pd(column, four)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + k + h), fixed4(_mm_loadu_ps(dx + k + h), column));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + k + h), fixed4(_mm_loadu_ps(dy + k + h), row));
        }
    }
    return n - k;
}

}  // namespace kavro

#endif
