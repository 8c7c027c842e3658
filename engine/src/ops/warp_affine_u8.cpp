// The affine warp of uint8 buffers: positions in 32.32 fixed point, bilinear
// weights of 8 fraction bits per axis, and one exact integer blend rounded
// once, so the bytes do not depend on the processor, the build or the path.
//
// The whole warp is a twin, a portable build and an AVX2 build of the same
// body picked by the CPU features. On top of either, three-channel bilinear
// rows go eight pixels at a time through warp_bilinear_rgb8_avx2 when the
// explicit vector kernels are allowed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/warp_affine_detail.hpp"
#include "ops/warp_affine_u8_avx2.hpp"
#include "ops/warp_sampling.hpp"

namespace kavro {

namespace warp_detail {

namespace {

constexpr int64_t kHalfStep = int64_t{1} << 23;  // half of 1/256 pixel in 32.32

struct U8Warp {
    const uint8_t* src;
    uint64_t H, W;
    size_t C;
    BorderMode mode;
    const uint8_t* fill_px;
    AffineSetup s;
};

// One bilinear output pixel from its biased 24.8 position (x0 = (vx >> 8) -
// 2^21, fx = vx & 255).
template <size_t NC>
[[gnu::always_inline]] inline void bilinear_pixel_u8(const U8Warp& k, int64_t vx, int64_t vy, uint8_t* out) {
    const size_t C = NC != 0 ? NC : k.C;
    const int64_t x0 = (vx >> 8) - kBiasInt;
    const int64_t y0 = (vy >> 8) - kBiasInt;
    const uint32_t fx = static_cast<uint32_t>(vx & 255);
    const uint32_t fy = static_cast<uint32_t>(vy & 255);
    const int64_t w = static_cast<int64_t>(k.W);
    const int64_t h = static_cast<int64_t>(k.H);
    if (x0 >= 0 && x0 <= w - 2 && y0 >= 0 && y0 <= h - 2) {
        const uint8_t* p00 = k.src + (static_cast<size_t>(y0) * k.W + static_cast<size_t>(x0)) * C;
        const uint8_t* p10 = p00 + k.W * C;
        for (size_t c = 0; c < C; ++c) out[c] = bilinear_blend_u8(p00[c], p00[C + c], p10[c], p10[C + c], fx, fy);
        return;
    }
    if (k.mode == BorderMode::Constant && (x0 < -1 || x0 >= w || y0 < -1 || y0 >= h)) {
        put_pixel(out, k.fill_px, C);
        return;
    }
    const FoldedIndex cx0 = fold_index(x0, k.W, k.mode);
    const FoldedIndex cx1 = fold_index(x0 + 1, k.W, k.mode);
    const FoldedIndex ry0 = fold_index(y0, k.H, k.mode);
    const FoldedIndex ry1 = fold_index(y0 + 1, k.H, k.mode);
    const uint8_t* p00 = cx0 && ry0 ? k.src + (*ry0 * k.W + *cx0) * C : nullptr;
    const uint8_t* p01 = cx1 && ry0 ? k.src + (*ry0 * k.W + *cx1) * C : nullptr;
    const uint8_t* p10 = cx0 && ry1 ? k.src + (*ry1 * k.W + *cx0) * C : nullptr;
    const uint8_t* p11 = cx1 && ry1 ? k.src + (*ry1 * k.W + *cx1) * C : nullptr;
    for (size_t c = 0; c < C; ++c) {
        const uint32_t f = k.fill_px[c];
        out[c] = bilinear_blend_u8(p00 ? p00[c] : f, p01 ? p01[c] : f, p10 ? p10[c] : f, p11 ? p11[c] : f, fx, fy);
    }
}

// The 24.8 position of a fixed-point coordinate: rounded to the nearest
// 1/256 (ties up; a fraction that rounds up to 1 carries into the index).
[[gnu::always_inline]] inline int64_t to_24_8(int64_t fixed) { return (fixed + kHalfStep) >> 24; }

// The clamped 32.32 positions of columns i0 .. i0 + n - 1 of row j.
[[gnu::always_inline]] inline void bilinear_positions(const U8Warp& k, uint64_t j, uint64_t i0, uint64_t n,
                                                      int64_t* xs, int64_t* ys) {
    const double jd = static_cast<double>(j);
    fixed_row(fixed_row_start(k.s.m.b * jd + k.s.kx, false), k.s.step_x, i0, n, xs);
    fixed_row(fixed_row_start(k.s.m.e * jd + k.s.ky, false), k.s.step_y, i0, n, ys);
}

template <size_t NC>
[[gnu::always_inline]] inline void bilinear_row_u8(const U8Warp& k, uint64_t j, uint64_t i0, uint64_t n, int64_t* xs,
                                                   int64_t* ys, uint8_t* out) {
    const size_t C = NC != 0 ? NC : k.C;
    bilinear_positions(k, j, i0, n, xs, ys);
    for (uint64_t i = 0; i < n; ++i, out += C) bilinear_pixel_u8<NC>(k, to_24_8(xs[i]), to_24_8(ys[i]), out);
}

// Three channels with the explicit kernel: the row's 24.8 positions first,
// then runs of eight columns; a block the kernel declines, and the last
// columns, go pixel by pixel from the same positions.
[[gnu::always_inline]] inline void bilinear_row_rgb8_vector(const U8Warp& k, size_t src_len, uint64_t j,
                                                            uint64_t i0, uint64_t out_w, int64_t* fx, int64_t* fy,
                                                            int32_t* xs, int32_t* ys, uint8_t* out) {
    bilinear_positions(k, j, i0, out_w, fx, fy);
    for (uint64_t i = 0; i < out_w; ++i) {
        // After the clamp a 24.8 position lies below 2^31.
        xs[i] = static_cast<int32_t>(to_24_8(fx[i]));
        ys[i] = static_cast<int32_t>(to_24_8(fy[i]));
    }
    uint64_t i = 0;
    while (true) {
        i = out_w - warp_bilinear_rgb8_avx2(k.src, src_len, k.W, k.H, xs + i, ys + i, out_w - i, out + 3 * i);
        if (i + 8 > out_w) break;
        for (const uint64_t end = i + 8; i < end; ++i) bilinear_pixel_u8<3>(k, xs[i], ys[i], out + 3 * i);
    }
    for (; i < out_w; ++i) bilinear_pixel_u8<3>(k, xs[i], ys[i], out + 3 * i);
}

// One tile row: columns i0 .. i0 + n - 1 of output row j, starting at `out`.
template <size_t NC>
[[gnu::always_inline]] inline void warp_tile_row_u8(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len,
                                                    uint64_t j, uint64_t i0, uint64_t n, uint8_t* out) {
    int64_t xs[kTileCols];
    int64_t ys[kTileCols];
    if (vector_rgb) {
        alignas(32) int32_t xs24[kTileCols];
        alignas(32) int32_t ys24[kTileCols];
        bilinear_row_rgb8_vector(k, src_len, j, i0, n, xs, ys, xs24, ys24, out);
    } else if (nearest) {
        affine_nearest_row<uint8_t, NC>(k.src, k.H, k.W, NC != 0 ? NC : k.C, k.mode, k.fill_px, k.s, j, i0, n, xs, ys,
                                        out);
    } else {
        bilinear_row_u8<NC>(k, j, i0, n, xs, ys, out);
    }
}

// Asks for the source rows under output tile (rows j0..j1, columns i0..i1):
// a turned tile reads short runs of many rows, which the hardware
// prefetchers do not follow, so a source that is not in cache (a caller's
// array read in place) would otherwise be read at the memory's latency
// rather than its speed. A map that shrinks much reads only some of the lines
// under the tile; asking for all of them would cost more than it saves.
[[gnu::always_inline]] inline void prefetch_tile_source(const U8Warp& k, uint64_t j0, uint64_t j1, uint64_t i0,
                                                        uint64_t i1) {
    double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
    for (const uint64_t j : {j0, j1})
        for (const uint64_t i : {i0, i1}) {
            const double di = static_cast<double>(i), dj = static_cast<double>(j);
            const double sx = k.s.m.a * di + k.s.m.b * dj + k.s.kx;
            const double sy = k.s.m.d * di + k.s.m.e * dj + k.s.ky;
            x_lo = std::min(x_lo, sx);
            x_hi = std::max(x_hi, sx);
            y_lo = std::min(y_lo, sy);
            y_hi = std::max(y_hi, sy);
        }
    const double w = static_cast<double>(k.W), h = static_cast<double>(k.H);
    if (!(x_hi >= -1.0 && x_lo < w && y_hi >= -1.0 && y_lo < h)) return;  // also NaN
    const auto x0 = static_cast<uint64_t>(std::max(x_lo, 0.0));
    const auto x1 = static_cast<uint64_t>(std::min(x_hi + 1.0, w - 1.0));
    const auto y0 = static_cast<uint64_t>(std::max(y_lo, 0.0));
    const auto y1 = static_cast<uint64_t>(std::min(y_hi + 1.0, h - 1.0));
    const uint64_t lines = (y1 - y0 + 1) * (((x1 - x0 + 1) * k.C + 63) / 64 + 1);
    if (lines > (j1 - j0 + 1) * (i1 - i0 + 1) / 4) return;
    for (uint64_t y = y0; y <= y1; ++y) {
        const uint8_t* row = k.src + y * k.W * k.C;
        for (uint64_t b = x0 * k.C; b <= x1 * k.C + k.C - 1; b += 64) __builtin_prefetch(row + b);
        __builtin_prefetch(row + x1 * k.C + k.C - 1);
    }
}

template <size_t NC>
[[gnu::always_inline]] inline void warp_tiles_u8(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len,
                                                 uint64_t out_h, uint64_t out_w, uint8_t* out) {
    const size_t C = NC != 0 ? NC : k.C;
    for (uint64_t ty = 0; ty < out_h; ty += kTileRows) {
        const uint64_t j1 = std::min(ty + kTileRows, out_h);
        for (uint64_t i0 = 0; i0 < out_w; i0 += kTileCols) {
            const uint64_t n = std::min(kTileCols, out_w - i0);
            // The next tile's source, while this one is computed.
            if (i0 + kTileCols < out_w)
                prefetch_tile_source(k, ty, j1 - 1, i0 + kTileCols, std::min(i0 + 2 * kTileCols, out_w) - 1);
            else if (j1 < out_h)
                prefetch_tile_source(k, j1, std::min(j1 + kTileRows, out_h) - 1, 0, std::min(kTileCols, out_w) - 1);
            for (uint64_t j = ty; j < j1; ++j)
                warp_tile_row_u8<NC>(k, nearest, vector_rgb, src_len, j, i0, n, out + (j * out_w + i0) * C);
        }
    }
}

[[gnu::always_inline]] inline void warp_u8_body(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len,
                                                uint64_t out_h, uint64_t out_w, uint8_t* out) {
    switch (k.C) {
        case 1: warp_tiles_u8<1>(k, nearest, vector_rgb, src_len, out_h, out_w, out); break;
        case 3: warp_tiles_u8<3>(k, nearest, vector_rgb, src_len, out_h, out_w, out); break;
        case 4: warp_tiles_u8<4>(k, nearest, vector_rgb, src_len, out_h, out_w, out); break;
        default: warp_tiles_u8<0>(k, nearest, vector_rgb, src_len, out_h, out_w, out); break;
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
    const U8Warp k{src.span<uint8_t>().data(), H, W, static_cast<size_t>(C), mode, fill_px.data(),
                   make_affine_setup(inverse)};
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_height, out_width, C});
    const bool nearest = interpolation == Interpolation::Nearest;
    // Decided once per call.
    const bool vector_rgb = !nearest && C == 3 && H >= 2 && W >= 2 && simd_kernels_allowed();
    twin<warp_u8_body>(k, nearest, vector_rgb, static_cast<size_t>(src.size()), out_height, out_width,
                       out.span<uint8_t>().data());
    return out;
}

}  // namespace warp_detail

}  // namespace kavro
