#include "ops/flip.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/cpu.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define KAVRO_FLIP_AVX2 1
#else
#define KAVRO_FLIP_AVX2 0
#endif

namespace kavro {

namespace {

// Every kernel here moves whole pixels and never looks at their values, so
// the work is done on bytes: a pixel is its P = C * sizeof(T) bytes, and one
// implementation per pixel size serves every element type (a uint16 pixel of
// two channels and a float32 pixel of one are both 4-byte units). The vector
// paths only choose how many pixels move per instruction; every path writes
// the same bytes.
using Byte = unsigned char;


// The first byte of element (0, 0, 0).
const Byte* bytes_of(const ImageBuffer& b) {
    return static_cast<const Byte*>(b.storage()) + b.offset() * static_cast<int64_t>(dtype_size(b.dtype()));
}
Byte* bytes_of(ImageBuffer& b) {
    return static_cast<Byte*>(b.storage()) + b.offset() * static_cast<int64_t>(dtype_size(b.dtype()));
}

// One pixel of P bytes (P known at compile time) or of `p` bytes (P == 0).
template <size_t P>
[[gnu::always_inline]] inline void copy_pixel(Byte* out, const Byte* in, size_t p) {
    if constexpr (P != 0) {
        std::memcpy(out, in, P);
    } else {
        std::memcpy(out, in, p);
    }
}

// Calls f(std::integral_constant<size_t, P>) for the pixel sizes that have a
// fixed-size copy, and f(integral_constant<size_t, 0>) (size known only at run
// time) for the rest.
template <class F>
void with_pixel_size(size_t p, F&& f) {
    switch (p) {
        case 1: return f(std::integral_constant<size_t, 1>{});
        case 2: return f(std::integral_constant<size_t, 2>{});
        case 3: return f(std::integral_constant<size_t, 3>{});
        case 4: return f(std::integral_constant<size_t, 4>{});
        case 6: return f(std::integral_constant<size_t, 6>{});
        case 8: return f(std::integral_constant<size_t, 8>{});
        case 12: return f(std::integral_constant<size_t, 12>{});
        case 16: return f(std::integral_constant<size_t, 16>{});
        default: return f(std::integral_constant<size_t, 0>{});
    }
}

// =====================================================================================
// Mirroring a row
// =====================================================================================
//
// A row function writes the `width` pixels of one source row to one output row
// from the last to the first. Three families:
//  - pixels of 1, 2, 4, 8 or 16 bytes are units reversed a whole vector at a
//    time, from both ends of the row inward;
//  - pixels of 3, 6 or 12 bytes (three units of P/3 bytes, as in any
//    three-channel image) are moved a group at a time: one 16-byte load holds G
//    whole pixels, a permutation puts them in reverse order at the bottom of
//    the register, and a 16-byte store writes them; the store's last 16 - G*P
//    bytes spill into the next output pixel, which the next step (or the
//    one-pixel tail) writes afterwards, so they never survive;
//  - any other size, one pixel at a time.
// The loads of a group step start 16 - G*P bytes before the group's first
// pixel, and the loop stops while at least one pixel is left on each side, so
// neither a load nor a store leaves its row.

using MirrorRowFn = void (*)(const Byte* in, Byte* out, size_t width, size_t pixel_bytes);

template <size_t P>
void mirror_row_pixels(const Byte* in, Byte* out, size_t width, size_t p) {
    const size_t px = P != 0 ? P : p;
    for (size_t x = 0; x < width; ++x) copy_pixel<P>(out + x * px, in + (width - 1 - x) * px, px);
}

#if defined(__SSE2__)
// The 16/P units of P bytes of a register in reverse order. SSE2 is part of
// every x86-64 CPU, so this needs no run-time check.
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

inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <size_t P>
[[gnu::always_inline]] inline void reverse_block16(const Byte* in, Byte* out) {
    store16(out, reverse_units16<P>(load16(in)));
}
#else
// The units of P bytes of one 64-bit word in reverse order. Reversing unit
// positions within the integer reverses them in memory on either byte order.
template <size_t P>
inline uint64_t reverse_units_in_word(uint64_t w) {
    if constexpr (P == 8) {
        return w;
    } else if constexpr (P == 4) {
        return (w << 32) | (w >> 32);
    } else if constexpr (P == 2) {
        w = (w << 32) | (w >> 32);
        return ((w & 0x0000FFFF0000FFFFull) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFull);
    } else {
        return __builtin_bswap64(w);
    }
}

template <size_t P>
inline void reverse_block16(const Byte* in, Byte* out) {
    if constexpr (P == 16) {
        std::memcpy(out, in, 16);
    } else {
        uint64_t lo;
        uint64_t hi;
        std::memcpy(&lo, in, 8);
        std::memcpy(&hi, in + 8, 8);
        lo = reverse_units_in_word<P>(lo);
        hi = reverse_units_in_word<P>(hi);
        std::memcpy(out, &hi, 8);
        std::memcpy(out + 8, &lo, 8);
    }
}
#endif

// out unit i = in unit n-1-i for n units of P bytes: whole blocks from both
// ends inward, then the few units left over one by one.
template <size_t P>
void mirror_row_units(const Byte* in, Byte* out, size_t n, size_t) {
    constexpr size_t kPerBlock = 16 / P;
    size_t i = 0;
    for (; i + 2 * kPerBlock <= n; i += 2 * kPerBlock) {
        reverse_block16<P>(in + (n - i - kPerBlock) * P, out + i * P);
        reverse_block16<P>(in + (n - i - 2 * kPerBlock) * P, out + (i + kPerBlock) * P);
    }
    for (; i + kPerBlock <= n; i += kPerBlock) reverse_block16<P>(in + (n - i - kPerBlock) * P, out + i * P);
    for (; i < n; ++i) copy_pixel<P>(out + i * P, in + (n - 1 - i) * P, P);
}

#if defined(__SSE2__)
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
#endif

// Pixels of three units of U bytes. Without a byte shuffle (plain SSE2) the
// group is reversed unit by unit, which also reverses the three units inside
// each pixel, and the first and third units of every pixel are then swapped
// back with two shifts and three masks.
template <size_t U>
void mirror_row_triples(const Byte* in, Byte* out, size_t width, size_t) {
    constexpr size_t P = 3 * U;
    size_t x = 0;
#if defined(__SSE2__)
    constexpr size_t kGroup = 16 / P;
    constexpr size_t kLead = 16 - kGroup * P;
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
#endif
    for (; x < width; ++x) copy_pixel<P>(out + x * P, in + (width - 1 - x) * P, P);
}

MirrorRowFn mirror_row_portable(size_t p) {
    switch (p) {
        case 1: return mirror_row_units<1>;
        case 2: return mirror_row_units<2>;
        case 4: return mirror_row_units<4>;
        case 8: return mirror_row_units<8>;
        case 16: return mirror_row_units<16>;
        case 3: return mirror_row_triples<1>;
        case 6: return mirror_row_triples<2>;
        case 12: return mirror_row_triples<4>;
        default: break;
    }
    MirrorRowFn fn = nullptr;
    with_pixel_size(p, [&](auto kp) { fn = mirror_row_pixels<decltype(kp)::value>; });
    return fn;
}

#if KAVRO_FLIP_AVX2
// ---- AVX2 builds (byte shuffles, 32-byte registers), for CPUs that have AVX2 -------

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
[[gnu::target("avx2")]] void mirror_row_units_avx2(const Byte* in, Byte* out, size_t n, size_t) {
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
    if constexpr (P < 16) {
        if (i + 16 / P <= n) {
            reverse_block16<P>(in + (n - i - 16 / P) * P, out + i * P);
            i += 16 / P;
        }
    }
    for (; i < n; ++i) copy_pixel<P>(out + i * P, in + (n - 1 - i) * P, P);
}

// The byte shuffle of a group of P-byte pixels (G = 16 / P of them after a
// lead of 16 - G*P bytes): output byte b is byte b % P of pixel G-1-b/P; the
// bytes after the group become zero.
template <size_t P>
constexpr std::array<Byte, 16> group_order() {
    constexpr size_t kGroup = 16 / P;
    constexpr size_t kLead = 16 - kGroup * P;
    std::array<Byte, 16> order{};
    for (size_t b = 0; b < 16; ++b)
        order[b] = b < kGroup * P ? static_cast<Byte>(kLead + (kGroup - 1 - b / P) * P + b % P) : Byte{0x80};
    return order;
}
template <size_t P>
inline constexpr std::array<Byte, 16> kGroupOrder = group_order<P>();

// Pixels of 3 or 6 bytes: one byte shuffle (an SSSE3 instruction, present on
// every AVX2 CPU) per group of 5 or 2 pixels; the same group walk as the
// portable build.
template <size_t P>
[[gnu::target("avx2")]] void mirror_row_triples_avx2(const Byte* in, Byte* out, size_t width, size_t) {
    constexpr size_t kGroup = 16 / P;
    constexpr size_t kLead = 16 - kGroup * P;
    const __m128i shuffle = load16(kGroupOrder<P>.data());
    size_t x = 0;
    for (; x + 2 * kGroup < width; x += 2 * kGroup) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (width - kGroup - x) * P - kLead));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (width - 2 * kGroup - x) * P - kLead));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * P), _mm_shuffle_epi8(a, shuffle));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x + kGroup) * P), _mm_shuffle_epi8(b, shuffle));
    }
    for (; x + kGroup < width; x += kGroup) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (width - kGroup - x) * P - kLead));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * P), _mm_shuffle_epi8(a, shuffle));
    }
    for (; x < width; ++x) copy_pixel<P>(out + x * P, in + (width - 1 - x) * P, P);
}

