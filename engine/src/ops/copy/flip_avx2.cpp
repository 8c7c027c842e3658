#include "ops/copy/flip_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kavro {

namespace {

using Byte = unsigned char;

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i load16(const Byte* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store16(Byte* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---- Mirroring a row ----------------------------------------------------------------

// The 32/P units of P bytes of a 32-byte register in reverse order: reversed
// inside each 16-byte lane, then the lanes swapped, or one cross-lane move.
template <size_t P>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i reverse_units32(__m256i v) {
    if constexpr (P == 1 || P == 2) {
        const __m256i within =
            P == 1 ? _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                   : _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, within), _MM_SHUFFLE(1, 0, 3, 2));
    } else if constexpr (P == 4) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    } else if constexpr (P == 8) {
        return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
        return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 0, 3, 2));
    }
}

template <size_t P>
[[gnu::target("avx2")]] size_t mirror_row_units_avx2(const Byte* in, Byte* out, size_t n) {
    constexpr size_t kPerBlock = 32 / P;
    size_t i = 0;
    for (; i + 2 * kPerBlock <= n; i += 2 * kPerBlock) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (n - i - kPerBlock) * P));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (n - i - 2 * kPerBlock) * P));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * P), reverse_units32<P>(a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i + kPerBlock) * P), reverse_units32<P>(b));
    }
    for (; i + kPerBlock <= n; i += kPerBlock) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (n - i - kPerBlock) * P));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * P), reverse_units32<P>(a));
    }
    return n - i;
}

// The byte shuffle of a group of P-byte pixels (G = 16 / P of them after a
// lead of kLead bytes): output byte b is byte b % P of pixel G-1-b/P; the
// bytes after the group become zero.
template <size_t P, size_t kLead>
constexpr std::array<Byte, 16> group_order() {
    constexpr size_t kGroup = 16 / P;
    std::array<Byte, 16> order{};
    for (size_t b = 0; b < 16; ++b)
        order[b] = b < kGroup * P ? static_cast<Byte>(kLead + (kGroup - 1 - b / P) * P + b % P) : Byte{0x80};
    return order;
}
// A group inside the row, loaded from 16 - G*P bytes before it, and the
// row's first group, loaded from its first byte.
template <size_t P>
inline constexpr std::array<Byte, 16> kGroupOrder = group_order<P, 16 - 16 / P * P>();
template <size_t P>
inline constexpr std::array<Byte, 16> kFirstGroupOrder = group_order<P, 0>();

// Pixels of 3 or 6 bytes: groups of G = 5 or 2 pixels, the same group walk
// as the SSE2 kernel (ops/copy/flip_sse2.cpp): group k is the mirror of the
// k-th G pixels from the row's end, goes to output pixel k*G, and is loaded
// from `from` = (width - G) * P - kLead - k * kStep bytes into the row, its
// lead included. Stores go out in output order, each over the last one's
// spill. That walk leaves 1 to G pixels, the mirror of the row's first ones;
// a row of 16 bytes or more ends with one more group instead, the mirror of
// its first G pixels laid over the last G output pixels. Its load starts at
// the row's first byte, and it goes out as two overlapping 8-byte stores that
// end at the row's last byte, so nothing outside the row is touched. The
// pixels it writes again get the same bytes, and it comes last, so it also
// mends the byte the walk's last store spilled into the first pixel left.
//
// After the first group, groups k and k+1 come in as one 32-byte load from
// group k+1's start: the low lane is group k+1 as the walk loads it, the high
// lane group k without its lead (so it reaches kLead bytes into group k-1,
// still inside the row), and one byte shuffle orders both; the lanes go out
// as two 16-byte stores. Half the shuffles and loads of a group at a time.
template <size_t P>
[[gnu::target("avx2"), gnu::always_inline]] inline size_t mirror_triples(const Byte* in, Byte* out, size_t width) {
    constexpr size_t kGroup = 16 / P;
    constexpr size_t kLead = 16 - kGroup * P;
    constexpr ptrdiff_t kStep = kGroup * P;
    const size_t groups = width > kGroup ? (width - 1) / kGroup : 0;
    if (groups != 0) {
        const __m128i shuffle = load16(kGroupOrder<P>.data());
        const __m256i pair_shuffle = _mm256_setr_m128i(shuffle, load16(kFirstGroupOrder<P>.data()));
        ptrdiff_t from = static_cast<ptrdiff_t>((width - kGroup) * P - kLead);
        store16(out, _mm_shuffle_epi8(load16(in + from), shuffle));
        Byte* to = out + kStep;
        from -= 2 * kStep;  // the 32-byte load of groups 1 and 2
#pragma GCC unroll 2
        for (size_t pairs = (groups - 1) / 2; pairs != 0; --pairs, from -= 2 * kStep, to += 2 * kStep) {
            const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from)),
                                                  pair_shuffle);
            store16(to, _mm256_extracti128_si256(v, 1));
            store16(to + kStep, _mm256_castsi256_si128(v));
        }
        // With an even count of groups one is left, loaded as in the walk.
        if ((groups - 1) % 2 != 0) store16(to, _mm_shuffle_epi8(load16(in + from + kStep), shuffle));
    }
    const size_t x = groups * kGroup;
    if (width * P < 16) return width - x;
    const __m128i first = _mm_shuffle_epi8(load16(in), load16(kFirstGroupOrder<P>.data()));
    Byte* end = out + width * P;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(end - kGroup * P), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(end - 8), _mm_srli_si128(first, kGroup * P - 8));
    return 0;
}

