#include "ops/warp/warp_perspective_u8_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include "ops/warp/warp_sampling.hpp"

namespace kavro {

namespace {

// The biased 24.8 value of four coordinates; lanes in `invalid` take
// -2000000. max_pd returns its second operand when the first is NaN, so the
// clamp sends NaN to -2000000 as well.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i to_24_8(__m256d v, __m256d invalid) {
    const __m256d lo = _mm256_set1_pd(-warp_detail::kPositionLimit);
    const __m256d hi = _mm256_set1_pd(warp_detail::kPositionLimit);
    const __m256d clamped = _mm256_blendv_pd(_mm256_min_pd(_mm256_max_pd(v, lo), hi), lo, invalid);
    // Halves away from zero: v - trunc(v) is exact, and so is every sum here
    // (|256 v| <= 5.12e8).
    const __m256d s = _mm256_mul_pd(clamped, _mm256_set1_pd(256.0));
    const __m256d t = _mm256_round_pd(s, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d f = _mm256_sub_pd(s, t);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
    const __m256d r = _mm256_sub_pd(_mm256_add_pd(t, up), down);
    return _mm256_cvttpd_epi32(_mm256_add_pd(r, _mm256_set1_pd(536870912.0)));  // + 2^29
}

}  // namespace

[[gnu::target("avx2")]] size_t warp_perspective_positions_avx2(const Homography& m, uint64_t y, size_t n, int32_t* xs,
                                                               int32_t* ys) {
    const double yc = static_cast<double>(y) + 0.5;
    const __m256d ty = _mm256_set1_pd(m.h21 * yc);
    const __m256d tu = _mm256_set1_pd(m.h01 * yc);
    const __m256d tv = _mm256_set1_pd(m.h11 * yc);
    const __m256d h00 = _mm256_set1_pd(m.h00), h02 = _mm256_set1_pd(m.h02);
    const __m256d h10 = _mm256_set1_pd(m.h10), h12 = _mm256_set1_pd(m.h12);
    const __m256d h20 = _mm256_set1_pd(m.h20), h22 = _mm256_set1_pd(m.h22);
    const __m256d horizon = _mm256_set1_pd(kHorizonWeight);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d four = _mm256_set1_pd(4.0);
    // x + 0.5 for four columns; adding 4 keeps every value exact.
    __m256d xc = _mm256_setr_pd(0.5, 1.5, 2.5, 3.5);
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        for (size_t k = 0; k < 8; k += 4, xc = _mm256_add_pd(xc, four)) {
            const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h20, xc), ty), h22);
            const __m256d invalid = _mm256_cmp_pd(w, horizon, _CMP_LE_OQ);
            const __m256d sx =
                _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h00, xc), tu), h02), w), half);
            const __m256d sy =
                _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h10, xc), tv), h12), w), half);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + x + k), to_24_8(sx, invalid));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + x + k), to_24_8(sy, invalid));
        }
    }
    return n - x;
}

}  // namespace kavro

#endif