// Pixels of 12 bytes: two per step, moved as 32-bit words across the whole
// register. The load starts 8 bytes before the pair and the store's last 8
// bytes spill into the next output pixel, as in the group walk above.
[[gnu::target("avx2")]] void mirror_row_p12_avx2(const Byte* in, Byte* out, size_t width, size_t) {
    constexpr size_t P = 12;
    const __m256i order = _mm256_setr_epi32(5, 6, 7, 2, 3, 4, 0, 0);
    size_t x = 0;
    for (; x + 2 < width; x += 2) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (width - 2 - x) * P - 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * P), _mm256_permutevar8x32_epi32(v, order));
    }
    for (; x < width; ++x) copy_pixel<P>(out + x * P, in + (width - 1 - x) * P, P);
}

MirrorRowFn mirror_row_avx2(size_t p) {
    switch (p) {
        case 1: return mirror_row_units_avx2<1>;
        case 2: return mirror_row_units_avx2<2>;
        case 4: return mirror_row_units_avx2<4>;
        case 8: return mirror_row_units_avx2<8>;
        case 16: return mirror_row_units_avx2<16>;
        case 3: return mirror_row_triples_avx2<3>;
        case 6: return mirror_row_triples_avx2<6>;
        case 12: return mirror_row_p12_avx2;
        default: return mirror_row_portable(p);
    }
}
#endif

