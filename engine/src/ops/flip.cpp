#include "ops/flip.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro {

namespace {

void require_standard_layout(const ImageBuffer& src) {
    if (!src.is_standard_layout()) internal_error("kavro: array must be in standard layout");
}

// Calls f(std::integral_constant<size_t, C>) for the channel counts that are
// worth a fixed-size pixel copy, and f(integral_constant<size_t, 0>) (count
// known only at run time) for the rest.
template <class F>
void with_channel_count(uint64_t channels, F&& f) {
    switch (channels) {
        case 1: return f(std::integral_constant<size_t, 1>{});
        case 2: return f(std::integral_constant<size_t, 2>{});
        case 3: return f(std::integral_constant<size_t, 3>{});
        case 4: return f(std::integral_constant<size_t, 4>{});
        default: return f(std::integral_constant<size_t, 0>{});
    }
}

// ---- Mirroring a row ---------------------------------------------------------------
//
// A pixel of 1, 2, 4 or 8 bytes is moved as one unit, so a single-channel row
// of any element type (and two- or four-channel rows of narrow types) is one
// run of units reversed sixteen bytes at a time. Pixels of other sizes are
// moved whole, either four three-channel pixels per step or one pixel per step.

#if defined(__SSE2__)
// Reverses the 16/P units of P bytes in one 16-byte block. SSE2 is part of
// every x86-64 CPU, so this needs no run-time check.
template <size_t P>
inline void reverse_block16(const unsigned char* in, unsigned char* out) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if constexpr (P == 8) {
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    } else if constexpr (P == 4) {
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
        if constexpr (P == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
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
inline void reverse_block16(const unsigned char* in, unsigned char* out) {
    uint64_t lo;
    uint64_t hi;
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
    lo = reverse_units_in_word<P>(lo);
    hi = reverse_units_in_word<P>(hi);
    std::memcpy(out, &hi, 8);
    std::memcpy(out + 8, &lo, 8);
}
#endif

// out unit i = in unit n-1-i for n units of P bytes: whole blocks from both
// ends inward, then the few units left over one by one.
template <size_t P>
void reverse_units(const unsigned char* in, unsigned char* out, size_t n) {
    constexpr size_t kPerBlock = 16 / P;
    size_t i = 0;
    for (; i + 2 * kPerBlock <= n; i += 2 * kPerBlock) {
        reverse_block16<P>(in + (n - i - kPerBlock) * P, out + i * P);
        reverse_block16<P>(in + (n - i - 2 * kPerBlock) * P, out + (i + kPerBlock) * P);
    }
    for (; i + kPerBlock <= n; i += kPerBlock) reverse_block16<P>(in + (n - i - kPerBlock) * P, out + i * P);
    for (; i < n; ++i) std::memcpy(out + i * P, in + (n - 1 - i) * P, P);
}

// Three-channel pixels: the first W mod 4 one by one, then four per step from
// one 12-element read.
template <class T>
void mirror_row_rgb(const T* in, T* out, size_t width) {
    constexpr size_t kPx = 3 * sizeof(T);
    size_t x = 0;
    for (; x < width % 4; ++x) std::memcpy(out + 3 * x, in + 3 * (width - 1 - x), kPx);
    for (; x < width; x += 4) {
        T quad[12];
        std::memcpy(quad, in + 3 * (width - 4 - x), sizeof quad);
        std::memcpy(out + 3 * x, quad + 9, kPx);
        std::memcpy(out + 3 * x + 3, quad + 6, kPx);
        std::memcpy(out + 3 * x + 6, quad + 3, kPx);
        std::memcpy(out + 3 * x + 9, quad, kPx);
    }
}

// Any channel count: one pixel per step, walking the source row backwards.
template <class T, size_t kC>
void mirror_row_pixels(const T* in, T* out, size_t width, size_t channels) {
    const size_t c = kC != 0 ? kC : channels;
    for (size_t x = 0; x < width; ++x) std::memcpy(out + x * c, in + (width - 1 - x) * c, c * sizeof(T));
}

// Mirrors every row of an H x W x C run into `dst`. With `half_turn` the rows
// are also taken in reverse order, which is a horizontal flip followed by a
// vertical one done in a single pass.
template <class T>
void mirror_rows(const T* src, T* dst, size_t height, size_t width, size_t channels, bool half_turn) {
    const size_t row = width * channels;
    auto each_row = [&](auto&& mirror_row) {
        for (size_t y = 0; y < height; ++y) {
            const size_t sy = half_turn ? height - 1 - y : y;
            mirror_row(src + sy * row, dst + y * row);
        }
    };
    auto as_units = [&](auto unit) {
        constexpr size_t P = decltype(unit)::value;
        each_row([&](const T* in, T* out) {
            reverse_units<P>(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out),
                             width);
        });
    };
    switch (channels * sizeof(T)) {
        case 1: return as_units(std::integral_constant<size_t, 1>{});
        case 2: return as_units(std::integral_constant<size_t, 2>{});
        case 4: return as_units(std::integral_constant<size_t, 4>{});
        case 8: return as_units(std::integral_constant<size_t, 8>{});
        default: break;
    }
    if (channels == 3) return each_row([&](const T* in, T* out) { mirror_row_rgb(in, out, width); });
    with_channel_count(channels, [&](auto kc) {
        each_row([&](const T* in, T* out) { mirror_row_pixels<T, decltype(kc)::value>(in, out, width, channels); });
    });
}

// ---- Transpose and quarter turns -----------------------------------------------------

enum class QuarterMap : uint8_t {
    Transpose,  // source (y, x) -> output (x, y)
    TurnLeft,   // source (y, x) -> output (W-1-x, y), counter-clockwise
    TurnRight,  // source (y, x) -> output (x, H-1-y), clockwise
};

// Every map sends an H x W source to a W x H output. The source is walked in
// 32 x 32-pixel tiles (blocks of source rows outer, blocks of columns inner) so
// that the strided writes of one tile stay in a small working set; the walk
// order does not change the result.
template <class T, size_t kC, QuarterMap kMap>
void permute_tiled(const T* src, T* dst, size_t height, size_t width, size_t channels) {
    constexpr size_t kTile = 32;
    const size_t c = kC != 0 ? kC : channels;
    const size_t out_row = height * c;
    for (size_t y0 = 0; y0 < height; y0 += kTile) {
        const size_t y1 = std::min(y0 + kTile, height);
        for (size_t x0 = 0; x0 < width; x0 += kTile) {
            const size_t x1 = std::min(x0 + kTile, width);
            for (size_t y = y0; y < y1; ++y) {
                const T* in = src + y * width * c;
                T* out_col = dst + (kMap == QuarterMap::TurnRight ? height - 1 - y : y) * c;
                for (size_t x = x0; x < x1; ++x) {
                    const size_t oy = kMap == QuarterMap::TurnLeft ? width - 1 - x : x;
                    std::memcpy(out_col + oy * out_row, in + x * c, c * sizeof(T));
                }
            }
        }
    }
}

template <QuarterMap kMap>
ImageBuffer permute_image(const ImageBuffer& src) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {w, h, c});
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        with_channel_count(c, [&](auto kc) {
            permute_tiled<T, decltype(kc)::value, kMap>(src.data<T>(), out.data<T>(), h, w, c);
        });
    });
    return out;
}

ImageBuffer mirror_image(const ImageBuffer& src, bool half_turn) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), src.shape());
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        mirror_rows<T>(src.data<T>(), out.data<T>(), h, w, c, half_turn);
    });
    return out;
}

}  // namespace

ImageBuffer flip_horizontal(const ImageBuffer& src) { return mirror_image(src, false); }

ImageBuffer flip_vertical(const ImageBuffer& src) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), src.shape());
    // Whole rows are contiguous runs: one copy per row, no per-pixel work.
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const size_t row = w * c;
        const T* in = src.data<T>();
        T* dst = out.data<T>();
        for (size_t y = 0; y < h; ++y) std::memcpy(dst + y * row, in + (h - 1 - y) * row, row * sizeof(T));
    });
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
