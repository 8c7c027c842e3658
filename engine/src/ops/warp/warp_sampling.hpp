#pragma once
// The shared sampling core of the coordinate-map warps (perspective, and the
// displacement remap): a row generator says where in the source each output
// pixel of a row lies, and remap_by_coordinates samples there by nearest or
// bilinear sampling with the border rule and the per-channel fill pixel.
//
// Positions are in source pixel-index space: (i, j) is the centre of source
// column i, row j. A generator that works from pixel centres subtracts 0.5
// itself. NaN marks a point with no source; it samples as (-2000000, -2000000).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/border.hpp"
#include "core/buffer.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "core/numeric.hpp"
#include "ops/channels.hpp"

namespace kavro {

namespace warp_detail {

// Positions beyond this many pixels are treated as lying at it, which keeps
// every index in range of the integer arithmetic.
inline constexpr double kPositionLimit = 2000000.0;

// The fill value of one channel in the element type, converted from the 64-bit
// fill value: bytes and 16-bit values by +0.5 and truncation, int32 by
// rounding half away from zero, float32 to the nearest float. Saturating.
template <class T>
T shared_fill_value(double v) {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
        return trunc_saturate<T>(v + 0.5);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return round_saturate<int32_t>(v);
    } else {
        return static_cast<float>(v);
    }
}

// Channel c takes fill[min(c, len - 1)]; an empty list gives zeros.
template <class T, class Convert>
std::vector<T> per_channel_fill(std::span<const double> fill, uint64_t channels, Convert convert) {
    std::vector<T> px(channels, T{});
    if (fill.empty()) return px;
    for (uint64_t c = 0; c < channels; ++c) px[c] = convert(fill[std::min<uint64_t>(c, fill.size() - 1)]);
    return px;
}

// How a bilinear result (a 32-bit float) is stored in each element type other
// than uint8, whose blend is integer.
template <class T>
inline T store_bilinear(float r) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return trunc_saturate<uint16_t>(r + 0.5f);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return round_saturate<int32_t>(r);
    } else {
        return r;
    }
}

// Each operation rounds on its own (the build never contracts to FMA).
inline float bilinear_blend(float p00, float p01, float p10, float p11, float fx, float fy) {
    const float top = p00 + (p01 - p00) * fx;
    const float bottom = p10 + (p11 - p10) * fx;
    return top + (bottom - top) * fy;
}

// The 8-bit blend with integer weights of 8 fraction bits per axis; the
// weights sum to 65536 and the result is rounded half up.
inline uint8_t bilinear_blend_u8(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx, uint32_t fy) {
    const uint32_t w00 = (256 - fx) * (256 - fy);
    const uint32_t w01 = fx * (256 - fy);
    const uint32_t w10 = (256 - fx) * fy;
    const uint32_t w11 = fx * fy;
    return static_cast<uint8_t>((p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11 + 32768) >> 16);
}



template <class T>
inline void copy_pixel(T* out, const T* in, size_t c) {
    for (size_t k = 0; k < c; ++k) out[k] = in[k];
}

// Branch-free floor and rounding for the clamped positions (finite, far below
// 2^52 in magnitude), where the exact general helpers would cost a
// mispredicted branch per pixel on the random fractions.
inline int64_t floor_to_i64(double v) {
    const int64_t t = static_cast<int64_t>(v);
    return t - static_cast<int64_t>(static_cast<double>(t) > v);
}

// Halves away from zero; v - trunc(v) is exact.
inline int64_t round_away_to_i64(double v) {
    const int64_t t = static_cast<int64_t>(v);
    const double f = v - static_cast<double>(t);
    return t + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5);
}

inline double clamp_position(double v) {
    if (v != v) return -kPositionLimit;
    return std::min(std::max(v, -kPositionLimit), kPositionLimit);
}

// Nearest sampling of one row from the generated positions.
template <class T, size_t NC>
void nearest_row(const T* src, uint64_t H, uint64_t W, uint64_t channels, BorderMode mode, const T* fill_px,
                 const double* xs, const double* ys, uint64_t out_w, T* out) {
    const size_t C = NC != 0 ? NC : static_cast<size_t>(channels);
    const int64_t w = static_cast<int64_t>(W);
    const int64_t h = static_cast<int64_t>(H);
    for (uint64_t x = 0; x < out_w; ++x, out += C) {
        // Halves round up: -0.5 gives 0 and 2.5 gives 3.
        const int64_t ix = floor_to_i64(clamp_position(xs[x]) + 0.5);
        const int64_t iy = floor_to_i64(clamp_position(ys[x]) + 0.5);
        if (ix >= 0 && ix < w && iy >= 0 && iy < h) {
            copy_pixel(out, src + (static_cast<size_t>(iy) * W + static_cast<size_t>(ix)) * C, C);
            continue;
        }
        const FoldedIndex fx = fold_index(ix, W, mode);
        const FoldedIndex fy = fold_index(iy, H, mode);
        copy_pixel(out, fx && fy ? src + (*fy * W + *fx) * C : fill_px, C);
    }
}