// The AVX2 builds are hand-written kernels, so KAVRO_FORCE_SCALAR switches
// them off like every other explicit vector kernel; the portable build gives
// the same bytes.
MirrorRowFn mirror_row_for(size_t p) {
#if KAVRO_FLIP_AVX2
    if (simd_kernels_allowed()) return mirror_row_avx2(p);
#endif
    return mirror_row_portable(p);
}

// Mirrors every row of an H x W run of P-byte pixels into `dst`. With
// `half_turn` the rows are also taken in reverse order: a horizontal flip
// followed by a vertical one, done in a single pass.
void mirror_rows(const Byte* src, Byte* dst, size_t height, size_t width, size_t p, bool half_turn) {
    const MirrorRowFn mirror_row = mirror_row_for(p);
    const size_t row = width * p;
    for (size_t y = 0; y < height; ++y) {
        const size_t sy = half_turn ? height - 1 - y : y;
        mirror_row(src + sy * row, dst + y * row, width, p);
    }
}

// =====================================================================================
// Transpose and quarter turns
// =====================================================================================
//
// All three maps are one transpose, out[x][y] = in'[y][x], of a source or an
// output walked with a negative row step:
//   transpose:  in' = in,                        out as is;
//   turn left:  in' = in,                        out rows in reverse order (out row W-1-x);
//   turn right: in' = in with rows in reverse order (source row H-1-y), out as is.
//
// The source is walked in strips of S rows, each strip in tiles of T columns,
// and each tile column by column in blocks of R rows x N columns (S and T
// such that a tile holds about 128 bytes or more of each of its source and
// output rows, so the tile's rows stay in the first-level cache and every
// page it touches in the translation buffer). Blocks are transposed in
// registers where the pixel size allows: with SSE2, square blocks of 16, 8, 4
// and 2 pixels of 1, 2, 4 and 8 bytes; in the AVX2 builds, 4 x 8 blocks of
// 3-byte pixels, 8 x 8 of 4 bytes, 4 x 4 of 6 and 8 bytes and 2 x 2 of 12 and
// 16 bytes. Other sizes, and 3-byte pixels without a byte shuffle, move pixel
// by pixel in 8 x 8 blocks. Pixels past the last whole block (fewer than R
// rows at the bottom, fewer than N columns at the right) are copied one by one
// afterwards. The walk order does not change the result.

