#include "ops/resize/resize_u8_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace kavro {

namespace {

// One pair of blocks of the horizontal pass: R >> 4 of up to 16 elements,
// from the windows at row + base0 and row + base1.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lerp_window_pair(const uint8_t* row, int32_t base0,
                                                                           int32_t base1, __m256i shuffle,
                                                                           __m256i high, __m256i low) {
    __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base0)));
    v = _mm256_inserti128_si256(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base1)), 1);
    v = _mm256_shuffle_epi8(v, shuffle);
    const __m256i h = _mm256_maddubs_epi16(v, high);
    const __m256i l = _mm256_maddubs_epi16(v, low);
    return _mm256_add_epi16(_mm256_add_epi16(h, h), _mm256_srli_epi16(l, 4));
}

// Each block stores 8 lanes; the lanes past its elements are overwritten by
// the next block or fall into the slack behind the row.
template <bool Full>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_window_pair(int16_t* dst, size_t i, int32_t pos0,
                                                                         int32_t pos1, __m256i r) {
    if constexpr (Full) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * i), r);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + pos0), _mm256_castsi256_si128(r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + pos1), _mm256_extracti128_si256(r, 1));
    }
}

// The horizontal pass of one or two source rows (their first bytes at row0
// and row1) into R >> 4 of every output element; two rows share the table
// reads.
template <bool Full, bool Two>
[[gnu::target("avx2")]] void lerp_rows_windows(const uint8_t* row0, const uint8_t* row1, const WindowTables& wt,
                                               int16_t* dst0, int16_t* dst1) {
    const WindowPair* pairs = wt.pairs.data();
    const size_t n = wt.pairs.size();
    for (size_t i = 0; i < n; ++i) {
        const WindowPair& p = pairs[i];
        const int32_t base0 = p.base[0], base1 = p.base[1];
        const int32_t pos0 = Full ? 0 : p.pos[0], pos1 = Full ? 0 : p.pos[1];
        const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.shuffle));
        const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.high));
        const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.low));
        const __m256i r0 = lerp_window_pair(row0, base0, base1, shuffle, high, low);
        if constexpr (Two) {
            const __m256i r1 = lerp_window_pair(row1, base0, base1, shuffle, high, low);
            store_window_pair<Full>(dst0, i, pos0, pos1, r0);
            store_window_pair<Full>(dst1, i, pos0, pos1, r1);
        } else {
            store_window_pair<Full>(dst0, i, pos0, pos1, r0);
        }
    }
}

}  // namespace

[[gnu::target("avx2")]] void resize_lerp_rows_avx2(const uint8_t* row0, const uint8_t* row1, const WindowTables& wt,
                                                   int16_t* dst0, int16_t* dst1) {
    if (wt.full) {
        if (row1 != nullptr) return lerp_rows_windows<true, true>(row0, row1, wt, dst0, dst1);
        return lerp_rows_windows<true, false>(row0, row1, wt, dst0, dst1);
    }
    if (row1 != nullptr) return lerp_rows_windows<false, true>(row0, row1, wt, dst0, dst1);
    return lerp_rows_windows<false, false>(row0, row1, wt, dst0, dst1);
}

namespace {

// The pair sums of one pair of blocks of one row: each element's two bytes
// side by side, added by a multiply-add with weights of 1.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pair_sums(const uint8_t* row, int32_t base0, int32_t base1,
                                                                    __m256i shuffle) {
    __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base0)));
    v = _mm256_inserti128_si256(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base1)), 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, shuffle), _mm256_set1_epi8(1));
}

// The output bytes of a block pair: the four-byte sums, rounded ((s + 2) >> 2
// is at most 255); the packing leaves each block's eight bytes at the bottom
// of its lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i average_pair(const uint8_t* row0, const uint8_t* row1,
                                                                       const WindowPair& p) {
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.shuffle));
    const __m256i sum = _mm256_add_epi16(pair_sums(row0, p.base[0], p.base[1], shuffle),
                                         pair_sums(row1, p.base[0], p.base[1], shuffle));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
    return _mm256_packus_epi16(v, v);
}

template <bool Full>
[[gnu::target("avx2")]] void average_rows(const uint8_t* row0, const uint8_t* row1, const WindowTables& wt,
                                          uint8_t* out) {
    const size_t n = wt.elements, pairs = wt.pairs.size();
    for (size_t i = 0; i < pairs; ++i) {
        const WindowPair& p = wt.pairs[i];
        const size_t pos0 = Full ? 16 * i : static_cast<size_t>(p.pos[0]);
        const size_t pos1 = Full ? pos0 + 8 : static_cast<size_t>(p.pos[1]);
        const __m256i bytes = average_pair(row0, row1, p);
        if (std::max(pos0, pos1) + 8 <= n) {
            // Each block stores eight bytes whatever it holds; the bytes past
            // its elements are written again by the blocks that own them.
            if constexpr (Full) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos0),
                                 _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pos0), _mm256_castsi256_si128(bytes));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pos1), _mm256_extracti128_si256(bytes, 1));
            }
            continue;
        }
        // Near the end of the row only each block's own elements are
        // written: the first ends where the second starts, the second where
        // the next pair starts (a spare second block starts at n).
        const size_t end0 = std::min(pos1, n);
        const size_t end1 = Full || i + 1 == pairs ? n : static_cast<size_t>(wt.pairs[i + 1].pos[0]);
        alignas(32) uint8_t lanes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bytes);
        if (end0 > pos0) std::memcpy(out + pos0, lanes, std::min<size_t>(end0 - pos0, 8));
        if (end1 > pos1) std::memcpy(out + pos1, lanes + 16, std::min<size_t>(end1 - pos1, 8));
    }
}

}  // namespace

[[gnu::target("avx2")]] void resize_average_rows_avx2(const uint8_t* row0, const uint8_t* row1,
                                                      const WindowTables& wt, uint8_t* out) {
    if (wt.full) return average_rows<true>(row0, row1, wt, out);
    average_rows<false>(row0, row1, wt, out);
}

namespace {

// One output step of the vertical pass: 32 elements from position k.
[[gnu::target("avx2"), gnu::always_inline]] inline void blend_step_i16(const int16_t* a, const int16_t* b, size_t k,
                                                                        __m256i w0, __m256i w1, uint8_t* out) {
    const __m256i two = _mm256_set1_epi16(2);
    __m256i v[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k + 16 * h));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k + 16 * h));
        const __m256i s = _mm256_add_epi16(_mm256_mulhi_epi16(va, w0), _mm256_mulhi_epi16(vb, w1));
        v[h] = _mm256_srai_epi16(_mm256_add_epi16(s, two), 2);
    }
    // packus interleaves the 128-bit lanes of its inputs; the permute puts the
    // 32 bytes back in order.
    const __m256i packed = _mm256_packus_epi16(v[0], v[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute4x64_epi64(packed, 0xD8));
}

}  // namespace

// A last partial step is redone over the final 32 elements (same inputs, same
// bytes), so a row of 32 or more is done whole.
[[gnu::target("avx2")]] size_t resize_blend_rows_i16_avx2(const int16_t* a, const int16_t* b, size_t n, int32_t wy0,
                                                          int32_t wy1, uint8_t* out) {
    if (n < 32) return n;
    const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(wy0));
    const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(wy1));
    size_t k = 0;
    for (; k + 32 <= n; k += 32) blend_step_i16(a, b, k, w0, w1, out);
    if (k < n) blend_step_i16(a, b, n - 32, w0, w1, out);
    return 0;
}

}  // namespace kavro

#endif