// The split of a bilinear position: base indices and fractions, 8-bit
// integer fractions for uint8 (the position quantised to 1/256 first) and
// 32-bit float fractions otherwise.
template <class T>
struct BilinearSplit {
    int64_t x0, y0;
    std::conditional_t<std::is_same_v<T, uint8_t>, uint32_t, float> fx, fy;
};

template <class T>
inline BilinearSplit<T> split_position(double sx, double sy) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        const int64_t X = round_away_to_i64(256.0 * sx);
        const int64_t Y = round_away_to_i64(256.0 * sy);
        return {X >> 8, Y >> 8, static_cast<uint32_t>(X & 255), static_cast<uint32_t>(Y & 255)};
    } else {
        const int64_t x0 = floor_to_i64(sx);
        const int64_t y0 = floor_to_i64(sy);
        return {x0, y0, static_cast<float>(sx - static_cast<double>(x0)),
                static_cast<float>(sy - static_cast<double>(y0))};
    }
}

// The blend of one pixel's C channels from its four tap pixels; a null tap
// takes the fill of each channel (`fill_px` for uint8, `fill_taps` for the
// float blend).
template <class T>
[[gnu::always_inline]] inline void blend_pixel(const T* p00, const T* p01, const T* p10, const T* p11,
                                               const BilinearSplit<T>& sp, const T* fill_px, const float* fill_taps,
                                               size_t C, T* out) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        const uint32_t fx = sp.fx, fy = sp.fy;
        const uint32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy), w10 = (256 - fx) * fy, w11 = fx * fy;
        for (size_t c = 0; c < C; ++c) {
            const uint32_t f = fill_px[c];
            const uint32_t sum = (p00 ? p00[c] : f) * w00 + (p01 ? p01[c] : f) * w01 + (p10 ? p10[c] : f) * w10 +
                                 (p11 ? p11[c] : f) * w11;
            out[c] = static_cast<uint8_t>((sum + 32768) >> 16);
        }
    } else {
        for (size_t c = 0; c < C; ++c) {
            const float f = fill_taps[c];
            out[c] = store_bilinear<T>(bilinear_blend(
                p00 ? static_cast<float>(p00[c]) : f, p01 ? static_cast<float>(p01[c]) : f,
                p10 ? static_cast<float>(p10[c]) : f, p11 ? static_cast<float>(p11[c]) : f, sp.fx, sp.fy));
        }
    }
}

// The folded-border sampler of every bilinear warp: one pixel whose taps are
// not all inside the source, each of the four indices folded on its own by
// the border mode (x0 + 1 from its unfolded value, not from the folded x0), a
// tap with no source taking the fill (blend_pixel). The row loops first give
// the constant mode's pixels whose taps all lie outside the fill pixel
// themselves, with their hoisted mode test: inside this helper that test cost
// the loops a few percent.
template <class T>
[[gnu::always_inline]] inline void blend_folded_pixel(const T* src, uint64_t H, uint64_t W, size_t C, BorderMode mode,
                                                      const BilinearSplit<T>& sp, const T* fill_px,
                                                      const float* fill_taps, T* out) {
    const int64_t x0 = sp.x0, y0 = sp.y0;
    const FoldedIndex cx0 = fold_index(x0, W, mode);
    const FoldedIndex cx1 = fold_index(x0 + 1, W, mode);
    const FoldedIndex ry0 = fold_index(y0, H, mode);
    const FoldedIndex ry1 = fold_index(y0 + 1, H, mode);
    const T* p00 = cx0 && ry0 ? src + (*ry0 * W + *cx0) * C : nullptr;
    const T* p01 = cx1 && ry0 ? src + (*ry0 * W + *cx1) * C : nullptr;
    const T* p10 = cx0 && ry1 ? src + (*ry1 * W + *cx0) * C : nullptr;
    const T* p11 = cx1 && ry1 ? src + (*ry1 * W + *cx1) * C : nullptr;
    blend_pixel<T>(p00, p01, p10, p11, sp, fill_px, fill_taps, C, out);
}

