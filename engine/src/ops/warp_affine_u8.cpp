// The affine warp of uint8 buffers: positions in 32.32 fixed point, bilinear
// weights of 8 fraction bits per axis, and one exact integer blend rounded
// once, so the bytes do not depend on the processor, the build or the path.
//
// The whole warp exists twice, the portable build and an AVX2 build of the
// same body, picked by the CPU features. On top of either, three-channel
// bilinear rows go eight pixels at a time through gather_bilinear_rgb8 when
// the explicit vector kernels are allowed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu.hpp"
#include "ops/warp_affine_detail.hpp"
#include "ops/warp_sampling.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KAVRO_HAVE_AVX2_KERNELS 1
#endif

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
// then eight columns at a time; what the kernel declines, and the last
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
    for (; i + 8 <= out_w; i += 8) {
        if (gather_bilinear_rgb8(k.src, src_len, k.W, k.H, xs + i, ys + i, out + 3 * i)) continue;
        for (uint64_t q = i; q < i + 8; ++q) bilinear_pixel_u8<3>(k, xs[q], ys[q], out + 3 * q);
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

template <size_t NC>
[[gnu::always_inline]] inline void warp_tiles_u8(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len,
                                                 uint64_t out_h, uint64_t out_w, uint8_t* out) {
    const size_t C = NC != 0 ? NC : k.C;
    for (uint64_t ty = 0; ty < out_h; ty += kTileRows) {
        const uint64_t j1 = std::min(ty + kTileRows, out_h);
        for (uint64_t i0 = 0; i0 < out_w; i0 += kTileCols) {
            const uint64_t n = std::min(kTileCols, out_w - i0);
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

void warp_u8_portable(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len, uint64_t out_h,
                      uint64_t out_w, uint8_t* out) {
    warp_u8_body(k, nearest, vector_rgb, src_len, out_h, out_w, out);
}

#if defined(KAVRO_HAVE_AVX2_KERNELS)
[[gnu::target("avx2")]] void warp_u8_avx2(const U8Warp& k, bool nearest, bool vector_rgb, size_t src_len,
                                          uint64_t out_h, uint64_t out_w, uint8_t* out) {
    warp_u8_body(k, nearest, vector_rgb, src_len, out_h, out_w, out);
}
#endif

}  // namespace

#if defined(KAVRO_HAVE_AVX2_KERNELS)
namespace {
// One byte of every 32-bit lane, at bit offset `shift`.
[[gnu::target("avx2")]] inline __m256i channel_of(__m256i g, __m128i shift) {
    return _mm256_and_si256(_mm256_srl_epi32(g, shift), _mm256_set1_epi32(255));
}
}  // namespace

[[gnu::target("avx2")]] bool gather_bilinear_rgb8(const uint8_t* src, size_t len, uint64_t width, uint64_t height,
                                                  const int32_t* xs, const int32_t* ys, uint8_t* out) {
    const uint64_t row_bytes = 3 * width;
    // Whole-image offsets must fit the 32-bit lanes; the engine's element
    // limit keeps them there.
    if (len < row_bytes + 7 || row_bytes * height > static_cast<uint64_t>(INT32_MAX)) return false;
    // Every 4-byte load must end inside the source: the last one starts at
    // offset + 3W + 3.
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(len - (row_bytes + 7)), INT32_MAX);

    const __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
    const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(kBiasInt));
    const __m256i x0 = _mm256_sub_epi32(_mm256_srai_epi32(vx, 8), bias);
    const __m256i y0 = _mm256_sub_epi32(_mm256_srai_epi32(vy, 8), bias);
    const __m256i zero = _mm256_setzero_si256();
    // All four taps inside: 0 <= x0 <= W - 2 and 0 <= y0 <= H - 2.
    const __m256i x_last = _mm256_set1_epi32(static_cast<int32_t>(width) - 2);
    const __m256i y_last = _mm256_set1_epi32(static_cast<int32_t>(height) - 2);
    const __m256i outside =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, x0), _mm256_cmpgt_epi32(x0, x_last)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(zero, y0), _mm256_cmpgt_epi32(y0, y_last)));
    if (!_mm256_testz_si256(outside, outside)) return false;
    // Inside the image, 3 (y0 W + x0) stays below 3 H W, so it fits.
    const __m256i off = _mm256_mullo_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(static_cast<int32_t>(width))), x0),
        _mm256_set1_epi32(3));
    const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(limit)), off);
    if (_mm256_movemask_epi8(below) != -1) return false;

    const __m256i byte_mask = _mm256_set1_epi32(255);
    const __m256i fx = _mm256_and_si256(vx, byte_mask);
    const __m256i fy = _mm256_and_si256(vy, byte_mask);
    const __m256i full = _mm256_set1_epi32(256);
    // Horizontal weights as 16-bit pairs (256 - fx, fx), for one multiply-add
    // per row of taps: p00 (256 - fx) + p01 fx.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
    const __m256i wy0 = _mm256_sub_epi32(full, fy);

    const __m256i next = _mm256_set1_epi32(3);
    const __m256i down = _mm256_set1_epi32(static_cast<int32_t>(row_bytes));
    const int* base = reinterpret_cast<const int*>(src);
    const __m256i g00 = _mm256_i32gather_epi32(base, off, 1);
    const __m256i g01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(off, next), 1);
    const __m256i off_down = _mm256_add_epi32(off, down);
    const __m256i g10 = _mm256_i32gather_epi32(base, off_down, 1);
    const __m256i g11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(off_down, next), 1);

    const __m256i round = _mm256_set1_epi32(32768);
    __m256i packed = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        const __m128i shift = _mm_cvtsi32_si128(8 * c);
        const __m256i top_pair = _mm256_or_si256(channel_of(g00, shift), _mm256_slli_epi32(channel_of(g01, shift), 16));
        const __m256i bottom_pair =
            _mm256_or_si256(channel_of(g10, shift), _mm256_slli_epi32(channel_of(g11, shift), 16));
        const __m256i top = _mm256_madd_epi16(top_pair, wx);
        const __m256i bottom = _mm256_madd_epi16(bottom_pair, wx);
        // top (256 - fy) + bottom fy is the four-weight sum exactly.
        __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(top, wy0), _mm256_mullo_epi32(bottom, fy));
        sum = _mm256_srli_epi32(_mm256_add_epi32(sum, round), 16);
        packed = _mm256_or_si256(packed, _mm256_sll_epi32(sum, shift));
    }
    // Each lane holds one pixel in its low three bytes; drop the fourth.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_shuffle_epi8(packed, squeeze));
    std::memcpy(out, bytes, 12);
    std::memcpy(out + 12, bytes + 16, 12);
    return true;
}
#else
bool gather_bilinear_rgb8(const uint8_t*, size_t, uint64_t, uint64_t, const int32_t*, const int32_t*, uint8_t*) {
    return false;
}
#endif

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
    uint8_t* o = out.span<uint8_t>().data();
    const size_t src_len = static_cast<size_t>(src.size());
#if defined(KAVRO_HAVE_AVX2_KERNELS)
    if (use_avx2_twins()) {
        warp_u8_avx2(k, nearest, vector_rgb, src_len, out_height, out_width, o);
        return out;
    }
#endif
    warp_u8_portable(k, nearest, vector_rgb, src_len, out_height, out_width, o);
    return out;
}

}  // namespace warp_detail

}  // namespace kavro
