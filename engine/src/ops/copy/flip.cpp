#include "ops/copy/flip.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/cpu.hpp"
#include "ops/copy/flip_avx2.hpp"
#include "ops/copy/flip_kernels.hpp"
#include "ops/copy/flip_sse2.hpp"

namespace kavro {

namespace {

// Every kernel here moves whole pixels and never looks at their values, so
// the work is done on bytes: a pixel is its P = C * sizeof(T) bytes, and one
// implementation per pixel size serves every element type (a uint16 pixel of
// two channels and a float32 pixel of one are both 4-byte units). The vector
// paths only choose how many pixels move per instruction; every path writes
// the same bytes. The portable code moves plain 64-bit words; the explicit
// kernels are in ops/copy/flip_avx2.cpp and ops/copy/flip_sse2.cpp.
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
// from the last to the first. The portable rows: pixels of 1, 2, 4, 8 or 16
// bytes are units reversed sixteen bytes (two words) at a time, from both ends
// of the row inward; any other size, one pixel at a time. An explicit kernel
// (ops/copy/flip_kernels.hpp; AVX2 where the gate allows, else SSE2) takes the
// start of the row first: units a whole register at a time, and pixels of 3,
// 6 or 12 bytes (three units of P/3 bytes, as in any three-channel image) a
// group at a time, one load holding G whole pixels that a permutation puts in
// reverse order and one store writing them. A group's store spills into the
// next output pixel, which a later step writes afterwards; its loads start
// 16 - G*P bytes before the group's first pixel, and its loop stops while at
// least one pixel is left on each side, so neither a load nor a store leaves
// its row. The AVX2 kernel of 3- and 6-byte pixels then ends a row of 16
// bytes or more with one more group laid over the row's last pixels, and
// leaves nothing; for a small image with such rows, its rows form takes
// every row in one call.

using MirrorRowFn = void (*)(const Byte* in, Byte* out, size_t width, size_t pixel_bytes);

template <size_t P>
void mirror_row_pixels(const Byte* in, Byte* out, size_t width, size_t p) {
    const size_t px = P != 0 ? P : p;
    for (size_t x = 0; x < width; ++x) copy_pixel<P>(out + x * px, in + (width - 1 - x) * px, px);
}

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

// out unit i = in unit n-1-i for n units of P bytes: whole blocks from both
// ends inward, then the few units left over one by one.
template <size_t P>
void mirror_row_units(const Byte* in, Byte* out, size_t n, size_t) {
    size_t i = mirror_whole_blocks<P, reverse_block16<P>>(in, out, n);
    for (; i < n; ++i) copy_pixel<P>(out + i * P, in + (n - 1 - i) * P, P);
}

MirrorRowFn mirror_row_portable(size_t p) {
    switch (p) {
        case 1: return mirror_row_units<1>;
        case 2: return mirror_row_units<2>;
        case 4: return mirror_row_units<4>;
        case 8: return mirror_row_units<8>;
        case 16: return mirror_row_units<16>;
        default: break;
    }
    MirrorRowFn fn = nullptr;
    with_pixel_size(p, [&](auto kp) { fn = mirror_row_pixels<decltype(kp)::value>; });
    return fn;
}

// The explicit row kernel for pixels of p bytes that the gate allows, AVX2
// first, or nullptr.
FlipRowKernel row_kernel_for(size_t p) {
    FlipRowKernel k = simd_kernels_allowed() ? flip_row_kernel_avx2(p) : nullptr;
    if (k == nullptr && simd_kernels_allowed(KernelIsa::Sse2)) k = flip_row_kernel_sse2(p);
    return k;
}

// The whole-rows kernel for pixels of p bytes that the gate allows, or
// nullptr.
FlipRowsKernel rows_kernel_for(size_t p) { return simd_kernels_allowed() ? flip_rows_kernel_avx2(p) : nullptr; }

// Mirrors every row of an H x W run of P-byte pixels into `dst`. With
// `half_turn` the rows are also taken in reverse order: a horizontal flip
// followed by a vertical one, done in a single pass.
void mirror_rows(const Byte* src, Byte* dst, size_t height, size_t width, size_t p, bool half_turn) {
    const size_t row = width * p;
    // Source rows are walked by byte offset, from the last one up for a half
    // turn (the offset wraps past the first row only after the last call).
    const size_t first = half_turn ? (height - 1) * row : 0;
    const size_t step = half_turn ? 0 - row : row;
    // A source this small (a few hundred cache lines) is most often still in
    // cache from whoever just wrote it, and asking for each row ahead would
    // cost about as much as mirroring it.
    constexpr size_t kPrefetchFrom = 16384;
    const bool prefetch = height * row > kPrefetchFrom;
    if (const FlipRowsKernel rows = !prefetch && row >= 16 ? rows_kernel_for(p) : nullptr) {
        rows(src + first, half_turn ? -static_cast<ptrdiff_t>(row) : static_cast<ptrdiff_t>(row), dst, height, width);
        return;
    }
    const UnitMirror mirror(p);
    size_t from = first;
    for (size_t y = 0; y < height; ++y, from += step) {
        // A row is read from its end backwards, a short descending run that
        // the hardware prefetchers pick up late: a source not in cache (a
        // caller's array read in place, one of a large batch) would be read
        // at a fraction of the memory's speed. Asking for the next row while
        // this one is mirrored hides that.
        if (prefetch && y + 1 < height) {
            const Byte* next = src + (from + step);
            for (size_t k = 0; k < row; k += 64) __builtin_prefetch(next + k);
        }
        mirror(src + from, dst + y * row, width);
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
// registers where the pixel size allows: with the AVX2 kernels, 4 x 8 blocks
// of 3-byte pixels, 8 x 8 of 4 bytes, 4 x 4 of 6 and 8 bytes and 2 x 2 of 12
// and 16 bytes; else with the SSE2 kernels, square blocks of 16, 8, 4 and 2
// pixels of 1, 2, 4 and 8 bytes. The portable strips move pixel by pixel in
// 8 x 8 blocks. Pixels past the last whole block (fewer than R rows at the
// bottom, fewer than N columns at the right) are copied one by one afterwards.
// The walk order does not change the result.

struct TransposeJob {
    const Byte* src;     // source row 0 (of in')
    ptrdiff_t src_step;  // bytes from one source row to the next
    Byte* dst;           // output row 0
    ptrdiff_t dst_step;  // bytes from one output row to the next
    size_t rows;         // source rows (output columns)
    size_t cols;         // source columns (output rows)
    size_t p;            // pixel bytes
};

// A strip kernel and its block geometry (ops/copy/flip_kernels.hpp); the portable
// strips have the same form.
using StripKernel = FlipStripKernel;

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

StripKernel strip_kernel_portable(size_t p) {
    // About 128 bytes of each source and output row per tile.
    const size_t side = std::max<size_t>(8, (128 / p + 7) / 8 * 8);
    StripKernel k{nullptr, 8, 8, side, side};
    with_pixel_size(p, [&](auto kp) { k.fn = strip_pixels<decltype(kp)::value>; });
    return k;
}

// The explicit kernel for the pixel size that the gate allows, AVX2 first,
// else the portable strips.
StripKernel strip_kernel_for(size_t p) {
    if (simd_kernels_allowed()) {
        const StripKernel k = flip_strip_kernel_avx2(p);
        if (k.fn != nullptr) return k;
    }
    if (simd_kernels_allowed(KernelIsa::Sse2)) {
        const StripKernel k = flip_strip_kernel_sse2(p);
        if (k.fn != nullptr) return k;
    }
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

// The explicit kernel, where there is one, takes the start of the run; the
// pixels it leaves are the mirror of the run's first pixels, which the
// portable row writes.
UnitMirror::UnitMirror(size_t p) : p_(p), portable_(mirror_row_portable(p)), kernel_(row_kernel_for(p)) {}

void UnitMirror::operator()(const unsigned char* in, unsigned char* out, size_t n) const {
    if (n == 0) return;
    const size_t left = kernel_ != nullptr ? kernel_(in, out, n) : n;
    if (left != 0) portable_(in, out + (n - left) * p_, left, p_);
}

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