struct TransposeJob {
    const Byte* src;     // source row 0 (of in')
    ptrdiff_t src_step;  // bytes from one source row to the next
    Byte* dst;           // output row 0
    ptrdiff_t dst_step;  // bytes from one output row to the next
    size_t rows;         // source rows (output columns)
    size_t cols;         // source columns (output rows)
    size_t p;            // pixel bytes
};

// Transposes the whole blocks of one strip: `rows` source rows and `cols`
// source columns, multiples of the block's sides. Inside a strip the blocks of
// one block column are done top to bottom, and strips are done top to bottom.
// `more_below` tells that whole blocks follow in later strips; a kernel may
// then let the store of an output row run a few bytes past the block into
// output pixels that a later block (below in the source) writes.
using StripFn = void (*)(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step, size_t rows, size_t cols,
                         size_t p, bool more_below);

struct StripKernel {
    StripFn fn;
    size_t block_rows;  // R
    size_t block_cols;  // N
    size_t strip_rows;  // S, a multiple of R
    size_t tile_cols;   // T, a multiple of N
};

template <size_t P>
void transpose_pixels(const TransposeJob& j, size_t y0, size_t y1, size_t x0, size_t x1) {
    for (size_t y = y0; y < y1; ++y) {
        const Byte* in = j.src + static_cast<ptrdiff_t>(y) * j.src_step;
        Byte* out = j.dst + y * j.p;
        for (size_t x = x0; x < x1; ++x)
            copy_pixel<P>(out + static_cast<ptrdiff_t>(x) * j.dst_step, in + x * j.p, j.p);
    }
}

void run_transpose(const TransposeJob& j, const StripKernel& k) {
    const size_t full_rows = j.rows - j.rows % k.block_rows;
    const size_t full_cols = j.cols - j.cols % k.block_cols;
    if (full_cols != 0)
        for (size_t y0 = 0; y0 < full_rows; y0 += k.strip_rows) {
            const size_t n = std::min(k.strip_rows, full_rows - y0);
            for (size_t x0 = 0; x0 < full_cols; x0 += k.tile_cols)
                k.fn(j.src + static_cast<ptrdiff_t>(y0) * j.src_step + x0 * j.p, j.src_step,
                     j.dst + static_cast<ptrdiff_t>(x0) * j.dst_step + y0 * j.p, j.dst_step, n,
                     std::min(k.tile_cols, full_cols - x0), j.p, y0 + n < full_rows);
        }
    // The edges come last: they also overwrite whatever a block's store ran
    // into.
    with_pixel_size(j.p, [&](auto kp) {
        constexpr size_t P = decltype(kp)::value;
        transpose_pixels<P>(j, 0, full_rows, full_cols, j.cols);  // right edge
        transpose_pixels<P>(j, full_rows, j.rows, 0, j.cols);     // bottom edge
    });
}

// Any pixel size: 8 x 8 blocks, pixel by pixel.
template <size_t P>
void strip_pixels(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step, size_t rows, size_t cols,
                  size_t p, bool) {
    const size_t px = P != 0 ? P : p;
    for (size_t x0 = 0; x0 < cols; x0 += 8)
        for (size_t y = 0; y < rows; ++y) {
            const Byte* in = src + static_cast<ptrdiff_t>(y) * src_step + x0 * px;
            Byte* out = dst + static_cast<ptrdiff_t>(x0) * dst_step + y * px;
            for (size_t x = 0; x < 8; ++x) copy_pixel<P>(out + static_cast<ptrdiff_t>(x) * dst_step, in + x * px, px);
        }
}

#if defined(__SSE2__)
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

template <size_t P>
void strip_units(const Byte* src, ptrdiff_t src_step, Byte* dst, ptrdiff_t dst_step, size_t rows, size_t cols, size_t,
                 bool) {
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
#endif

StripKernel strip_kernel_portable(size_t p) {
#if defined(__SSE2__)
    switch (p) {
        case 1: return {strip_units<1>, 16, 16, 64, 128};
        case 2: return {strip_units<2>, 8, 8, 64, 64};
        case 4: return {strip_units<4>, 4, 4, 32, 32};
        case 8: return {strip_units<8>, 2, 2, 16, 16};
        default: break;
    }
#endif
    // About 128 bytes of each source and output row per tile.
    const size_t side = std::max<size_t>(8, (128 / p + 7) / 8 * 8);
    StripKernel k{nullptr, 8, 8, side, side};
    with_pixel_size(p, [&](auto kp) { k.fn = strip_pixels<decltype(kp)::value>; });
    return k;
}

#if KAVRO_FLIP_AVX2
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
                const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(row)), load16(row + 8), 1);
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
#endif

