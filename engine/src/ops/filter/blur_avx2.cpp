#include "ops/filter/blur_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

namespace {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The vertical sums below take their values as signed 16-bit numbers: v -
// 32768, the top bit flipped.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_offset(const uint16_t* p) {
    return _mm256_xor_si256(load(p), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
}

// Adds the products of 16 pairs (a[i], b[i]) with the tap pair q2 to the sums
// of the low and high unpacking halves.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_pairs(__m256i& lo, __m256i& hi, __m256i a, __m256i b,
                                                                 __m256i q2) {
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), q2));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), q2));
}

// The 16 bytes (lo >> 16, hi >> 16): packing undoes the unpacking's lane
// order, and the permute joins the two 128-bit halves.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_bytes(uint8_t* out, __m256i lo, __m256i hi) {
    const __m256i words = _mm256_packus_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

}  // namespace

[[gnu::target("avx2")]] uint64_t blur_widen_u8_avx2(const uint8_t* src, uint16_t* dst, uint64_t n) {
    uint64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_cvtepu8_epi16(b));
    }
    return n - k;
}

// The taps sum to 256, so a sum is at most 255 * 256 = 65280: 16-bit lanes
// that wrap on the way still end on the exact sum. Two blocks of sixteen a
// step share each tap's set-up.
[[gnu::target("avx2")]] uint64_t blur_horizontal_u16_avx2(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C,
                                                          const uint32_t* q, uint64_t r) {
    const __m256i qc = _mm256_set1_epi16(static_cast<int16_t>(q[r]));
    uint64_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const uint16_t* centre = pad + r * C + k;
        __m256i sum0 = _mm256_mullo_epi16(qc, load(centre));
        __m256i sum1 = _mm256_mullo_epi16(qc, load(centre + 16));
        for (uint64_t t = 0; t < r; ++t) {
            if (q[t] == 0) continue;
            const uint16_t* a = pad + t * C + k;
            const uint16_t* b = pad + (2 * r - t) * C + k;
            const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
            sum0 = _mm256_add_epi16(sum0, _mm256_mullo_epi16(qt, _mm256_add_epi16(load(a), load(b))));
            sum1 = _mm256_add_epi16(sum1, _mm256_mullo_epi16(qt, _mm256_add_epi16(load(a + 16), load(b + 16))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sum0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 16), sum1);
    }
    for (; k + 16 <= n; k += 16) {
        __m256i sum = _mm256_mullo_epi16(qc, load(pad + r * C + k));
        for (uint64_t t = 0; t < r; ++t) {
            if (q[t] == 0) continue;
            const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(qt, _mm256_add_epi16(load(pad + t * C + k),
                                                                               load(pad + (2 * r - t) * C + k))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sum);
    }
    return n - k;
}

// The rows t and 2r - t share their tap, so their values go in as interleaved
// 16-bit pairs into one multiply-add of pairs (vpmaddwd), the centre row
// paired with a tap of 0. That instruction reads signed 16-bit values: each
// value v (at most 65280) enters as v - 32768, which takes 32768 * 256 from
// every sum; the sums start with that amount back, plus the 32768 of the
// rounding. Integer sums in 32 bits, exact in any order. Two blocks of sixteen
// a step share each tap's set-up.
[[gnu::target("avx2")]] uint64_t blur_vertical_u16_avx2(const uint16_t* const* rows, uint8_t* out, uint64_t n,
                                                        const uint32_t* q, uint64_t r) {
    const __m256i start = _mm256_set1_epi32(32768 * 256 + 32768);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i qc = _mm256_set1_epi32(static_cast<int32_t>(q[r]));  // (q[r], 0)
    uint64_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i lo0 = start, hi0 = start, lo1 = start, hi1 = start;
        add_pairs(lo0, hi0, load_offset(rows[r] + k), zero, qc);
        add_pairs(lo1, hi1, load_offset(rows[r] + k + 16), zero, qc);
        for (uint64_t t = 0; t < r; ++t) {
            if (q[t] == 0) continue;
            const __m256i q2 = _mm256_set1_epi32(static_cast<int32_t>(q[t] * 0x10001u));  // (q[t], q[t])
            const uint16_t* a = rows[t] + k;
            const uint16_t* b = rows[2 * r - t] + k;
            add_pairs(lo0, hi0, load_offset(a), load_offset(b), q2);
            add_pairs(lo1, hi1, load_offset(a + 16), load_offset(b + 16), q2);
        }
        store_bytes(out + k, lo0, hi0);
        store_bytes(out + k + 16, lo1, hi1);
    }
    for (; k + 16 <= n; k += 16) {
        __m256i lo = start, hi = start;
        add_pairs(lo, hi, load_offset(rows[r] + k), zero, qc);
        for (uint64_t t = 0; t < r; ++t) {
            if (q[t] == 0) continue;
            const __m256i q2 = _mm256_set1_epi32(static_cast<int32_t>(q[t] * 0x10001u));
            add_pairs(lo, hi, load_offset(rows[t] + k), load_offset(rows[2 * r - t] + k), q2);
        }
        store_bytes(out + k, lo, hi);
    }
    return n - k;
}

}  // namespace kavro

#endif
