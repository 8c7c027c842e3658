// The affine warp of uint16, int32 and float32 buffers, the choice of the
// uint8 instance, and the perspective warp of every element type (uint8
// bilinear has its own instance).
#include "ops/warp/warp_image.hpp"

#include <algorithm>
#include <vector>

#include "core/cpu.hpp"
#include "ops/warp/warp_affine_detail.hpp"
#include "ops/warp/warp_image_sse2.hpp"
#include "ops/warp/warp_perspective_detail.hpp"
#include "ops/warp/warp_sampling.hpp"

namespace kavro {

namespace {

using namespace warp_detail;

// The truncation of a biased clamped coordinate, which lies in
// [97152, 4097152] or is NaN (giving 0), so the plain conversion is exact.
inline int64_t biased_trunc(double v) { return v == v ? static_cast<int64_t>(v) : 0; }

// Bilinear sampling of one output row of the affine warp. Positions are
// evaluated per pixel from its own indices; a NaN position is kept (it takes
// the fill in the constant mode and blends to NaN otherwise); outside taps
// take the channel fill value itself, not the converted fill pixel. With
// kSse2 the explicit kernel takes the inside pixels it can.
template <class T, size_t NC, bool kSse2>
void affine_bilinear_row(const T* src, uint64_t H, uint64_t W, size_t C, BorderMode mode, const T* fill_px,
                         const float* fill_values, const AffineSetup& s, uint64_t j, uint64_t i0, uint64_t i1,
                         T* out) {
    if constexpr (NC != 0) C = NC;
    const double jd = static_cast<double>(j);
    const double bx = s.m.b * jd + s.kx;
    const double by = s.m.e * jd + s.ky;
    const int64_t w = static_cast<int64_t>(W);
    const int64_t h = static_cast<int64_t>(H);
    const bool constant = mode == BorderMode::Constant;
    [[maybe_unused]] const T* src_end = src + H * W * C;
    for (uint64_t i = i0; i < i1; ++i, out += C) {
        const double id = static_cast<double>(i);
        double sx = s.m.a * id + bx;
        double sy = s.m.d * id + by;
        if (sx < -kPositionLimit) sx = -kPositionLimit;
        if (sx > kPositionLimit) sx = kPositionLimit;
        if (sy < -kPositionLimit) sy = -kPositionLimit;
        if (sy > kPositionLimit) sy = kPositionLimit;
        // The biased sum is positive after the clamp, so truncation is a floor
        // (or the next integer when the addition rounds up to it).
        const int64_t x0 = biased_trunc(sx + kBias) - kBiasInt;
        const int64_t y0 = biased_trunc(sy + kBias) - kBiasInt;
        const float fx = static_cast<float>(sx - static_cast<double>(x0));
        const float fy = static_cast<float>(sy - static_cast<double>(y0));
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
            const T* p00 = src + (static_cast<size_t>(y0) * W + static_cast<size_t>(x0)) * C;
            const T* p10 = p00 + W * C;
#if KAVRO_X86
            if constexpr (kSse2) {
                if (bilinear_pixel_f32_sse2<NC>(p00, p10, src_end, fx, fy, out)) continue;
            }
#endif
            for (size_t c = 0; c < C; ++c) {
                out[c] = store_bilinear<T>(bilinear_blend(static_cast<float>(p00[c]), static_cast<float>(p00[C + c]),
                                                          static_cast<float>(p10[c]), static_cast<float>(p10[C + c]),
                                                          fx, fy));
            }
            continue;
        }
        if (constant && (x0 >= w || x0 < -1 || y0 >= h || y0 < -1)) {
            put_pixel<NC>(out, fill_px, C);
            continue;
        }
        blend_folded_pixel<T>(src, H, W, C, mode, BilinearSplit<T>{x0, y0, fx, fy}, fill_px, fill_values, out);
    }
}

template <class T, size_t NC>
void affine_rows(const T* in, uint64_t H, uint64_t W, size_t C, bool nearest, BorderMode mode, const T* fill_px,
                 const float* fill_values, const AffineSetup& s, uint64_t out_h, uint64_t out_w, T* out) {
    if constexpr (NC != 0) C = NC;
    constexpr bool kHasKernel = KAVRO_X86 && std::is_same_v<T, float> && (NC == 3 || NC == 4);
    const bool sse2 = kHasKernel && simd_kernels_allowed(KernelIsa::Sse2);
    int64_t scratch[kTileCols];
    int32_t xs[kTileCols];
    int32_t ys[kTileCols];
    for (uint64_t ty = 0; ty < out_h; ty += kTileRows) {
        const uint64_t j1 = std::min(ty + kTileRows, out_h);
        for (uint64_t i0 = 0; i0 < out_w; i0 += kTileCols) {
            const uint64_t i1 = std::min(i0 + kTileCols, out_w);
            for (uint64_t j = ty; j < j1; ++j) {
                T* row = out + (j * out_w + i0) * C;
                if (nearest) {
                    affine_nearest_row<T, NC>(in, H, W, C, mode, fill_px, s, j, i0, i1 - i0, nullptr, scratch, xs,
                                              ys, row);
                } else if (sse2) {
                    affine_bilinear_row<T, NC, kHasKernel>(in, H, W, C, mode, fill_px, fill_values, s, j, i0, i1, row);
                } else {
                    affine_bilinear_row<T, NC, false>(in, H, W, C, mode, fill_px, fill_values, s, j, i0, i1, row);
                }
            }
        }
    }
}

template <class T>
ImageBuffer warp_affine_typed(const ImageBuffer& src, const AffineMatrix& inverse, const PixelSize& out_size,
                              Interpolation interpolation, BorderMode mode, std::span<const double> fill) {
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    const uint64_t out_h = out_size.height, out_w = out_size.width;
    const std::vector<float> fill_values =
        per_channel_fill<float>(fill, C, [](double v) { return static_cast<float>(v); });
    require_standard_layout(src);
    const AffineSetup s = make_affine_setup(inverse);
    ImageBuffer out = ImageBuffer::allocate(dtype_of<T>, {out_h, out_w, C});
    std::vector<T> fill_px(C);
    for (uint64_t c = 0; c < C; ++c) fill_px[c] = affine_fill_value<T>(fill_values[c]);
    const bool nearest = interpolation == Interpolation::Nearest;
    const T* in = src.span<T>().data();
    T* o = out.span<T>().data();
    with_channel_count(C, [&](auto nc) {
        affine_rows<T, decltype(nc)::value>(in, H, W, C, nearest, mode, fill_px.data(), fill_values.data(), s, out_h,
                                            out_w, o);
    });
    return out;
}

}  // namespace

ImageBuffer warp_affine(const ImageBuffer& src, const AffineMatrix& inverse, const PixelSize& out,
                        Interpolation interpolation, BorderMode mode, std::span<const double> fill) {
    return dispatch_dtype(src.dtype(), [&](auto tag) -> ImageBuffer {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, uint8_t>) {
            return warp_affine_u8(src, inverse, out, interpolation, mode, fill);
        } else {
            return warp_affine_typed<T>(src, inverse, out, interpolation, mode, fill);
        }
    });
}

ImageBuffer warp_perspective(const ImageBuffer& src, const Homography& inverse, const PixelSize& out,
                             Interpolation interpolation, BorderMode mode, std::span<const double> fill) {
    return dispatch_dtype(src.dtype(), [&](auto tag) -> ImageBuffer {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (interpolation != Interpolation::Nearest)
                return warp_perspective_u8_bilinear(src, inverse, out, mode, fill);
        }
        return remap_by_coordinates<T>(src, out, interpolation, mode, fill, [&](uint64_t y, double* xs, double* ys) {
            perspective_row_positions(y, inverse, out.width, xs, ys);
        });
    });
}

}  // namespace kavro