template <size_t P>
[[gnu::target("avx2")]] size_t mirror_row_triples_avx2(const Byte* in, Byte* out, size_t width) {
    return mirror_triples<P>(in, out, width);
}

// Whole rows of 16 bytes or more, each mirrored as above, which leaves
// nothing: one call per image, with the row's loop counts worked out once.
template <size_t P>
[[gnu::target("avx2")]] void mirror_rows_triples_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, size_t rows,
                                                      size_t width) {
    for (size_t y = 0; y < rows; ++y)
        (void)mirror_triples<P>(src + static_cast<ptrdiff_t>(y) * src_step, dst + y * width * P, width);
}

// Pixels of 12 bytes: two per step, moved as 32-bit words across the whole
// register. The load starts 8 bytes before the pair and the store's last 8
// bytes spill into the next output pixel, as in the group walk above.
[[gnu::target("avx2")]] size_t mirror_row_p12_avx2(const Byte* in, Byte* out, size_t width) {
    constexpr size_t P = 12;
    const __m256i order = _mm256_setr_epi32(5, 6, 7, 2, 3, 4, 0, 0);
    size_t x = 0;
    for (; x + 2 < width; x += 2) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (width - 2 - x) * P - 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * P), _mm256_permutevar8x32_epi32(v, order));
    }
    return width - x;
}



// ---- Transposing strips -------------------------------------------------------------

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const Byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store32(Byte* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The 4 x 4 transpose of 64-bit units held as four registers of four units:
// interleave pairs of rows, then swap lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose_4x4_u64(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// Bytes 0..15 of a source row in the low lane and bytes 8..23 in the high
// lane: 24 bytes without reading past them.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load24(const Byte* row) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(row)), load16(row + 8), 1);
}

// The first 24 bytes of v to an output row: one 32-byte store when the 8
// bytes after them land on output that is written later (`spill`), else 16 +
// 8 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void store24(Byte* row, __m256i v, bool spill) {
    if (spill) {
        store32(row, v);
    } else {
        store16(row, _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), _mm256_extracti128_si256(v, 1));
    }
}

