// The affine warp of uint8 buffers: positions in 32.32 fixed point, bilinear
// weights of 8 fraction bits per axis, and one exact integer blend rounded
// once, so the bytes do not depend on the processor, the build or the path.
//
// The whole warp is a twin, a portable build and an AVX2 build of the same
// body picked by the CPU features. On top of either, when the explicit vector
// kernels are allowed, the positions of a row go eight at a time through
// warp_positions_avx2 and bilinear three-channel pixels eight at a time
// through warp_bilinear_rgb8_avx2.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/warp/warp_affine_detail.hpp"
#include "ops/warp/warp_affine_u8_avx2.hpp"
#include "ops/warp/warp_sampling.hpp"
#include "ops/warp/warp_u8_sampling.hpp"

namespace kavro {

namespace warp_detail {

namespace {

constexpr int64_t kHalfStep = int64_t{1} << 23;  // half of 1/256 pixel in 32.32

struct U8Warp {
    U8Source k;
    AffineSetup s;
    bool nearest;
    PositionStepKernel positions;  // the explicit kernel, or null; decided once per call
    bool vector_rgb;
};

// Columns i0 .. i0 + n - 1 of output row j, starting at `out`: the row's
// positions (24.8 for bilinear, pixel indices for nearest), then its pixels.
template <size_t NC>
[[gnu::always_inline]] inline void warp_tile_row_u8(const U8Warp& w, uint64_t j, uint64_t i0, uint64_t n,
                                                    uint8_t* out) {
    int64_t scratch[kTileCols];
    alignas(32) int32_t xs[kTileCols];
    alignas(32) int32_t ys[kTileCols];
    if (w.nearest) {
        affine_nearest_row<uint8_t, NC>(w.k.src, w.k.H, w.k.W, NC != 0 ? NC : w.k.C, w.k.mode, w.k.fill_px, w.s, j,
                                        i0, n, w.positions, scratch, xs, ys, out);
        return;
    }
    // The 24.8 position: rounded to the nearest 1/256 (ties up; a fraction
    // that rounds up to 1 carries into the index).
    const double jd = static_cast<double>(j);
    shifted_row(fixed_row_start(w.s.m.b * jd + w.s.kx, false), w.s.step_x, i0, n, 24, kHalfStep, w.positions,
                scratch, xs);
    shifted_row(fixed_row_start(w.s.m.e * jd + w.s.ky, false), w.s.step_y, i0, n, 24, kHalfStep, w.positions,
                scratch, ys);
    bilinear_run_u8<NC>(w.k, w.vector_rgb, xs, ys, n, out);
}

// Asks for the source rows under output tile (rows j0..j1, columns i0..i1):
// a turned tile reads short runs of many rows, which the hardware
// prefetchers do not follow, so a source that is not in cache (a caller's
// array read in place) would otherwise be read at the memory's latency
// rather than its speed. A map that shrinks much reads only some of the lines
// under the tile; asking for all of them would cost more than it saves.
[[gnu::always_inline]] inline void prefetch_tile_source(const U8Warp& w, uint64_t j0, uint64_t j1, uint64_t i0,
                                                        uint64_t i1) {
    const U8Source& k = w.k;
    double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
    for (const uint64_t j : {j0, j1})
        for (const uint64_t i : {i0, i1}) {
            const double di = static_cast<double>(i), dj = static_cast<double>(j);
            const double sx = w.s.m.a * di + w.s.m.b * dj + w.s.kx;
            const double sy = w.s.m.d * di + w.s.m.e * dj + w.s.ky;
            x_lo = std::min(x_lo, sx);
            x_hi = std::max(x_hi, sx);
            y_lo = std::min(y_lo, sy);
            y_hi = std::max(y_hi, sy);
        }
    const double wd = static_cast<double>(k.W), hd = static_cast<double>(k.H);
    if (!(x_hi >= -1.0 && x_lo < wd && y_hi >= -1.0 && y_lo < hd)) return;  // also NaN
    const auto x0 = static_cast<uint64_t>(std::max(x_lo, 0.0));
    const auto x1 = static_cast<uint64_t>(std::min(x_hi + 1.0, wd - 1.0));
    const auto y0 = static_cast<uint64_t>(std::max(y_lo, 0.0));
    const auto y1 = static_cast<uint64_t>(std::min(y_hi + 1.0, hd - 1.0));
    const uint64_t lines = (y1 - y0 + 1) * (((x1 - x0 + 1) * k.C + 63) / 64 + 1);
    if (lines > (j1 - j0 + 1) * (i1 - i0 + 1) / 4) return;
    for (uint64_t y = y0; y <= y1; ++y) {
        const uint8_t* row = k.src + y * k.W * k.C;
        for (uint64_t b = x0 * k.C; b <= x1 * k.C + k.C - 1; b += 64) __builtin_prefetch(row + b);
        __builtin_prefetch(row + x1 * k.C + k.C - 1);
    }
}

template <size_t NC>
[[gnu::always_inline]] inline void warp_tiles_u8(const U8Warp& w, uint64_t out_h, uint64_t out_w, uint8_t* out) {
    const size_t C = NC != 0 ? NC : w.k.C;
    for (uint64_t ty = 0; ty < out_h; ty += kTileRows) {
        const uint64_t j1 = std::min(ty + kTileRows, out_h);
        for (uint64_t i0 = 0; i0 < out_w; i0 += kTileCols) {
            const uint64_t n = std::min(kTileCols, out_w - i0);
            // The next tile's source, while this one is computed.
            if (i0 + kTileCols < out_w)
                prefetch_tile_source(w, ty, j1 - 1, i0 + kTileCols, std::min(i0 + 2 * kTileCols, out_w) - 1);
            else if (j1 < out_h)
                prefetch_tile_source(w, j1, std::min(j1 + kTileRows, out_h) - 1, 0, std::min(kTileCols, out_w) - 1);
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
             nullptr,
             false};
    const bool explicit_kernels = simd_kernels_allowed();
    if (explicit_kernels) w.positions = &warp_positions_avx2;
    w.vector_rgb = rgb8_kernel_applies(w.k, explicit_kernels);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_height, out_width, C});
    twin<warp_u8_body>(w, out_height, out_width, out.span<uint8_t>().data());
    return out;
}

}  // namespace warp_detail

}  // namespace kavro