#if KAVRO_FLIP_AVX2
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
                const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(row)), load16(row + 8), 1);
                r[i] = _mm256_shuffle_epi8(v, widen);
            }
            transpose_4x4_u64(r);
            Byte* o = out + y0 * P;
            const bool spill = y0 + 4 < rows || more_below;
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r[i], narrow), join);
                Byte* row = o + static_cast<ptrdiff_t>(i) * dst_step;
                if (spill) {
                    store32(row, v);
                } else {
                    store16(row, _mm256_castsi256_si128(v));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), _mm256_extracti128_si256(v, 1));
                }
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
                const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(row)), load16(row + 8), 1);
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
                if (spill) {
                    store32(row, v);
                } else {
                    store16(row, _mm256_castsi256_si128(v));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), _mm256_extracti128_si256(v, 1));
                }
            }
        }
    }
}
#endif

#if KAVRO_FLIP_AVX2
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
#endif

// Chosen like the row functions above.
StripKernel strip_kernel_for(size_t p) {
#if KAVRO_FLIP_AVX2
    if (simd_kernels_allowed()) {
        switch (p) {
            case 3: return {strip_rgb8_avx2, 4, 8, 64, 64};
            case 4: return {strip_p4_avx2, 8, 8, 32, 32};
            case 6: return {strip_p6_avx2, 4, 4, 24, 24};
            case 8: return {strip_p8_avx2, 4, 4, 16, 16};
            case 12: return {strip_p12_avx2, 2, 2, 12, 12};
            case 16: return {strip_p16_avx2, 2, 2, 8, 8};
            default: break;
        }
    }
#endif
    return strip_kernel_portable(p);
}

enum class QuarterMap : uint8_t {
    Transpose,  // source (y, x) -> output (x, y)
    TurnLeft,   // source (y, x) -> output (W-1-x, y), counter-clockwise
    TurnRight,  // source (y, x) -> output (x, H-1-y), clockwise
};

template <QuarterMap kMap>
ImageBuffer permute_image(const ImageBuffer& src) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {w, h, c});
    const size_t p = c * dtype_size(src.dtype());
    if (out.size() == 0) return out;
    const auto in_row = static_cast<ptrdiff_t>(w * p);
    const auto out_row = static_cast<ptrdiff_t>(h * p);
    TransposeJob j{bytes_of(src), in_row, bytes_of(out), out_row, h, w, p};
    if constexpr (kMap == QuarterMap::TurnLeft) {
        j.dst += (w - 1) * h * p;
        j.dst_step = -out_row;
    } else if constexpr (kMap == QuarterMap::TurnRight) {
        j.src += (h - 1) * w * p;
        j.src_step = -in_row;
    }
    run_transpose(j, strip_kernel_for(p));
    return out;
}

ImageBuffer mirror_image(const ImageBuffer& src, bool half_turn) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), src.shape());
    if (out.size() != 0) mirror_rows(bytes_of(src), bytes_of(out), h, w, c * dtype_size(src.dtype()), half_turn);
    return out;
}

}  // namespace

ImageBuffer flip_horizontal(const ImageBuffer& src) { return mirror_image(src, false); }

ImageBuffer flip_vertical(const ImageBuffer& src) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), src.shape());
    // Whole rows are contiguous runs: one copy per row, no per-pixel work.
    const size_t row = w * c * dtype_size(src.dtype());
    if (row != 0)
        for (size_t y = 0; y < h; ++y) std::memcpy(bytes_of(out) + y * row, bytes_of(src) + (h - 1 - y) * row, row);
    return out;
}

ImageBuffer transpose_image(const ImageBuffer& src) { return permute_image<QuarterMap::Transpose>(src); }

ImageBuffer rotate90_image(const ImageBuffer& src, uint8_t k) {
    switch (k & 3) {
        case 0: return src.clone();
        case 1: return permute_image<QuarterMap::TurnLeft>(src);
        case 2: return mirror_image(src, true);
        default: return permute_image<QuarterMap::TurnRight>(src);
    }
}

}  // namespace kavro
