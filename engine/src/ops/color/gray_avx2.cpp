#include "ops/color/gray_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

namespace {

// gray8 of 8 pixels (24 bytes from p) in 32-bit lanes. Each 128-bit lane
// holds four pixels, from byte 0 (low lane, bytes 0..15 of p) and from byte 4
// (high lane, bytes 8..23); red and green are spread into 16-bit pairs and
// blue into the low half of a 32-bit lane, so that two multiply-adds of
// 16-bit weights give 9798 r + 19235 g and 3735 b exactly.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gray8_lanes(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i rg = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                            4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1));
    const __m256i b = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                            6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32((19235 << 16) | 9798)),
                                         _mm256_madd_epi16(b, _mm256_set1_epi32(3735)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(16384)), 15);
}

// The grays of 16 pixels to n = 1 or n = 3 channels; returns the next
// output byte.
[[gnu::target("avx2"), gnu::always_inline]] inline uint8_t* store_gray16(uint8_t* dst, __m128i gray, uint64_t n) {
    if (n == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), gray);
        return dst + 16;
    }
    // Each pixel's gray three times over, for the 48 bytes of 16 pixels.
    const __m128i triple0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i triple1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i triple2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(gray, triple0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(gray, triple1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(gray, triple2));
    return dst + 48;
}

}  // namespace

[[gnu::target("avx2")]] size_t gray_rgb8_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 16;
    for (size_t s = 0; s < steps; ++s, src += 48) {
        // Words per lane: pixels 0-3 and 8-11 (low), 4-7 and 12-15 (high);
        // as bytes, dwords 0, 4, 1 and 5 then hold pixels 0-3, 4-7, 8-11
        // and 12-15.
        const __m256i words = _mm256_packus_epi32(gray8_lanes(src), gray8_lanes(src + 24));
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i gray = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
        dst = store_gray16(dst, gray, n);
    }
    return pixels - steps * 16;
}

[[gnu::target("avx2")]] size_t gray_rgb32f_avx2(const float* src, float* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 8;
    const __m256 wr = _mm256_set1_ps(0.299f);
    const __m256 wg = _mm256_set1_ps(0.587f);
    const __m256 wb = _mm256_set1_ps(0.114f);
    // Channel k of pixel j is element 3j + k of the 24; blending the three
    // vectors of 8 brings every element a channel needs into a distinct
    // position, and one permutation puts them in pixel order.
    const __m256i order_r = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i order_g = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i order_b = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i triple0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i triple1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i triple2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    for (size_t s = 0; s < steps; ++s, src += 24) {
        const __m256 a = _mm256_loadu_ps(src);
        const __m256 b = _mm256_loadu_ps(src + 8);
        const __m256 c = _mm256_loadu_ps(src + 16);
        const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), order_r);
        const __m256 g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), order_g);
        const __m256 bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), order_b);
        // gray32: each product and sum rounded to 32 bits, in its order.
        const __m256 pr = _mm256_mul_ps(r, wr);
        const __m256 pg = _mm256_mul_ps(g, wg);
        const __m256 pb = _mm256_mul_ps(bl, wb);
        __m256 y = _mm256_add_ps(_mm256_add_ps(pr, pg), pb);
        // A NaN gray takes the NaN of blue's, green's or red's product, in
        // this precedence, as weighted_gray32 does; a NaN product makes the
        // gray NaN, so the blends only ever replace one NaN by another.
        if (_mm256_movemask_ps(_mm256_cmp_ps(y, y, _CMP_UNORD_Q)) != 0) {
            y = _mm256_blendv_ps(y, pr, _mm256_cmp_ps(pr, pr, _CMP_UNORD_Q));
            y = _mm256_blendv_ps(y, pg, _mm256_cmp_ps(pg, pg, _CMP_UNORD_Q));
            y = _mm256_blendv_ps(y, pb, _mm256_cmp_ps(pb, pb, _CMP_UNORD_Q));
        }
        if (n == 1) {
            _mm256_storeu_ps(dst, y);
            dst += 8;
        } else {
            _mm256_storeu_ps(dst, _mm256_permutevar8x32_ps(y, triple0));
            _mm256_storeu_ps(dst + 8, _mm256_permutevar8x32_ps(y, triple1));
            _mm256_storeu_ps(dst + 16, _mm256_permutevar8x32_ps(y, triple2));
            dst += 24;
        }
    }
    return pixels - steps * 8;
}

namespace {

// Channel k of 16 pixels from their 48 bytes a, b, c.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i channel16(__m128i a, __m128i b, __m128i c, __m128i ma,
                                                                     __m128i mb, __m128i mc) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)), _mm_shuffle_epi8(c, mc));
}

template <GrayMethod M>
[[gnu::target("avx2")]] size_t gray_rgb8_method_kernel(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 16;
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    for (size_t s = 0; s < steps; ++s, src += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i r = channel16(a, b, c, r0, r1, r2);
        const __m128i g = channel16(a, b, c, g0, g1, g2);
        const __m128i bl = channel16(a, b, c, b0, b1, b2);
        __m128i gray;
        if constexpr (M == GrayMethod::Max) {
            gray = _mm_max_epu8(_mm_max_epu8(r, g), bl);
        } else if constexpr (M == GrayMethod::Desaturation) {
            const __m128i mn = _mm_min_epu8(_mm_min_epu8(r, g), bl);
            const __m128i mx = _mm_max_epu8(_mm_max_epu8(r, g), bl);
            // avg rounds (mn + mx) / 2 up; the odd sums take the one back.
            gray = _mm_sub_epi8(_mm_avg_epu8(mn, mx), _mm_and_si128(_mm_xor_si128(mn, mx), _mm_set1_epi8(1)));
        } else {
            // floor(s / 3) = (s * 43691) >> 17 for every s below 2^16; the
            // sums here are at most 765.
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(r), _mm256_cvtepu8_epi16(g)),
                                                 _mm256_cvtepu8_epi16(bl));
            const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(-21845)), 1);
            gray = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        }
        dst = store_gray16(dst, gray, n);
    }
    return pixels - steps * 16;
}

}  // namespace

size_t gray_rgb8_method_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n, GrayMethod method) {
    switch (method) {
        case GrayMethod::Desaturation: return gray_rgb8_method_kernel<GrayMethod::Desaturation>(src, dst, pixels, n);
        case GrayMethod::Average: return gray_rgb8_method_kernel<GrayMethod::Average>(src, dst, pixels, n);
        case GrayMethod::Max: return gray_rgb8_method_kernel<GrayMethod::Max>(src, dst, pixels, n);
        case GrayMethod::WeightedAverage: return gray_rgb8_avx2(src, dst, pixels, n);
    }
    return pixels;
}

}  // namespace kavro

#endif
