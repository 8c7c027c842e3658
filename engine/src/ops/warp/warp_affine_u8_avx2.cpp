#include "ops/warp/warp_affine_u8_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "ops/warp/warp_affine_detail.hpp"

namespace kavro {

namespace {

using warp_detail::kBiasInt;

// One byte of every 32-bit lane, at bit offset `shift`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i channel_of(__m256i g, __m128i shift) {
    return _mm256_and_si256(_mm256_srl_epi32(g, shift), _mm256_set1_epi32(255));
}

// Stores 24 bytes: the first 12 bytes of each 128-bit half.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_halves(__m256i v, uint8_t* out) {
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), hi);
    const int32_t last = _mm_extract_epi32(hi, 2);
    std::memcpy(out + 20, &last, 4);
}

// Stores 8 pixels held in the low three bytes of each 32-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_pixel_lanes(__m256i v, uint8_t* out) {
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    store_halves(_mm256_shuffle_epi8(v, squeeze), out);
}

// top (256 - fy) + bottom fy, rounded and shifted: written as
// 256 top + fy (bottom - top), one product (every value fits 32 bits).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i vertical_blend(__m256i top, __m256i bottom, __m256i fy) {
    const __m256i sum =
        _mm256_add_epi32(_mm256_slli_epi32(top, 8), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
}

// The blend of the two pixels in each 128-bit half of `top` and `bottom`,
// each an 8-byte load per row of taps (p0 rgb, p1 rgb, two more bytes);
// `w` holds each pixel's horizontal weight pair (256 - fx, fx) twice, `fy`
// its vertical fraction twice. Result: r g r g b 0 b 0 per half, as 16-bit
// values (all below 256).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pair_words(__m256i top, __m256i bottom, __m256i w,
                                                                     __m256i fy) {
    // (r0, r1, g0, g1) and (b0, b1, 0, 0) of each load as 16-bit pairs.
    const __m256i red_green = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 8, -1, 11, -1, 9, -1, 12, -1,  //
                                               0, -1, 3, -1, 1, -1, 4, -1, 8, -1, 11, -1, 9, -1, 12, -1);
    const __m256i blue = _mm256_setr_epi8(2, -1, 5, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1, -1, -1, -1,  //
                                          2, -1, 5, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1, -1, -1, -1);
    const __m256i rg = vertical_blend(_mm256_madd_epi16(_mm256_shuffle_epi8(top, red_green), w),
                                      _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, red_green), w), fy);
    const __m256i b = vertical_blend(_mm256_madd_epi16(_mm256_shuffle_epi8(top, blue), w),
                                     _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, blue), w), fy);
    return _mm256_packus_epi32(rg, b);
}

// The blend of 8 pixels from their four taps (one pixel in the low three
// bytes of each 32-bit lane) and their 24.8 positions, stored as 24 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void blend_store(__m256i g00, __m256i g01, __m256i g10,
                                                                   __m256i g11, __m256i vx, __m256i vy,
                                                                   uint8_t* out) {
    const __m256i byte_mask = _mm256_set1_epi32(255);
    const __m256i fx = _mm256_and_si256(vx, byte_mask);
    const __m256i fy = _mm256_and_si256(vy, byte_mask);
    const __m256i full = _mm256_set1_epi32(256);
    // Horizontal weights as 16-bit pairs (256 - fx, fx), for one multiply-add
    // per row of taps: p00 (256 - fx) + p01 fx.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
    __m256i packed = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        const __m128i shift = _mm_cvtsi32_si128(8 * c);
        const __m256i top_pair = _mm256_or_si256(channel_of(g00, shift), _mm256_slli_epi32(channel_of(g01, shift), 16));
        const __m256i bottom_pair =
            _mm256_or_si256(channel_of(g10, shift), _mm256_slli_epi32(channel_of(g11, shift), 16));
        const __m256i top = _mm256_madd_epi16(top_pair, wx);
        const __m256i bottom = _mm256_madd_epi16(bottom_pair, wx);
        // top (256 - fy) + bottom fy is the four-weight sum exactly.
        packed = _mm256_or_si256(packed, _mm256_sll_epi32(vertical_blend(top, bottom, fy), shift));
    }
    store_pixel_lanes(packed, out);
}

// 0 <= v < n in every lane where the result is all ones.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i within(__m256i v, __m256i n) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v), _mm256_cmpgt_epi32(n, v));
}

// What one call keeps for all its blocks.
struct Rgb8Source {
    const int* base;
    int32_t width, height, row_bytes;
    // An inside block's top-left offset must lie below this: its last load
    // reads 8 bytes from offset + 3W.
    int32_t inside_limit;
    // On the constant border, each tap is a 4-byte load: its offset must lie
    // at or below this.
    int32_t tap_limit;
    const uint8_t* fill;  // null outside the constant mode
    __m256i fill_lanes;   // the fill pixel in the low three bytes of each lane
};

