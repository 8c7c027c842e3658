#include "ops/color/hsv.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/twin.hpp"
#include "ops/color/convert_u8.hpp"
#include "ops/color/hsv_avx2.hpp"
#include "ops/failure.hpp"

namespace kavro {

namespace {

// Pixels per block of a row; a row's remainder is its tail.
constexpr uint64_t kBlock = 32;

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
        uint64_t x = 0;
        if (explicit_kernel) {
            const auto length = static_cast<size_t>(block_px * 3);
            x = (length - shift_hsv_rgb8_avx2(row, length, sh, sh.has_hue_lut ? wide_lut : nullptr)) / 3;
        }
        for (; x < block_px; ++x) shift_pixel<true>(row + x * c, c, sh);
        for (; x < w; ++x) shift_pixel<false>(row + x * c, c, sh);
    }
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
    twin_fma<shift_hsv_body>(image.span<uint8_t>().data(), h, w, c, shift);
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
            return err(unsupported_dtype(buffer.dtype()));
    }
}

Status shift_hue_saturation_value(ImageBuffer& buffer, double hue, double sat, double val) {
    const uint64_t c = buffer.channels();
    KAVRO_TRY(check_one_or_three_channels(c));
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