// Bilinear sampling of one row from the generated positions.
template <class T, size_t NC>
void bilinear_row(const T* src, uint64_t H, uint64_t W, uint64_t channels, BorderMode mode, const T* fill_px,
                  const float* fill_taps, const double* xs, const double* ys, uint64_t out_w, T* out) {
    const size_t C = NC != 0 ? NC : static_cast<size_t>(channels);
    const int64_t w = static_cast<int64_t>(W);
    const int64_t h = static_cast<int64_t>(H);
    const bool constant = mode == BorderMode::Constant;
    for (uint64_t x = 0; x < out_w; ++x, out += C) {
        const BilinearSplit<T> sp = split_position<T>(clamp_position(xs[x]), clamp_position(ys[x]));
        const int64_t x0 = sp.x0, y0 = sp.y0;
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
            // All four taps inside: no folding (the general path gives the same).
            const T* p00 = src + (static_cast<size_t>(y0) * W + static_cast<size_t>(x0)) * C;
            const T* p10 = p00 + W * C;
            if constexpr (std::is_same_v<T, uint8_t>) {
                const uint32_t fx = sp.fx, fy = sp.fy;
                const uint32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy), w10 = (256 - fx) * fy,
                               w11 = fx * fy;
                for (size_t c = 0; c < C; ++c) {
                    const uint32_t sum = p00[c] * w00 + p00[C + c] * w01 + p10[c] * w10 + p10[C + c] * w11;
                    out[c] = static_cast<uint8_t>((sum + 32768) >> 16);
                }
            } else {
                for (size_t c = 0; c < C; ++c) {
                    out[c] = store_bilinear<T>(bilinear_blend(static_cast<float>(p00[c]),
                                                              static_cast<float>(p00[C + c]),
                                                              static_cast<float>(p10[c]),
                                                              static_cast<float>(p10[C + c]), sp.fx, sp.fy));
                }
            }
            continue;
        }
        if (constant && (x0 >= w || x0 < -1 || y0 >= h || y0 < -1)) {
            copy_pixel(out, fill_px, C);
            continue;
        }
        blend_folded_pixel<T>(src, H, W, C, mode, sp, fill_px, fill_taps, out);
    }
}

}  // namespace warp_detail

// Samples an output of size `out` from `src` (element type T, standard layout,
// H, W, C >= 1). `generator(y, xs, ys)` writes the source positions of the
// out.width pixels of output row y. Interpolation nearest samples the nearest
// pixel; every other value samples bilinearly (there is no cubic, area or
// Lanczos warp). Outside taps fold by the border mode, or take the fill pixel
// in the constant mode.
template <class T, class Generator>
ImageBuffer remap_by_coordinates(const ImageBuffer& src, const PixelSize& out_size, Interpolation interpolation,
                                 BorderMode mode, std::span<const double> fill, Generator&& generator) {
    using namespace warp_detail;
    require_standard_layout(src);
    const uint64_t out_h = out_size.height, out_w = out_size.width;
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    const std::vector<T> fill_px = per_channel_fill<T>(fill, C, [](double v) { return shared_fill_value<T>(v); });
    // The taps of the float blend take the converted fill, widened.
    std::vector<float> fill_taps(C);
    for (uint64_t c = 0; c < C; ++c) fill_taps[c] = static_cast<float>(fill_px[c]);

    ImageBuffer out = ImageBuffer::allocate(dtype_of<T>, {out_h, out_w, C});
    std::vector<double> xs(out_w);
    std::vector<double> ys(out_w);
    const T* in = src.span<T>().data();
    T* o = out.span<T>().data();
    const bool nearest = interpolation == Interpolation::Nearest;
    with_channel_count(C, [&](auto nc) {
        constexpr size_t NC = decltype(nc)::value;
        for (uint64_t y = 0; y < out_h; ++y) {
            generator(y, xs.data(), ys.data());
            T* row = o + y * out_w * C;
            if (nearest) {
                nearest_row<T, NC>(in, H, W, C, mode, fill_px.data(), xs.data(), ys.data(), out_w, row);
            } else {
                bilinear_row<T, NC>(in, H, W, C, mode, fill_px.data(), fill_taps.data(), xs.data(), ys.data(), out_w,
                                    row);
            }
        }
    });
    return out;
}

}  // namespace kavro