// 3-byte pixels, blocks of 4 rows x 8 columns. A source row's 24 bytes come
// in as two 16-byte loads (bytes 0..15 and 8..23, so nothing outside the
// block's pixels is read) into the two lanes, and a byte shuffle widens each
// pixel to a 32-bit word: the low lane holds columns 0..3, the high lane
// columns 4..7. Each lane is then a 4 x 4 block of words, transposed as above;
// after narrowing back to 12 bytes, lane l of register i is output row 4l + i.
// The 12 bytes go out as one 16-byte store where the 4 bytes after them land
// on the next block down (written later), else as 8 + 4 bytes.
[[gnu::target("avx2")]] void strip_rgb8_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                             size_t rows, size_t cols, size_t, bool more_below) {
    constexpr size_t P = 3;
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (size_t x0 = 0; x0 < cols; x0 += 8) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 4) {
            __m256i r[4];
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                const Byte* row = in + static_cast<ptrdiff_t>(y0 + i) * src_step;
                const __m256i v = load24(row);
                r[i] = _mm256_shuffle_epi8(v, widen);
            }
            const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[2]);
            const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[2]);
            const __m256i t2 = _mm256_unpacklo_epi32(r[1], r[3]);
            const __m256i t3 = _mm256_unpackhi_epi32(r[1], r[3]);
            const __m256i c[4] = {_mm256_unpacklo_epi32(t0, t2), _mm256_unpackhi_epi32(t0, t2),
                                  _mm256_unpacklo_epi32(t1, t3), _mm256_unpackhi_epi32(t1, t3)};
            Byte* o = out + y0 * P;
            if (y0 + 4 < rows || more_below) {
#pragma GCC unroll 4
                for (size_t i = 0; i < 4; ++i) {
                    const __m256i v = _mm256_shuffle_epi8(c[i], narrow);
                    store16(o + static_cast<ptrdiff_t>(i) * dst_step, _mm256_castsi256_si128(v));
                    store16(o + static_cast<ptrdiff_t>(i + 4) * dst_step, _mm256_extracti128_si256(v, 1));
                }
            } else {
#pragma GCC unroll 4
                for (size_t i = 0; i < 4; ++i) {
                    const __m256i v = _mm256_shuffle_epi8(c[i], narrow);
                    for (size_t l = 0; l < 2; ++l) {
                        const __m128i half = l == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
                        Byte* row = o + static_cast<ptrdiff_t>(i + 4 * l) * dst_step;
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), half);
                        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(half, 8));
                        std::memcpy(row + 8, &tail, 4);
                    }
                }
            }
        }
    }
}

// 4-byte pixels, 8 x 8 blocks: three rounds of interleaving (32-bit units,
// 64-bit units, then 128-bit lanes).
[[gnu::target("avx2")]] void strip_p4_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                           size_t rows, size_t cols, size_t, bool) {
    constexpr size_t P = 4;
    for (size_t x0 = 0; x0 < cols; x0 += 8) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 8) {
            __m256i r[8];
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) r[i] = load32(in + static_cast<ptrdiff_t>(y0 + i) * src_step);
            __m256i t[8];
            __m256i u[8];
#pragma GCC unroll 2
            for (size_t h = 0; h < 8; h += 4) {
                t[h] = _mm256_unpacklo_epi32(r[h], r[h + 1]);
                t[h + 1] = _mm256_unpackhi_epi32(r[h], r[h + 1]);
                t[h + 2] = _mm256_unpacklo_epi32(r[h + 2], r[h + 3]);
                t[h + 3] = _mm256_unpackhi_epi32(r[h + 2], r[h + 3]);
                u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
                u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
                u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
                u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
            }
            Byte* o = out + y0 * P;
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                store32(o + static_cast<ptrdiff_t>(i) * dst_step, _mm256_permute2x128_si256(u[i], u[i + 4], 0x20));
                store32(o + static_cast<ptrdiff_t>(i + 4) * dst_step, _mm256_permute2x128_si256(u[i], u[i + 4], 0x31));
            }
        }
    }
}

// 8-byte pixels, 4 x 4 blocks of 64-bit units.
[[gnu::target("avx2")]] void strip_p8_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                           size_t rows, size_t cols, size_t, bool) {
    constexpr size_t P = 8;
    for (size_t x0 = 0; x0 < cols; x0 += 4) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 4) {
            __m256i r[4];
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) r[i] = load32(in + static_cast<ptrdiff_t>(y0 + i) * src_step);
            transpose_4x4_u64(r);
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) store32(out + static_cast<ptrdiff_t>(i) * dst_step + y0 * P, r[i]);
        }
    }
}

// 6-byte pixels, 4 x 4 blocks: a row's 24 bytes come in as bytes 0..15 and
// 8..23 and are widened to four 64-bit units (two zero bytes after each
// pixel), transposed as 64-bit units, and narrowed back to 24 bytes. As with
// 3-byte pixels, an output row's 24 bytes go out as one 32-byte store when
// the 8 bytes after them land on the next block down, else as 16 + 8 bytes.
[[gnu::target("avx2")]] void strip_p6_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                           size_t rows, size_t cols, size_t, bool more_below) {
    constexpr size_t P = 6;
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,  //
                                           4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                            0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    for (size_t x0 = 0; x0 < cols; x0 += 4) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 4) {
            __m256i r[4];
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                const Byte* row = in + static_cast<ptrdiff_t>(y0 + i) * src_step;
                const __m256i v = load24(row);
                r[i] = _mm256_shuffle_epi8(v, widen);
            }
            transpose_4x4_u64(r);
            Byte* o = out + y0 * P;
            const bool spill = y0 + 4 < rows || more_below;
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r[i], narrow), join);
                Byte* row = o + static_cast<ptrdiff_t>(i) * dst_step;
                store24(row, v, spill);
            }
        }
    }
}

