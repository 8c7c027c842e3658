// The affine warp of uint8 buffers: positions in 32.32 fixed point, bilinear
// weights of 8 fraction bits per axis, and one exact integer blend rounded
// once, so the bytes do not depend on the processor, the build or the path.
//
// The whole warp is a twin, a portable build and an AVX2 build of the same
// body picked by the CPU features. On top of either, when the explicit vector
// kernels are allowed, the bilinear positions of a row go eight at a time
// through warp_positions_24_8_avx2 and three-channel pixels eight at a time
// through warp_bilinear_rgb8_avx2.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/warp_affine_detail.hpp"
#include "ops/warp_affine_u8_avx2.hpp"
#include "ops/warp_sampling.hpp"
#include "ops/warp_u8_sampling.hpp"

namespace kavro {

namespace warp_detail {

namespace {

constexpr int64_t kHalfStep = int64_t{1} << 23;  // half of 1/256 pixel in 32.32

// The 24.8 position of a fixed-point coordinate: rounded to the nearest
// 1/256 (ties up; a fraction that rounds up to 1 carries into the index).
[[gnu::always_inline]] inline int32_t to_24_8(int64_t fixed) {
    // After the clamp the result lies below 2^31.
    return static_cast<int32_t>((fixed + kHalfStep) >> 24);
}

// The 24.8 positions of columns first .. first + n - 1 of a row. Positions are
// affine in the column, so when the first and the last neither saturate nor
// leave the clamp range, none between does, and the plain sum needs no clamp:
// the explicit kernel steps it eight columns at a time. Otherwise the clamped
// positions go through `scratch`.
[[gnu::always_inline]] inline void positions_24_8(int64_t start, int64_t step, uint64_t first, uint64_t n,
                                                  bool explicit_kernels, int64_t* scratch, int32_t* out) {
    int64_t a = 0, b = 0, fa = 0, fb = 0;
    const bool exact = !__builtin_mul_overflow(static_cast<int64_t>(first), step, &fa) &&
                       !__builtin_add_overflow(start, fa, &a) &&
                       !__builtin_mul_overflow(static_cast<int64_t>(first + n - 1), step, &fb) &&
                       !__builtin_add_overflow(start, fb, &b);
    if (exact && a >= kFixedLo && a <= kFixedHi && b >= kFixedLo && b <= kFixedHi) {
        uint64_t k = explicit_kernels ? n - warp_positions_24_8_avx2(a, step, n, out) : 0;
        for (; k < n; ++k) out[k] = to_24_8(a + static_cast<int64_t>(k) * step);
        return;
    }
    fixed_row(start, step, first, n, scratch);
    for (uint64_t k = 0; k < n; ++k) out[k] = to_24_8(scratch[k]);
}

struct U8Warp {
    U8Source k;
    AffineSetup s;
    bool nearest;
    bool explicit_kernels;  // decided once per call
    bool vector_rgb;
};

// Columns i0 .. i0 + n - 1 of output row j, bilinear.
template <size_t NC>
[[gnu::always_inline]] inline void bilinear_tile_row_u8(const U8Warp& w, uint64_t j, uint64_t i0, uint64_t n,
                                                        uint8_t* out) {
    int64_t scratch[kTileCols];
    alignas(32) int32_t xs[kTileCols];
    alignas(32) int32_t ys[kTileCols];
    const double jd = static_cast<double>(j);
    positions_24_8(fixed_row_start(w.s.m.b * jd + w.s.kx, false), w.s.step_x, i0, n, w.explicit_kernels, scratch,
                   xs);
    positions_24_8(fixed_row_start(w.s.m.e * jd + w.s.ky, false), w.s.step_y, i0, n, w.explicit_kernels, scratch,
                   ys);
    bilinear_run_u8<NC>(w.k, w.vector_rgb, xs, ys, n, out);
}

// One tile row: columns i0 .. i0 + n - 1 of output row j, starting at `out`.
template <size_t NC>
[[gnu::always_inline]] inline void warp_tile_row_u8(const U8Warp& w, uint64_t j, uint64_t i0, uint64_t n,
                                                    uint8_t* out) {
    if (w.nearest) {
        int64_t xs[kTileCols];
        int64_t ys[kTileCols];
        affine_nearest_row<uint8_t, NC>(w.k.src, w.k.H, w.k.W, NC != 0 ? NC : w.k.C, w.k.mode, w.k.fill_px, w.s, j,
                                        i0, n, xs, ys, out);
    } else {
        bilinear_tile_row_u8<NC>(w, j, i0, n, out);
    }
}

template <size_t NC>
[[gnu::always_inline]] inline void warp_tiles_u8(const U8Warp& w, uint64_t out_h, uint64_t out_w, uint8_t* out) {
    const size_t C = NC != 0 ? NC : w.k.C;
    for (uint64_t ty = 0; ty < out_h; ty += kTileRows) {
        const uint64_t j1 = std::min(ty + kTileRows, out_h);
        for (uint64_t i0 = 0; i0 < out_w; i0 += kTileCols) {
            const uint64_t n = std::min(kTileCols, out_w - i0);
            for (uint64_t j = ty; j < j1; ++j) warp_tile_row_u8<NC>(w, j, i0, n, out + (j * out_w + i0) * C);
        }
    }
}

[[gnu::always_inline]] inline void warp_u8_body(const U8Warp& w, uint64_t out_h, uint64_t out_w, uint8_t* out) {
    switch (w.k.C) {
        case 1: warp_tiles_u8<1>(w, out_h, out_w, out); break;
        case 3: warp_tiles_u8<3>(w, out_h, out_w, out); break;
        case 4: warp_tiles_u8<4>(w, out_h, out_w, out); break;
        default: warp_tiles_u8<0>(w, out_h, out_w, out); break;
    }
}

}  // namespace

ImageBuffer warp_affine_u8(const ImageBuffer& src, const AffineMatrix& inverse, const PixelSize& out_size,
                           Interpolation interpolation, BorderMode mode, std::span<const double> fill) {
    const uint64_t out_height = out_size.height, out_width = out_size.width;
    require_standard_layout(src);
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    const std::vector<uint8_t> fill_px = per_channel_fill<uint8_t>(
        fill, C, [](double v) { return affine_fill_value<uint8_t>(static_cast<float>(v)); });
    U8Warp w{{src.span<uint8_t>().data(), static_cast<size_t>(src.size()), H, W, static_cast<size_t>(C), mode,
              fill_px.data()},
             make_affine_setup(inverse),
             interpolation == Interpolation::Nearest,
             simd_kernels_allowed(),
             false};
    w.vector_rgb = rgb8_kernel_applies(w.k, w.explicit_kernels);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_height, out_width, C});
    twin<warp_u8_body>(w, out_height, out_width, out.span<uint8_t>().data());
    return out;
}

}  // namespace warp_detail

}  // namespace kavro
