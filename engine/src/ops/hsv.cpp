#include "ops/hsv.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "ops/convert_u8.hpp"
#include "ops/rgb8_avx2.hpp"

namespace kavro {

namespace {

// Pixels per block of a row; a row's remainder is its tail.
constexpr uint64_t kBlock = 32;

// The 32-bit float nearest 1/255 (slightly above it) and nearest 1/30.
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv30 = 0.033333335f;

struct Hsv {
    int32_t h, s, v;
};

// 122880 / d or 1044480 / v: a 32-bit float division rounded half to even,
// which for every divisor 1..255 is the exactly rounded quotient. Both are
// worked out at compile time, by the same float arithmetic, for every divisor.
constexpr std::array<int32_t, 256> quotient_table(float numerator) {
    std::array<int32_t, 256> t{};
    for (int d = 0; d < 256; ++d)
        t[d] = static_cast<int32_t>(round_half_even(numerator / static_cast<float>(d < 1 ? 1 : d)));
    return t;
}
constexpr std::array<int32_t, 256> kHueScale = quotient_table(122880.0f);
constexpr std::array<int32_t, 256> kSatScale = quotient_table(1044480.0f);

// Steps 1 to 4: the pixel in 8-bit HSV, hue table and shifts applied. A shift
// is added in 64 bits so that one near the 32-bit limits saturates instead of
// wrapping.
[[gnu::always_inline]] inline Hsv to_shifted_hsv(int32_t r, int32_t g, int32_t b, bool colour, const HsvShift& sh) {
    Hsv p{0, 0, r};
    if (colour) {
        const int32_t v = std::max(std::max(r, g), b);
        const int32_t m = std::min(std::min(r, g), b);
        const int32_t d = v - m;
        const int32_t hdiv = kHueScale[d];  // d and v lie in 0..255
        const int32_t sdiv = kSatScale[v];
        // Red wins a tie for the maximum, then green.
        const int32_t n = v == r ? g - b : v == g ? b - r + 2 * d : r - g + 4 * d;
        int32_t h = 0;
        if (d != 0) {
            h = (n * hdiv + 2048) >> 12;
            if (h < 0) h += 180;
        }
        p = {h, v == 0 ? 0 : (d * sdiv + 2048) >> 12, v};
    }
    if (sh.has_hue_lut) p.h = sh.hue_lut[static_cast<uint8_t>(p.h)];
    if (sh.sat_shift != 0 && !(sh.keep_gray && p.s == 0))
        p.s = static_cast<int32_t>(std::clamp<int64_t>(int64_t{p.s} + sh.sat_shift, 0, 255));
    if (sh.val_shift != 0) p.v = static_cast<int32_t>(std::clamp<int64_t>(int64_t{p.v} + sh.val_shift, 0, 255));
    return p;
}

struct Rgb {
    float r, g, b;
};

// Step 5 before the conversion to bytes: red, green and blue in [0, 1] (up to
// rounding), in 32-bit floats with two fused multiply-adds.
[[gnu::always_inline]] inline Rgb to_rgb(const Hsv& p) {
    const float sf = static_cast<float>(p.s) * kInv255;
    const float vf = static_cast<float>(p.v) * kInv255;
    const float hf = static_cast<float>(p.h) * kInv30;
    const int32_t i = static_cast<int32_t>(hf);  // floor: hf is never negative
    const float f = hf - static_cast<float>(i);
    const float one_minus_f = 1.0f - f;
    const float pp = (1.0f - sf) * vf;
    const float q = std::fma(-sf, f, 1.0f) * vf;
    const float t = std::fma(-sf, one_minus_f, 1.0f) * vf;
    switch (i % 6) {
        case 0: return {vf, t, pp};
        case 1: return {q, vf, pp};
        case 2: return {pp, vf, t};
        case 3: return {pp, q, vf};
        case 4: return {t, pp, vf};
        default: return {vf, pp, q};
    }
}

// One pixel. The block region truncates its bytes; the tail rounds them half
// to even.
template <bool Truncate>
[[gnu::always_inline]] inline void shift_pixel(uint8_t* px, uint64_t c, const HsvShift& sh) {
    const bool colour = c >= 3;
    const Hsv p = to_shifted_hsv(px[0], colour ? px[1] : 0, colour ? px[2] : 0, colour, sh);
    const Rgb x = to_rgb(p);
    if constexpr (Truncate) {
        px[0] = trunc_saturate<uint8_t>(x.r * 255.0f);
        if (colour) {
            px[1] = trunc_saturate<uint8_t>(x.g * 255.0f);
            px[2] = trunc_saturate<uint8_t>(x.b * 255.0f);
        }
    } else if (p.s == 0) {
        const uint8_t v = rint_saturate<uint8_t>(static_cast<float>(p.v) * kInv255 * 255.0f);
        px[0] = v;
        if (colour) px[1] = px[2] = v;
    } else {
        px[0] = rint_saturate<uint8_t>(x.r * 255.0f);
        if (colour) {
            px[1] = rint_saturate<uint8_t>(x.g * 255.0f);
            px[2] = rint_saturate<uint8_t>(x.b * 255.0f);
        }
    }
}

[[gnu::always_inline]] inline void shift_hsv_body(uint8_t* data, uint64_t h, uint64_t w, uint64_t c,
                                                  const HsvShift& sh) {
    const uint64_t block_px = w / kBlock * kBlock;
    const bool explicit_kernel = c == 3 && simd_kernels_allowed();
    int32_t wide_lut[256];
    if (explicit_kernel && sh.has_hue_lut)
        for (int i = 0; i < 256; ++i) wide_lut[i] = sh.hue_lut[i];
    for (uint64_t y = 0; y < h; ++y) {
        uint8_t* row = data + y * w * c;
        if (explicit_kernel) {
            shift_hsv_rgb8_avx2(row, static_cast<size_t>(block_px * 3), sh, sh.has_hue_lut ? wide_lut : nullptr);
        } else {
            for (uint64_t x = 0; x < block_px; ++x) shift_pixel<true>(row + x * c, c, sh);
        }
        for (uint64_t x = block_px; x < w; ++x) shift_pixel<false>(row + x * c, c, sh);
    }
}

void shift_hsv_portable(uint8_t* data, uint64_t h, uint64_t w, uint64_t c, const HsvShift& sh) {
    shift_hsv_body(data, h, w, c, sh);
}

[[gnu::target("avx2,fma")]] void shift_hsv_avx2_fma(uint8_t* data, uint64_t h, uint64_t w, uint64_t c,
                                                     const HsvShift& sh) {
    shift_hsv_body(data, h, w, c, sh);
}

// Lane masks of sectors 0 to 4 (sector 5 is what remains).
struct Sectors {
    __m256 m0, m1, m2, m3, m4;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lanes_equal(__m256i a, int k) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, _mm256_set1_epi32(k)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline Sectors sector_masks(__m256i i) {
    return {lanes_equal(i, 0), lanes_equal(i, 1), lanes_equal(i, 2), lanes_equal(i, 3), lanes_equal(i, 4)};
}

// Per lane, the value listed for its sector.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 pick_by_sector(const Sectors& s, __m256 v0, __m256 v1,
                                                                         __m256 v2, __m256 v3, __m256 v4,
                                                                         __m256 v5) {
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

std::array<uint8_t, 256> build_hue_lut(double offset) {
    std::array<uint8_t, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        double x = std::fmod(static_cast<double>(i) + offset, 180.0);
        if (x < 0.0) x += 180.0;
        lut[i] = trunc_saturate<uint8_t>(x);
    }
    return lut;
}

void shift_hsv_u8(ImageBuffer& image, const HsvShift& shift) {
    const auto [h, w, c] = image.shape();
    if (h == 0 || w == 0 || c == 0) return;
    uint8_t* data = image.span<uint8_t>().data();
    if (use_avx2_fma_twins()) {
        shift_hsv_avx2_fma(data, h, w, c, shift);
    } else {
        shift_hsv_portable(data, h, w, c, shift);
    }
}

[[gnu::target("avx2,fma")]] void shift_hsv_rgb8_avx2(uint8_t* bytes, size_t length, const HsvShift& sh,
                                                     const int32_t* wide_lut) {
    const size_t steps = length / 24;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one_i = _mm256_set1_epi32(1);
    const __m256i round = _mm256_set1_epi32(2048);
    const __m256i c180 = _mm256_set1_epi32(180);
    const __m256i c255 = _mm256_set1_epi32(255);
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
        const __m256i n = _mm256_blendv_epi8(_mm256_blendv_epi8(n_b, n_g, is_g), n_r, is_r);
        // With d == 0 the numerator is 0 and h comes out 0; with v == 0 so
        // does s: no separate tests are needed.
        __m256i h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(n, hdiv), round), 12);
        h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), c180));
        __m256i s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, sdiv), round), 12);
        if (wide_lut != nullptr) h = _mm256_i32gather_epi32(wide_lut, _mm256_and_si256(h, c255), 4);
        if (sat_step) {
            const __m256i shifted = rgb8_avx2::clamp_0_255(_mm256_add_epi32(s, sat));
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
        const __m256 q = _mm256_mul_ps(_mm256_fnmadd_ps(sf, f, one), vf);
        const __m256 t = _mm256_mul_ps(_mm256_fnmadd_ps(sf, _mm256_sub_ps(one, f), one), vf);
        const Sectors sec = sector_masks(i);
        const __m256 rf = pick_by_sector(sec, vf, q, p, p, t, vf);
        const __m256 gf = pick_by_sector(sec, t, vf, vf, q, p, p);
        const __m256 bf = pick_by_sector(sec, p, p, t, vf, vf, q);
        rgb8_avx2::store8(bytes, truncated_byte(rf, k255), truncated_byte(gf, k255), truncated_byte(bf, k255));
    }
}

