#include "ops/copy/flip_sse2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <emmintrin.h>

#include <array>

namespace kavro {

namespace {

using Byte = unsigned char;

inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- Mirroring a row ----------------------------------------------------------------

// The 16/P units of P bytes of a register in reverse order.
template <size_t P>
[[gnu::always_inline]] inline __m128i reverse_units16(__m128i v) {
    if constexpr (P == 16) {
        return v;
    } else if constexpr (P == 8) {
        return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    } else if constexpr (P == 4) {
        return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
        if constexpr (P == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        return v;
    }
}

template <size_t P>
[[gnu::always_inline]] inline void reverse_block16(const Byte* in, Byte* out) {
    store16(out, reverse_units16<P>(load16(in)));
}

// out unit i = in unit n-1-i for whole blocks of 16 bytes from both ends
// inward; the units left over are the portable row's.
template <size_t P>
size_t mirror_row_units_sse2(const Byte* in, Byte* out, size_t n) {
    return n - mirror_whole_blocks<P, reverse_block16<P>>(in, out, n);
}

// Byte masks over the G whole pixels of a group (three units of U bytes
// each): 0xFF on the bytes of unit `which` (0, 1 or 2) of every pixel.
template <size_t U, size_t kWhich>
constexpr std::array<Byte, 16> unit_masks() {
    std::array<Byte, 16> m{};
    constexpr size_t kGroupBytes = 16 / (3 * U) * (3 * U);
    for (size_t b = 0; b < kGroupBytes; ++b) m[b] = (b / U) % 3 == kWhich ? Byte{0xFF} : Byte{0};
    return m;
}
template <size_t U, size_t kWhich>
inline constexpr std::array<Byte, 16> kUnitMasks = unit_masks<U, kWhich>();

// Pixels of three units of U bytes, a group of G = 16 / P pixels a step: one
// 16-byte load holds the group after a lead of 16 - G*P bytes, and one
// 16-byte store writes it reversed, its last 16 - G*P bytes spilling into the
// next output pixel, which a later step (or the rest) writes; so a pixel is
// always left. Without a byte shuffle the group is reversed unit by unit,
// which also reverses the three units inside each pixel, and the first and
// third units of every pixel are then swapped back with two shifts and three
// masks.
template <size_t U>
size_t mirror_row_triples_sse2(const Byte* in, Byte* out, size_t width) {
    constexpr size_t P = 3 * U;
    constexpr size_t kGroup = 16 / P;
    constexpr size_t kLead = 16 - kGroup * P;
    size_t x = 0;
    if constexpr (U == 4) {
        // One pixel per step: its 12 bytes sit at the top of the load.
        for (; x + 1 < width; ++x) store16(out + x * P, _mm_srli_si128(load16(in + (width - 1 - x) * P - kLead), 4));
    } else {
        const __m128i m_first = load16(kUnitMasks<U, 0>.data());
        const __m128i m_middle = load16(kUnitMasks<U, 1>.data());
        const __m128i m_last = load16(kUnitMasks<U, 2>.data());
        for (; x + kGroup < width; x += kGroup) {
            const __m128i v = reverse_units16<U>(load16(in + (width - kGroup - x) * P - kLead));
            const __m128i swapped = _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2 * U), m_first),
                                                 _mm_and_si128(_mm_slli_si128(v, 2 * U), m_last));
            store16(out + x * P, _mm_or_si128(_mm_and_si128(v, m_middle), swapped));
        }
    }
    return width - x;
}

// ---- Transposing strips -------------------------------------------------------------

// An N x N block of P-byte units in N registers (N = 16 / P), transposed by
// log2(N) rounds of the same interleave: register 2i takes the low halves of
// registers i and i + N/2 interleaved unit by unit, register 2i+1 the high
// halves. After the last round register c holds source column c.
template <size_t P>
[[gnu::always_inline]] inline void interleave_round(__m128i* r) {
    constexpr size_t N = 16 / P;
    __m128i t[N];
#pragma GCC unroll 16
    for (size_t i = 0; i < N / 2; ++i) {
        if constexpr (P == 1) {
            t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + N / 2]);
            t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + N / 2]);
        } else if constexpr (P == 2) {
            t[2 * i] = _mm_unpacklo_epi16(r[i], r[i + N / 2]);
            t[2 * i + 1] = _mm_unpackhi_epi16(r[i], r[i + N / 2]);
        } else if constexpr (P == 4) {
            t[2 * i] = _mm_unpacklo_epi32(r[i], r[i + N / 2]);
            t[2 * i + 1] = _mm_unpackhi_epi32(r[i], r[i + N / 2]);
        } else {
            t[2 * i] = _mm_unpacklo_epi64(r[i], r[i + N / 2]);
            t[2 * i + 1] = _mm_unpackhi_epi64(r[i], r[i + N / 2]);
        }
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < N; ++i) r[i] = t[i];
}

template <size_t P>
[[gnu::always_inline]] inline void transpose_units(__m128i* r) {
    constexpr size_t N = 16 / P;
#pragma GCC unroll 4
    for (size_t n = N; n > 1; n /= 2) interleave_round<P>(r);
}

// Square blocks of N = 16 / P units.
template <size_t P>
void strip_units_sse2(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step, size_t rows, size_t cols,
                      size_t, bool) {
    constexpr size_t N = 16 / P;
    for (size_t x0 = 0; x0 < cols; x0 += N) {
        const Byte* in = src + x0 * P;
        Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step;
        for (size_t y0 = 0; y0 < rows; y0 += N) {
            __m128i r[N];
#pragma GCC unroll 16
            for (size_t i = 0; i < N; ++i) r[i] = load16(in + static_cast<ptrdiff_t>(y0 + i) * src_step);
            transpose_units<P>(r);
#pragma GCC unroll 16
            for (size_t i = 0; i < N; ++i) store16(out + static_cast<ptrdiff_t>(i) * dst_step + y0 * P, r[i]);
        }
    }
}

}  // namespace

FlipRowKernel flip_row_kernel_sse2(size_t p) {
    switch (p) {
        case 1: return mirror_row_units_sse2<1>;
        case 2: return mirror_row_units_sse2<2>;
        case 4: return mirror_row_units_sse2<4>;
        case 8: return mirror_row_units_sse2<8>;
        case 16: return mirror_row_units_sse2<16>;
        case 3: return mirror_row_triples_sse2<1>;
        case 6: return mirror_row_triples_sse2<2>;
        case 12: return mirror_row_triples_sse2<4>;
        default: return nullptr;
    }
}

FlipStripKernel flip_strip_kernel_sse2(size_t p) {
    switch (p) {
        case 1: return {strip_units_sse2<1>, 16, 16, 64, 128};
        case 2: return {strip_units_sse2<2>, 8, 8, 64, 64};
        case 4: return {strip_units_sse2<4>, 4, 4, 32, 32};
        case 8: return {strip_units_sse2<8>, 2, 2, 16, 16};
        default: return {nullptr, 0, 0, 0, 0};
    }
}

}  // namespace kavro

#endif
