#pragma once
// Moving eight interleaved 8-bit RGB pixels (24 bytes) in and out of three
// 8-lane vectors of 32-bit integers, for the explicit AVX2 kernels. Only for
// functions compiled for AVX2, on CPUs that have it. Loads and stores touch
// exactly the 24 bytes of the step, never the bytes after it.
#include <immintrin.h>

#include <cstdint>

namespace kavro::rgb8_avx2 {

struct Planes {
    __m256i r, g, b;
};

[[gnu::target("avx2"), gnu::always_inline]] inline Planes load8(const uint8_t* p) {
    // Low lane: bytes 0..15 (pixels 0..3 in bytes 0..11); high lane: bytes
    // 8..23 (pixels 4..7 in bytes 4..15 of that lane).
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Per lane: R of its four pixels in bytes 0..3, G in 4..7, B in 8..11.
    const __m256i split = _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1,  //
                                           4, 7, 10, 13, 5, 8, 11, 14, 6, 9, 12, 15, -1, -1, -1, -1);
    const __m256i s = _mm256_shuffle_epi8(v, split);
    // Dwords: R0-3, R4-7, G0-3, G4-7, B0-3, B4-7.
    const __m256i t = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i rg = _mm256_castsi256_si128(t);
    const __m128i bx = _mm256_extracti128_si256(t, 1);
    return {_mm256_cvtepu8_epi32(rg), _mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8)), _mm256_cvtepu8_epi32(bx)};
}

// Stores the lanes, which must already lie in 0..255.
[[gnu::target("avx2"), gnu::always_inline]] inline void store8(uint8_t* p, __m256i r, __m256i g, __m256i b) {
    // Per lane after the packs: R of four pixels, G, B, B (bytes).
    const __m256i rg16 = _mm256_packus_epi32(r, g);
    const __m256i bb16 = _mm256_packus_epi32(b, b);
    const __m256i bytes = _mm256_packus_epi16(rg16, bb16);
    const __m256i weave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,  //
                                           0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    const __m256i px = _mm256_shuffle_epi8(bytes, weave);
    // The 12 bytes of each lane, joined into 24 contiguous bytes.
    const __m256i out = _mm256_permutevar8x32_epi32(px, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(out, 1));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i clamp_0_255(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

}  // namespace kavro::rgb8_avx2