Status shift_hsv_image(ImageBuffer& buffer, const HsvShift& shift) {
    switch (buffer.dtype()) {
        case ImageDtype::Uint8:
            shift_hsv_u8(buffer, shift);
            return {};
        case ImageDtype::Float32: {
            ImageBuffer u = convert_f32_to_u8_image(buffer);
            shift_hsv_u8(u, shift);
            buffer = convert_u8_to_f32_image(u);
            return {};
        }
        default:
            return err(CoreError::invalid_input("unsupported image dtype " + std::string(dtype_name(buffer.dtype()))));
    }
}

Status apply_hue_saturation_value(std::string_view name, double hue, double sat, double val, ImageBuffer& buffer) {
    const uint64_t c = buffer.channels();
    if (c != 1 && c != 3)
        return err(CoreError::invalid_input(std::string(name) + " expects 1- or 3-channel images, got " +
                                            std::to_string(c) + " channels"));
    HsvShift shift;
    if (hue != 0.0 && c == 3) {  // a NaN hue counts as non-zero
        shift.has_hue_lut = true;
        shift.hue_lut = build_hue_lut(hue);
    }
    shift.sat_shift = c == 3 ? trunc_saturate<int32_t>(sat) : 0;
    shift.val_shift = trunc_saturate<int32_t>(val);
    shift.keep_gray = true;
    if (hue == 0.0 && sat == 0.0 && val == 0.0) return {};
    return shift_hsv_image(buffer, shift);
}

}  // namespace kavro
