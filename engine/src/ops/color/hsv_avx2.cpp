/*
 * Converts runs of 8-bit RGB pixels to 8-bit HSV, applies the hue table and the saturation and
 * value shifts, and converts back, eight pixels per step in 32-bit lanes. Each step follows
 * to_shifted_hsv and to_rgb of the portable code: the hue and saturation divisors are the same
 * rounded float quotients, sector_masks and pick_by_sector choose each lane's red, green and blue,
 * and truncated_byte stores them as the truncating block region does.
 */
#include "ops/color/hsv_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <algorithm>

#include "ops/color/rgb8_avx2.hpp"

namespace kavro {

namespace {

// Lane masks of sectors 0 to 4 (sector 5 is what remains).
struct Sectors {
    __m256 m0, m1, m2, m3, m4;
};

// All-ones 32-bit lanes where a equals k, reinterpreted as floats so that blendv_ps can select by
// them.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lanes_equal(__m256i a, int k) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, _mm256_set1_epi32(k)));
}

// The sector index is already reduced mod 6, so a lane matching none of 0 to 4 is in sector 5.
[[gnu::target("avx2"), gnu::always_inline]] inline Sectors sector_masks(__m256i i) {
    return {lanes_equal(i, 0), lanes_equal(i, 1), lanes_equal(i, 2), lanes_equal(i, 3), lanes_equal(i, 4)};
}

// Per lane, the value listed for its sector.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 pick_by_sector(const Sectors& s, __m256 v0, __m256 v1,
                                                                         __m256 v2, __m256 v3, __m256 v4,
                                                                         __m256 v5) {
    // Starts from sector 5's value; each lane has one sector index, so at most one mask is set per
    // lane and the blend order does not change the result.
    __m256 x = _mm256_blendv_ps(v5, v4, s.m4);
    x = _mm256_blendv_ps(x, v3, s.m3);
    x = _mm256_blendv_ps(x, v2, s.m2);
    x = _mm256_blendv_ps(x, v1, s.m1);
    return _mm256_blendv_ps(x, v0, s.m0);
}

// x * 255 truncated toward zero and capped at 255; a slightly negative
// product truncates to 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i truncated_byte(__m256 x, __m256 k255) {
    return rgb8_avx2::clamp_0_255(_mm256_cvttps_epi32(_mm256_mul_ps(x, k255)));
}

}  // namespace

