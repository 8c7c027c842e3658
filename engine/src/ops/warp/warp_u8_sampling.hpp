#pragma once
// The bilinear sampling of the uint8 warps (affine and perspective) from
// source positions in 24.8 fixed point with a bias: a position v holds
// (coordinate + 2^21) · 256, so the base index is x0 = (v >> 8) - 2^21 and
// the weight fraction fx = v & 255. Every coordinate clamped to
// [-2000000, 2000000] gives such a value in [0, 2^31).
//
// The blend is the exact four-weight integer sum rounded once, the same in
// every path: the explicit kernel for three channels, its fallback pixel by
// pixel, and either build of the portable code.
#include <cstddef>
#include <cstdint>

#include "core/border.hpp"
#include "core/modes.hpp"
#include "ops/warp/warp_affine_detail.hpp"
#include "ops/warp/warp_affine_u8_avx2.hpp"
#include "ops/warp/warp_sampling.hpp"

namespace kavro {

namespace warp_detail {

// 2^21 · 256: the bias of a 24.8 position.
inline constexpr int32_t kBias24_8 = static_cast<int32_t>(kBiasInt << 8);

// What the blend reads: the source, its size and channel count, the border
// mode and the fill pixel (one byte per channel) of that warp.
struct U8Source {
    const uint8_t* src;
    size_t len;  // bytes of the source
    uint64_t H, W;
    size_t C;
    BorderMode mode;
    const uint8_t* fill_px;
};

// One bilinear output pixel from its 24.8 position.
template <size_t NC>
[[gnu::always_inline]] inline void bilinear_pixel_u8(const U8Source& k, int64_t vx, int64_t vy, uint8_t* out) {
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
        const uint32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy), w10 = (256 - fx) * fy, w11 = fx * fy;
        for (size_t c = 0; c < C; ++c) {
            const uint32_t sum = p00[c] * w00 + p00[C + c] * w01 + p10[c] * w10 + p10[C + c] * w11;
            out[c] = static_cast<uint8_t>((sum + 32768) >> 16);
        }
        return;
    }
    if (k.mode == BorderMode::Constant && (x0 < -1 || x0 >= w || y0 < -1 || y0 >= h)) {
        put_pixel<NC>(out, k.fill_px, C);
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

// Whether three-channel runs may go through the explicit kernel: decided once
// per call.
inline bool rgb8_kernel_applies(const U8Source& k, bool explicit_kernels) {
    return explicit_kernels && k.C == 3 && k.H >= 2 && k.W >= 2;
}

// The n output pixels from `out` on, from their 24.8 positions. With
// `vector_rgb` (see rgb8_kernel_applies) runs of eight go through the explicit
// kernel; a block it declines, and the last pixels, go pixel by pixel.
template <size_t NC>
[[gnu::always_inline]] inline void bilinear_run_u8(const U8Source& k, bool vector_rgb, const int32_t* xs,
                                                   const int32_t* ys, uint64_t n, uint8_t* out) {
    const size_t C = NC != 0 ? NC : k.C;
    uint64_t i = 0;
    if constexpr (NC == 3) {
        if (vector_rgb) {
            const uint8_t* fill = k.mode == BorderMode::Constant ? k.fill_px : nullptr;
            while (true) {
                i = n - warp_bilinear_rgb8_avx2(k.src, k.len, k.W, k.H, xs + i, ys + i, n - i, fill, out + 3 * i);
                if (i + 8 > n) break;
                for (const uint64_t end = i + 8; i < end; ++i) bilinear_pixel_u8<3>(k, xs[i], ys[i], out + 3 * i);
            }
        }
    }
    for (; i < n; ++i) bilinear_pixel_u8<NC>(k, xs[i], ys[i], out + C * i);
}

}  // namespace warp_detail

}  // namespace kavro
