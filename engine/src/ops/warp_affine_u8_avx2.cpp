#include "ops/warp_affine_u8_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "ops/warp_affine_detail.hpp"

namespace kavro {

namespace {

using warp_detail::kBiasInt;

// One byte of every 32-bit lane, at bit offset `shift`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i channel_of(__m256i g, __m128i shift) {
    return _mm256_and_si256(_mm256_srl_epi32(g, shift), _mm256_set1_epi32(255));
}

// One block of 8 pixels, or false (nothing written) when the block is
// declined.
[[gnu::target("avx2"), gnu::always_inline]] inline bool bilinear_block(const uint8_t* src, size_t len, uint64_t width,
                                                                      uint64_t height, const int32_t* xs,
                                                                      const int32_t* ys, uint8_t* out) {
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

}  // namespace

[[gnu::target("avx2")]] size_t warp_bilinear_rgb8_avx2(const uint8_t* src, size_t len, uint64_t width, uint64_t height,
                                                       const int32_t* xs, const int32_t* ys, size_t n, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (!bilinear_block(src, len, width, height, xs + i, ys + i, out + 3 * i)) break;
    return n - i;
}

}  // namespace kavro

#endif