[[gnu::target("avx2,fma")]] size_t shift_hsv_rgb8_avx2(uint8_t* bytes, size_t length, const HsvShift& sh,
                                                       const int32_t* wide_lut) {
    // Each step is 24 bytes, that is 8 pixels; the remaining bytes are returned for the portable
    // code.
    const size_t steps = length / 24;
    const size_t left = length - steps * 24;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one_i = _mm256_set1_epi32(1);
    const __m256i round = _mm256_set1_epi32(2048);
    const __m256i c180 = _mm256_set1_epi32(180);
    const __m256i c255 = _mm256_set1_epi32(255);
    // The numerators of kHueScale and kSatScale; dividing by max(d, 1) and max(v, 1) gives the
    // table entries, whose entry 0 also uses divisor 1.
    const __m256 hnum = _mm256_set1_ps(122880.0f);
    const __m256 snum = _mm256_set1_ps(1044480.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 k255 = _mm256_set1_ps(255.0f);
    const __m256 inv255 = _mm256_set1_ps(kInv255);
    const __m256 inv30 = _mm256_set1_ps(kInv30);
    // s and v lie in 0..255, so a shift beyond +-256 saturates exactly as the
    // limited one does, and the sums stay within 32 bits.
    const bool sat_step = sh.sat_shift != 0;
    const bool val_step = sh.val_shift != 0;
    const __m256i sat = _mm256_set1_epi32(std::clamp(sh.sat_shift, -256, 256));
    const __m256i val = _mm256_set1_epi32(std::clamp(sh.val_shift, -256, 256));
    const __m256i keep_gray = sh.keep_gray ? _mm256_set1_epi32(-1) : zero;
    for (size_t k = 0; k < steps; ++k, bytes += 24) {
        const auto px = rgb8_avx2::load8(bytes);
        const __m256i r = px.r, g = px.g, b = px.b;
        __m256i v = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
        const __m256i m = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
        const __m256i d = _mm256_sub_epi32(v, m);
        // cvtps rounds half to even under the default rounding mode.
        const __m256i hdiv = _mm256_cvtps_epi32(_mm256_div_ps(hnum, _mm256_cvtepi32_ps(_mm256_max_epi32(d, one_i))));
        const __m256i sdiv = _mm256_cvtps_epi32(_mm256_div_ps(snum, _mm256_cvtepi32_ps(_mm256_max_epi32(v, one_i))));
        const __m256i is_r = _mm256_cmpeq_epi32(v, r);
        const __m256i is_g = _mm256_cmpeq_epi32(v, g);
        const __m256i n_b = _mm256_add_epi32(_mm256_sub_epi32(r, g), _mm256_slli_epi32(d, 2));
        const __m256i n_g = _mm256_add_epi32(_mm256_sub_epi32(b, r), _mm256_slli_epi32(d, 1));
        const __m256i n_r = _mm256_sub_epi32(g, b);
        // is_r is blended last, so red wins a tie over green; e.g. r = g = 200, b = 100 gives n =
        // g - b = 100.
        const __m256i n = _mm256_blendv_epi8(_mm256_blendv_epi8(n_b, n_g, is_g), n_r, is_r);
        // With d == 0 the numerator is 0 and h comes out 0; with v == 0 so
        // does s: no separate tests are needed.
        __m256i h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(n, hdiv), round), 12);
        // Negative hues wrap by 180: r = 200, g = 100, b = 150 gives d = 100, hdiv = 1229, n = -50
        // and (-61450 + 2048) >> 12 = -15, so h = 165; s = (100 * 5222 + 2048) >> 12 = 127.
        h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), c180));
        __m256i s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, sdiv), round), 12);
        // Masking to 0..255 keeps the gather inside the 256 widened entries; scale 4 steps over
        // 32-bit entries.
        if (wide_lut != nullptr) h = _mm256_i32gather_epi32(wide_lut, _mm256_and_si256(h, c255), 4);
        if (sat_step) {
            const __m256i shifted = rgb8_avx2::clamp_0_255(_mm256_add_epi32(s, sat));
            // A lane keeps its saturation only when keep_gray is set and its s is 0.
            const __m256i keep = _mm256_and_si256(keep_gray, _mm256_cmpeq_epi32(s, zero));
            s = _mm256_blendv_epi8(shifted, s, keep);
        }
        if (val_step) v = rgb8_avx2::clamp_0_255(_mm256_add_epi32(v, val));

        const __m256 sf = _mm256_mul_ps(_mm256_cvtepi32_ps(s), inv255);
        const __m256 vf = _mm256_mul_ps(_mm256_cvtepi32_ps(v), inv255);
        const __m256 hf = _mm256_mul_ps(_mm256_cvtepi32_ps(h), inv30);
        __m256i i = _mm256_cvttps_epi32(hf);  // floor: hf is never negative
        const __m256 f = _mm256_sub_ps(hf, _mm256_cvtepi32_ps(i));
        // h <= 255, so i <= 8 and one subtraction of 6 gives i mod 6.
        i = _mm256_sub_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(5)), _mm256_set1_epi32(6)));
        const __m256 p = _mm256_mul_ps(_mm256_sub_ps(one, sf), vf);
        // fnmadd gives 1 - sf * f with one rounding, as std::fma(-sf, f, 1.0f) does in to_rgb.
        const __m256 q = _mm256_mul_ps(_mm256_fnmadd_ps(sf, f, one), vf);
        const __m256 t = _mm256_mul_ps(_mm256_fnmadd_ps(sf, _mm256_sub_ps(one, f), one), vf);
        const Sectors sec = sector_masks(i);
        // Arguments are listed for sectors 0 to 5, with the same channel assignments as to_rgb's
        // switch.
        const __m256 rf = pick_by_sector(sec, vf, q, p, p, t, vf);
        const __m256 gf = pick_by_sector(sec, t, vf, vf, q, p, p);
        const __m256 bf = pick_by_sector(sec, p, p, t, vf, vf, q);
        // Truncated to bytes, as shift_pixel<true> does for the block region.
        rgb8_avx2::store8(bytes, truncated_byte(rf, k255), truncated_byte(gf, k255), truncated_byte(bf, k255));
    }
    return left;
}

}  // namespace kavro

#endif