// 12-byte pixels, 2 x 2 blocks: a row's two pixels come in as bytes 0..15 and
// 8..23 and are moved to one 16-byte lane each; the lanes of the two rows are
// exchanged, and each output row's 24 bytes go out as for 6-byte pixels.
[[gnu::target("avx2")]] void strip_p12_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                            size_t rows, size_t cols, size_t, bool more_below) {
    constexpr size_t P = 12;
    // Words 0..3 are bytes 0..15, words 4..7 bytes 8..23: the second pixel is
    // words 5..7.
    const __m256i split = _mm256_setr_epi32(0, 1, 2, 3, 5, 6, 7, 7);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    for (size_t x0 = 0; x0 < cols; x0 += 2) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 2) {
            __m256i r[2];
#pragma GCC unroll 2
            for (size_t i = 0; i < 2; ++i) {
                const Byte* row = in + static_cast<ptrdiff_t>(y0 + i) * src_step;
                const __m256i v = load24(row);
                r[i] = _mm256_permutevar8x32_epi32(v, split);
            }
            const __m256i c[2] = {_mm256_permute2x128_si256(r[0], r[1], 0x20),
                                  _mm256_permute2x128_si256(r[0], r[1], 0x31)};
            Byte* o = out + y0 * P;
            const bool spill = y0 + 2 < rows || more_below;
#pragma GCC unroll 2
            for (size_t i = 0; i < 2; ++i) {
                const __m256i v = _mm256_permutevar8x32_epi32(c[i], join);
                Byte* row = o + static_cast<ptrdiff_t>(i) * dst_step;
                store24(row, v, spill);
            }
        }
    }
}

// 16-byte pixels, 2 x 2 blocks: the lanes of two rows exchanged.
[[gnu::target("avx2")]] void strip_p16_avx2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step,
                                            size_t rows, size_t cols, size_t, bool) {
    constexpr size_t P = 16;
    for (size_t x0 = 0; x0 < cols; x0 += 2) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += 2) {
            const __m256i a = load32(in + static_cast<ptrdiff_t>(y0) * src_step);
            const __m256i b = load32(in + static_cast<ptrdiff_t>(y0 + 1) * src_step);
            store32(out + y0 * P, _mm256_permute2x128_si256(a, b, 0x20));
            store32(out + dst_step + y0 * P, _mm256_permute2x128_si256(a, b, 0x31));
        }
    }
}

}  // namespace

FlipRowKernel flip_row_kernel_avx2(size_t p) {
    switch (p) {
        case 1: return mirror_row_units_avx2<1>;
        case 2: return mirror_row_units_avx2<2>;
        case 4: return mirror_row_units_avx2<4>;
        case 8: return mirror_row_units_avx2<8>;
        case 16: return mirror_row_units_avx2<16>;
        case 3: return mirror_row_triples_avx2<3>;
        case 6: return mirror_row_triples_avx2<6>;
        case 12: return mirror_row_p12_avx2;
        default: return nullptr;
    }
}

FlipRowsKernel flip_rows_kernel_avx2(size_t p) {
    switch (p) {
        case 3: return mirror_rows_triples_avx2<3>;
        case 6: return mirror_rows_triples_avx2<6>;
        default: return nullptr;
    }
}

FlipStripKernel flip_strip_kernel_avx2(size_t p) {
    switch (p) {
        case 3: return {strip_rgb8_avx2, 4, 8, 64, 64};
        case 4: return {strip_p4_avx2, 8, 8, 32, 32};
        case 6: return {strip_p6_avx2, 4, 4, 24, 24};
        case 8: return {strip_p8_avx2, 4, 4, 16, 16};
        case 12: return {strip_p12_avx2, 2, 2, 12, 12};
        case 16: return {strip_p16_avx2, 2, 2, 8, 8};
        default: return {nullptr, 0, 0, 0, 0};
    }
}

}  // namespace kavro

#endif
