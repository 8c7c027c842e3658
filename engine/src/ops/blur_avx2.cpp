#include "ops/blur_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

namespace {

// dst[k] = src[k]; returns the elements left.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t widen_u8(const uint8_t* src, uint16_t* dst, uint64_t n) {
    uint64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_cvtepu8_epi16(b));
    }
    return n - k;
}

// out[k] = sum over t of q[t] * pad[t * C + k] for the 2r + 1 symmetric taps
// q. The taps sum to 256, so a sum is at most 255 * 256 = 65280: 16-bit lanes
// that wrap on the way still end on the exact sum. Returns the elements left.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t horizontal_u16(const uint16_t* pad, uint16_t* out,
                                                                          uint64_t n, uint64_t C, const uint32_t* q,
                                                                          uint64_t r) {
    uint64_t k = 0;
    const __m256i qc = _mm256_set1_epi16(static_cast<int16_t>(q[r]));
    for (; k + 16 <= n; k += 16) {
        __m256i sum = _mm256_mullo_epi16(qc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + r * C + k)));
        for (uint64_t t = 0; t < r; ++t) {
            if (q[t] == 0) continue;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + t * C + k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + (2 * r - t) * C + k));
            const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(qt, _mm256_add_epi16(a, b)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sum);
    }
    return n - k;
}

// out[k] = (sum over t of q[t] * rows[t][k] + 32768) >> 16, products split
// into their low and high 16 bits and summed in 32 bits. Returns the elements
// left.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t vertical_u16(const uint16_t* const* rows, uint8_t* out,
                                                                        uint64_t n, const uint32_t* q, uint64_t r) {
    uint64_t k = 0;
    const __m256i half = _mm256_set1_epi32(32768);
    for (; k + 16 <= n; k += 16) {
        __m256i lo_sum = _mm256_setzero_si256();
        __m256i hi_sum = _mm256_setzero_si256();
        for (uint64_t t = 0; t <= 2 * r; ++t) {
            if (q[t] == 0) continue;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + k));
            const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
            const __m256i plo = _mm256_mullo_epi16(v, qt);
            const __m256i phi = _mm256_mulhi_epu16(v, qt);
            lo_sum = _mm256_add_epi32(lo_sum, _mm256_unpacklo_epi16(plo, phi));
            hi_sum = _mm256_add_epi32(hi_sum, _mm256_unpackhi_epi16(plo, phi));
        }
        lo_sum = _mm256_srli_epi32(_mm256_add_epi32(lo_sum, half), 16);
        hi_sum = _mm256_srli_epi32(_mm256_add_epi32(hi_sum, half), 16);
        // Packing undoes the unpacking's lane order; the permute joins the
        // two 128-bit halves.
        const __m256i words = _mm256_packus_epi32(lo_sum, hi_sum);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
    }
    return n - k;
}

// The row operations of the AVX2 pass: the vector steps, then the 16-bit
// scalar rows for what they leave. A pad pixel of C < 16 elements goes
// straight to the scalar row.
struct Avx2Rows {
    using Scalar = blur_detail::NarrowRows;

    [[gnu::target("avx2")]] static void widen(const uint8_t* src, uint16_t* dst, uint64_t n) {
        const uint64_t k = n < 16 ? 0 : n - widen_u8(src, dst, n);
        Scalar::widen(src + k, dst + k, n - k);
    }

    [[gnu::target("avx2")]] static void horizontal(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C,
                                                   const uint32_t* q, uint64_t r) {
        const uint64_t k = n - horizontal_u16(pad, out, n, C, q, r);
        Scalar::horizontal(pad + k, out + k, n - k, C, q, r);
    }

    [[gnu::target("avx2")]] static void vertical(const uint16_t* const* rows, uint8_t* out, uint64_t n,
                                                 const uint32_t* q, uint64_t r) {
        const uint64_t k = n - vertical_u16(rows, out, n, q, r);
        Scalar::vertical_from(k, rows, out, n, q, r);
    }
};

}  // namespace

[[gnu::target("avx2")]] void blur_u8_avx2(const blur_detail::U8BlurArgs& a) {
    blur_detail::blur_u8_run<uint16_t, Avx2Rows>(a);
}

}  // namespace kavro

#endif