// A block of 8 pixels inside the constant border where some tap of some lane
// lies outside: outside taps read the fill pixel. False (nothing written)
// when a lane's tap is the source's last pixel.
[[gnu::target("avx2"), gnu::always_inline]] inline bool constant_border_block(const Rgb8Source& s, __m256i x0,
                                                                             __m256i y0, __m256i vx, __m256i vy,
                                                                             uint8_t* out) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i w = _mm256_set1_epi32(s.width);
    const __m256i h = _mm256_set1_epi32(s.height);
    const __m256i col0 = within(x0, w), col1 = within(_mm256_add_epi32(x0, one), w);
    const __m256i row0 = within(y0, h), row1 = within(_mm256_add_epi32(y0, one), h);
    const __m256i m00 = _mm256_and_si256(col0, row0), m01 = _mm256_and_si256(col1, row0);
    const __m256i m10 = _mm256_and_si256(col0, row1), m11 = _mm256_and_si256(col1, row1);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(m00, m01), _mm256_or_si256(m10, m11));
    if (_mm256_testz_si256(any, any)) {
        // Every lane's 2 x 2 block lies outside: the fill pixel eight times.
        store_pixel_lanes(s.fill_lanes, out);
        return true;
    }
    // Offsets wrap in the lanes far outside; those lanes load nothing. A tap
    // inside has its exact offset, below 3 H W.
    const __m256i next = _mm256_set1_epi32(3);
    const __m256i o00 = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, w), x0), next);
    const __m256i o01 = _mm256_add_epi32(o00, next);
    const __m256i o10 = _mm256_add_epi32(o00, _mm256_set1_epi32(s.row_bytes));
    const __m256i o11 = _mm256_add_epi32(o10, next);
    const __m256i limit = _mm256_set1_epi32(s.tap_limit);
    const __m256i past = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(m00, _mm256_cmpgt_epi32(o00, limit)),
                        _mm256_and_si256(m01, _mm256_cmpgt_epi32(o01, limit))),
        _mm256_or_si256(_mm256_and_si256(m10, _mm256_cmpgt_epi32(o10, limit)),
                        _mm256_and_si256(m11, _mm256_cmpgt_epi32(o11, limit))));
    if (!_mm256_testz_si256(past, past)) return false;
    const __m256i g00 = _mm256_mask_i32gather_epi32(s.fill_lanes, s.base, o00, m00, 1);
    const __m256i g01 = _mm256_mask_i32gather_epi32(s.fill_lanes, s.base, o01, m01, 1);
    const __m256i g10 = _mm256_mask_i32gather_epi32(s.fill_lanes, s.base, o10, m10, 1);
    const __m256i g11 = _mm256_mask_i32gather_epi32(s.fill_lanes, s.base, o11, m11, 1);
    blend_store(g00, g01, g10, g11, vx, vy, out);
    return true;
}

// One block of 8 pixels, or false (nothing written) when the block is
// declined.
[[gnu::target("avx2"), gnu::always_inline]] inline bool bilinear_block(const Rgb8Source& s, const int32_t* xs,
                                                                      const int32_t* ys, uint8_t* out) {
    const __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
    const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(kBiasInt));
    const __m256i x0 = _mm256_sub_epi32(_mm256_srai_epi32(vx, 8), bias);
    const __m256i y0 = _mm256_sub_epi32(_mm256_srai_epi32(vy, 8), bias);
    const __m256i zero = _mm256_setzero_si256();
    // All four taps inside: 0 <= x0 <= W - 2 and 0 <= y0 <= H - 2.
    const __m256i x_last = _mm256_set1_epi32(s.width - 2);
    const __m256i y_last = _mm256_set1_epi32(s.height - 2);
    const __m256i outside =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, x0), _mm256_cmpgt_epi32(x0, x_last)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(zero, y0), _mm256_cmpgt_epi32(y0, y_last)));
    if (!_mm256_testz_si256(outside, outside)) {
        return s.fill != nullptr && constant_border_block(s, x0, y0, vx, vy, out);
    }
    // Inside the image, 3 (y0 W + x0) stays below 3 H W, so it fits.
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(s.width)), x0);
    const __m256i off = _mm256_add_epi32(index, _mm256_add_epi32(index, index));
    const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(s.inside_limit), off);
    if (_mm256_movemask_epi8(below) != -1) return false;

    // One 8-byte load per row of taps reads both pixels: p0 rgb, p1 rgb and
    // two more bytes. Pixels 0 1 4 5 go in one set of loads and 2 3 6 7 in
    // the other, the order the packing below undoes.
    const __m256i offp = _mm256_permutevar8x32_epi32(off, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m128i down = _mm_set1_epi32(s.row_bytes);
    const __m128i ia = _mm256_castsi256_si128(offp), ib = _mm256_extracti128_si256(offp, 1);
    const auto* base = reinterpret_cast<const long long*>(s.base);
    const __m256i ta = _mm256_i32gather_epi64(base, ia, 1), tb = _mm256_i32gather_epi64(base, ib, 1);
    const __m256i ba = _mm256_i32gather_epi64(base, _mm_add_epi32(ia, down), 1);
    const __m256i bb = _mm256_i32gather_epi64(base, _mm_add_epi32(ib, down), 1);

    const __m256i byte_mask = _mm256_set1_epi32(255);
    const __m256i fx = _mm256_and_si256(vx, byte_mask);
    const __m256i fy = _mm256_and_si256(vy, byte_mask);
    // Horizontal weights as 16-bit pairs (256 - fx, fx), per pixel.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), fx), _mm256_slli_epi32(fx, 16));
    const __m256i words_a = pair_words(ta, ba, _mm256_unpacklo_epi32(wx, wx), _mm256_unpacklo_epi32(fy, fy));
    const __m256i words_b = pair_words(tb, bb, _mm256_unpackhi_epi32(wx, wx), _mm256_unpackhi_epi32(fy, fy));
    // Halves: pixels 0 1 2 3 and 4 5 6 7 as r g r g b 0 b 0 (twice).
    const __m256i bytes = _mm256_packus_epi16(words_a, words_b);
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 2, 3, 6, 8, 9, 12, 10, 11, 14, -1, -1, -1, -1,  //
                                           0, 1, 4, 2, 3, 6, 8, 9, 12, 10, 11, 14, -1, -1, -1, -1);
    store_halves(_mm256_shuffle_epi8(bytes, order), out);
    return true;
}

}  // namespace

[[gnu::target("avx2")]] size_t warp_bilinear_rgb8_avx2(const uint8_t* src, size_t len, uint64_t width, uint64_t height,
                                                       const int32_t* xs, const int32_t* ys, size_t n,
                                                       const uint8_t* fill, uint8_t* out) {
    const uint64_t row_bytes = 3 * width;
    // Whole-image offsets must fit the 32-bit lanes; the engine's element
    // limit keeps them there.
    if (len < row_bytes + 7 || row_bytes * height > static_cast<uint64_t>(INT32_MAX)) return n;
    Rgb8Source s;
    s.base = reinterpret_cast<const int*>(src);
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    s.row_bytes = static_cast<int32_t>(row_bytes);
    s.inside_limit = static_cast<int32_t>(std::min<uint64_t>(len - (row_bytes + 7), INT32_MAX));
    s.tap_limit = static_cast<int32_t>(std::min<uint64_t>(len - 4, INT32_MAX));
    s.fill = fill;
    s.fill_lanes = _mm256_setzero_si256();
    if (fill != nullptr) {
        s.fill_lanes = _mm256_set1_epi32(static_cast<int32_t>(fill[0] | (fill[1] << 8) | (fill[2] << 16)));
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (!bilinear_block(s, xs + i, ys + i, out + 3 * i)) break;
    return n - i;
}

[[gnu::target("avx2")]] size_t warp_positions_avx2(int64_t first, int64_t step, unsigned shift, size_t n,
                                                   int32_t* out) {
    // Lanes in the order 0 1 4 5 | 2 3 6 7, so that one shuffle of the low
    // halves of two vectors gives 0 1 2 3 | 4 5 6 7. Wrapping arithmetic: a
    // lane past the run may overflow, and is never stored.
    const uint64_t s = static_cast<uint64_t>(step);
    const uint64_t x = static_cast<uint64_t>(first);
    __m256i lo = _mm256_setr_epi64x(static_cast<int64_t>(x), static_cast<int64_t>(x + s),
                                    static_cast<int64_t>(x + 4 * s), static_cast<int64_t>(x + 5 * s));
    __m256i hi = _mm256_add_epi64(lo, _mm256_set1_epi64x(static_cast<int64_t>(2 * s)));
    const __m256i eight = _mm256_set1_epi64x(static_cast<int64_t>(8 * s));
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 a = _mm256_castsi256_ps(_mm256_srl_epi64(lo, count));
        const __m256 b = _mm256_castsi256_ps(_mm256_srl_epi64(hi, count));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        lo = _mm256_add_epi64(lo, eight);
        hi = _mm256_add_epi64(hi, eight);
    }
    return n - i;
}

}  // namespace kavro

#endif
