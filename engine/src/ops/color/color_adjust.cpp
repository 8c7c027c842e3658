#include "ops/color/color_adjust.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/twin.hpp"
#include "ops/color/color_adjust_avx2.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"
#include "ops/failure.hpp"

namespace kavro {

namespace {

using Lut = std::array<uint8_t, 256>;

// The table pass in portable code, from src to dst (the same run, or runs
// that do not overlap). A byte-at-a-time loop costs one load of the image
// per byte; reading eight bytes as one word and taking them apart with shifts
// halves that work. Little-endian word order is assumed for the shifts, so
// other machines take the plain loop.
void lookup_bytes(const uint8_t* src, uint8_t* dst, size_t n, const Lut& lut) {
    const uint8_t* t = lut.data();
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, src + i, 8);
            dst[i] = t[v & 255];
            dst[i + 1] = t[(v >> 8) & 255];
            dst[i + 2] = t[(v >> 16) & 255];
            dst[i + 3] = t[(v >> 24) & 255];
            dst[i + 4] = t[(v >> 32) & 255];
            dst[i + 5] = t[(v >> 40) & 255];
            dst[i + 6] = t[(v >> 48) & 255];
            dst[i + 7] = t[v >> 56];
        }
    }
    for (; i < n; ++i) dst[i] = t[src[i]];
}

// x -> x * a + b in 32-bit floats, truncated and saturated: the
// brightness-contrast table, which the explicit kernel scale_shift_bytes_avx2
// computes.
struct ScaleShift {
    float a;
    float b;
};

Lut scale_shift_table(ScaleShift m) {
    Lut t;
    for (int i = 0; i < 256; ++i) t[i] = trunc_saturate<uint8_t>(static_cast<float>(i) * m.a + m.b);
    return t;
}

// m when its table is t, else nothing.
std::optional<ScaleShift> if_same_table(ScaleShift m, const Lut& t) {
    if (scale_shift_table(m) == t) return m;
    return std::nullopt;
}

// Every element, in every channel, becomes t[element]. Where the explicit
// AVX2 kernels are allowed, one takes the run's whole 32-byte steps and
// lookup_bytes the rest; elsewhere lookup_bytes takes it all, so the portable
// pass always looks t up. A map, when given, serves the AVX2 kernel alone:
// scale_shift_bytes_avx2 computes it on every byte, which takes fewer
// operations than lookup_bytes_avx2's shuffle lookup. Its table must be t, so
// that the bytes do not depend on the path. A borrowed buffer is read where
// it lies and the results go to storage of its own: one pass over the bytes
// rather than a copy followed by a pass in place.
void apply_lut(ImageBuffer& image, const Lut& t, std::optional<ScaleShift> map = std::nullopt) {
    const bool explicit_kernels = simd_kernels_allowed();
    const auto pass = [&](const uint8_t* src, uint8_t* dst, size_t n) {
        if (explicit_kernels) {
            const size_t left =
                map ? scale_shift_bytes_avx2(src, dst, n, map->a, map->b) : lookup_bytes_avx2(src, dst, n, t);
            src += n - left;
            dst += n - left;
            n = left;
        }
        lookup_bytes(src, dst, n, t);
    };
    if (image.is_borrowed()) {
        const ImageBuffer& source = image;
        ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, image.shape());
        const std::span<uint8_t> v = out.span<uint8_t>();
        pass(source.span<uint8_t>().data(), v.data(), v.size());
        image = std::move(out);
    } else {
        const std::span<uint8_t> v = image.span<uint8_t>();
        pass(v.data(), v.data(), v.size());
    }
}

bool is_u8_or_f32(ImageDtype d) { return d == ImageDtype::Uint8 || d == ImageDtype::Float32; }

// Clamped into [0, 1] with the lower bound first; a NaN passes unchanged.
inline float clamp01(float v) {
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
}

// Applies f to every element, 8 per step with a scalar tail: fixed-width
// steps are what the compiler vectorises at this optimisation level.
template <class F>
void map_elements_f32(ImageBuffer& image, F f) {
    const std::span<float> v = image.span<float>();
    float* p = v.data();
    const size_t n = v.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) p[i + k] = f(p[i + k]);
    for (; i < n; ++i) p[i] = f(p[i]);
}

// ---- uint8 contrast mean ---------------------------------------------------------

double mean_gray_u8(const ImageBuffer& image) {
    const auto [h, w, c] = image.shape();
    const uint64_t pixels = h * w;
    if (pixels == 0) return 0.0;
    const uint8_t* p = image.span<uint8_t>().data();
    uint64_t sum = 0;
    if (c >= 3) {
        uint64_t first = 0;
        if (c == 3 && simd_kernels_allowed()) {
            const auto length = static_cast<size_t>(3 * pixels);
            first = (length - sum_gray_rgb8_avx2(p, length, sum)) / 3;
        }
        for (uint64_t i = first; i < pixels; ++i) sum += gray8(p[i * c], p[i * c + 1], p[i * c + 2]);
    } else {
        for (uint64_t i = 0; i < pixels; ++i) sum += p[i * c];
    }
    return static_cast<double>(sum) / static_cast<double>(pixels);
}

// ---- uint8 saturation --------------------------------------------------------------
//
// (g * (4096 - s) + c * s + 2048) >> 12 is rewritten as
// (g * 4096 + (c - g) * s + 2048) >> 12, exactly the same integer. With s
// limited to +-2^21 (kSaturationLimit) everything fits 32-bit lanes, and the
// limit changes no result: for c == g the factor drops out, and otherwise
// |(c - g) * s| >= 2^21 already pushes the value at least 512 beyond g, past 0
// or 255, on the same side for s and for its limited form.

[[gnu::always_inline]] inline int32_t blend_channel(int32_t gray, int32_t c, int32_t s) {
    const int32_t v = (gray * 4096 + (c - gray) * s + 2048) >> 12;
    return std::min(std::max(v, 0), 255);
}

// Blocks of 64 pixels are gathered into planar arrays so that the fixed-length
// loops vectorise, 8 lanes wide in the AVX2 twin.
[[gnu::always_inline]] inline void saturation_body(uint8_t* p, uint64_t pixels, uint64_t c, int32_t s) {
    constexpr uint64_t kBlock = 64;
    int32_t r[kBlock], g[kBlock], b[kBlock], y[kBlock];
    while (pixels > 0) {
        const uint64_t n = std::min(pixels, kBlock);
        for (uint64_t i = 0; i < n; ++i) {
            r[i] = p[i * c];
            g[i] = p[i * c + 1];
            b[i] = p[i * c + 2];
        }
        for (uint64_t i = 0; i < n; ++i)
            y[i] = static_cast<int32_t>(gray8(static_cast<uint32_t>(r[i]), static_cast<uint32_t>(g[i]),
                                              static_cast<uint32_t>(b[i])));
        for (uint64_t i = 0; i < n; ++i) {
            r[i] = blend_channel(y[i], r[i], s);
            g[i] = blend_channel(y[i], g[i], s);
            b[i] = blend_channel(y[i], b[i], s);
        }
        for (uint64_t i = 0; i < n; ++i) {
            p[i * c] = static_cast<uint8_t>(r[i]);
            p[i * c + 1] = static_cast<uint8_t>(g[i]);
            p[i * c + 2] = static_cast<uint8_t>(b[i]);
        }
        p += n * c;
        pixels -= n;
    }
}


// ---- float32 ----------------------------------------------------------------------

float mean_gray_f32(const ImageBuffer& image) {
    const auto [h, w, c] = image.shape();
    const uint64_t pixels = h * w;
    if (pixels == 0) return 0.0f;
    const float* p = image.span<float>().data();
    double sum = -0.0;
    if (c >= 3) {
        for (uint64_t i = 0; i < pixels; ++i, p += c) sum += static_cast<double>(gray32(p[0], p[1], p[2]));
    } else {
        for (uint64_t i = 0; i < pixels; ++i, p += c) sum += static_cast<double>(p[0]);
    }
    return static_cast<float>(sum / static_cast<double>(pixels));
}

// The larger and the smaller of two floats, passing over a NaN operand (as
// fmax and fmin do, without a library call per pixel).
inline float max_skip_nan(float a, float b) { return (b > a || a != a) ? b : a; }
inline float min_skip_nan(float a, float b) { return (b < a || a != a) ? b : a; }

// One channel of the hexcone hue rotation: the offset k moves the channel's
// sawtooth; the result lies between mn and mx.
inline float hue_channel(float e, float k, float mx, float chroma) {
    const float r = e + k;
    const float q = r * (1.0f / 6.0f) - 0.5f;
    const float n = (q + 12582912.0f) - 12582912.0f;  // q rounded half to even
    const float t = n * -6.0f + r;
    float w = min_skip_nan(t, 4.0f - t);
    w = min_skip_nan(1.0f, max_skip_nan(0.0f, w));
    return mx - w * chroma;
}

// The exact sum of n bytes. Sixteen 32-bit partial sums over fixed-width
// steps let the compiler vectorise the loop; a block of 2^16 steps adds at
// most 2^16 * 255 to a lane, far below 2^32.
uint64_t sum_bytes(const uint8_t* p, size_t n) {
    constexpr size_t kWidth = 16;
    constexpr size_t kBlockSteps = size_t{1} << 16;
    uint64_t total = 0;
    while (n >= kWidth) {
        const size_t steps = std::min(n / kWidth, kBlockSteps);
        uint32_t lanes[kWidth] = {};
        for (size_t s = 0; s < steps; ++s, p += kWidth)
            for (size_t k = 0; k < kWidth; ++k) lanes[k] += p[k];
        for (uint32_t v : lanes) total += v;
        n -= steps * kWidth;
    }
    for (size_t i = 0; i < n; ++i) total += p[i];
    return total;
}

template <class T>
double sum_elements(const ImageBuffer& b) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        const std::span<const uint8_t> v = b.span<uint8_t>();
        const uint8_t* p = v.data();
        size_t n = v.size();
        uint64_t s = 0;
        if (simd_kernels_allowed()) {
            const size_t done = n - sum_bytes_avx2(p, n, s);
            p += done;
            n -= done;
        }
        return static_cast<double>(s + sum_bytes(p, n));
    } else {
        double s = -0.0;
        for (float x : b.span<float>()) s += static_cast<double>(x);
        return s;
    }
}

}  // namespace

// ---- ColorJitter kernels -------------------------------------------------------

// The two tables below are in 64-bit floats; the same map in 32-bit floats
// mostly gives the same bytes, and then the AVX2 kernel computes it rather
// than looking it up (apply_lut).
void adjust_brightness_u8(ImageBuffer& image, double f) {
    if (f == 1.0) return;
    Lut t;
    for (int i = 0; i < 256; ++i) t[i] = trunc_saturate<uint8_t>(static_cast<double>(i) * f + 0.5);
    apply_lut(image, t, if_same_table({static_cast<float>(f), 0.5f}, t));
}

void adjust_contrast_u8(ImageBuffer& image, double f) {
    if (f == 1.0) return;
    const double m = mean_gray_u8(image);
    const double shift = (1.0 - f) * m;
    Lut t;
    for (int i = 0; i < 256; ++i) t[i] = trunc_saturate<uint8_t>((static_cast<double>(i) * f + shift) + 0.5);
    apply_lut(image, t, if_same_table({static_cast<float>(f), static_cast<float>(shift + 0.5)}, t));
}

int32_t saturation_fixed_point(double f) { return round_saturate<int32_t>(f * 4096.0); }

void adjust_saturation_u8(ImageBuffer& image, double f) {
    const uint64_t c = image.channels();
    if (f == 1.0 || c < 3) return;
    const int32_t s = saturation_fixed_point(f);
    uint8_t* p = image.span<uint8_t>().data();
    uint64_t pixels = image.height() * image.width();
    if (c == 3 && simd_kernels_allowed()) {
        const size_t length = static_cast<size_t>(3 * pixels);
        const size_t done = length - blend_gray_rgb8_avx2(p, length, s);
        p += done;
        pixels -= done / 3;
    }
    twin<saturation_body>(p, pixels, c, std::clamp(s, -kSaturationLimit, kSaturationLimit));
}

void adjust_brightness_f32(ImageBuffer& image, float f) {
    map_elements_f32(image, [f](float x) { return clamp01(x * f); });
}

void blend_with_mean_f32(ImageBuffer& image, float f, float m) {
    const float t = (1.0f - f) * m;
    map_elements_f32(image, [f, t](float x) { return clamp01(x * f + t); });
}

void adjust_contrast_f32(ImageBuffer& image, double f) {
    const float m = mean_gray_f32(image);
    blend_with_mean_f32(image, static_cast<float>(f), m);
}

void adjust_saturation_f32(ImageBuffer& image, double f) {
    const uint64_t c = image.channels();
    if (c < 3) return;
    const float f32 = static_cast<float>(f);
    const float k = 1.0f - f32;
    float* p = image.span<float>().data();
    const uint64_t pixels = image.height() * image.width();
    for (uint64_t i = 0; i < pixels; ++i, p += c) {
        const float q = gray32(p[0], p[1], p[2]) * k;
        p[0] = clamp01(q + p[0] * f32);
        p[1] = clamp01(q + p[1] * f32);
        p[2] = clamp01(q + p[2] * f32);
    }
}

void shift_hue_f32(ImageBuffer& image, double h) {
    const uint64_t c = image.channels();
    if (h == 0.0 || c < 3) return;
    const float e6 = 0.000001f;
    const float d = static_cast<float>(h * 6.0);
    float* p = image.span<float>().data();
    const uint64_t pixels = image.height() * image.width();
    for (uint64_t i = 0; i < pixels; ++i, p += c) {
        const float r = p[0], g = p[1], b = p[2];
        const float mx = max_skip_nan(max_skip_nan(r, g), b);
        const float mn = min_skip_nan(min_skip_nan(r, g), b);
        const float chroma = mx - mn;
        const float inv = 1.0f / max_skip_nan(chroma, e6);
        float u;
        if (mx == r) {
            u = (g - b) * inv;
        } else if (mx == g) {
            u = (b - r) * inv + 2.0f;
        } else {
            u = (r - g) * inv + 4.0f;
        }
        const float e = (u + d) + 12.0f;
        p[0] = hue_channel(e, 5.0f, mx, chroma);
        p[1] = hue_channel(e, 3.0f, mx, chroma);
        p[2] = hue_channel(e, 1.0f, mx, chroma);
    }
}


// ---- ColorJitter pass ------------------------------------------------------------------

Status jitter_color(ImageBuffer& buffer, const std::array<uint64_t, 4>& order, double brightness,
                    double contrast, double saturation, double hue) {
    if (!is_u8_or_f32(buffer.dtype())) return err(subject_unsupported_dtype(buffer.dtype()));
    const bool u8 = buffer.dtype() == ImageDtype::Uint8;
    for (uint64_t code : order) {
        switch (code) {
            case 0:
                if (u8) adjust_brightness_u8(buffer, brightness);
                else adjust_brightness_f32(buffer, static_cast<float>(brightness));
                break;
            case 1:
                if (u8) adjust_contrast_u8(buffer, contrast);
                else adjust_contrast_f32(buffer, contrast);
                break;
            case 2:
                if (u8) adjust_saturation_u8(buffer, saturation);
                else adjust_saturation_f32(buffer, saturation);
                break;
            default:
                if (!u8) {
                    shift_hue_f32(buffer, hue);
                } else if (hue != 0.0 && buffer.channels() >= 3) {
                    HsvShift shift;
                    shift.has_hue_lut = true;
                    shift.hue_lut = build_hue_lut(hue * 180.0);
                    shift.keep_gray = true;
                    shift_hsv_u8(buffer, shift);
                }
                break;
        }
    }
    return {};
}

// ---- RandomBrightnessContrast and RandomGamma ----------------------------------------

double mean_pixel_value(const ImageBuffer& buffer) {
    const double n = static_cast<double>(std::max<uint64_t>(buffer.size(), 1));
    switch (buffer.dtype()) {
        case ImageDtype::Uint8: return sum_elements<uint8_t>(buffer) / n;
        case ImageDtype::Float32: return sum_elements<float>(buffer) / n;
        default: internal_error("kavro: mean of an unsupported image dtype");
    }
}


void adjust_brightness_contrast_f32(ImageBuffer& image, double alpha, double beta) {
    const std::span<float> v = image.span<float>();
    float* p = v.data();
    size_t n = v.size();
    // With a NaN factor, a NaN element meets a second NaN operand, and which
    // of the two comes out depends on operand order, which the portable
    // build leaves to the compiler; such factors stay on the portable map.
    if (simd_kernels_allowed() && !std::isnan(alpha) && !std::isnan(beta)) {
        const size_t done = n - scale_shift_clamp01_f32_avx2(p, n, alpha, beta);
        p += done;
        n -= done;
    }
    for (size_t i = 0; i < n; ++i) {
        double x = static_cast<double>(p[i]) * alpha + beta;
        x = x < 0.0 ? 0.0 : x;  // a NaN passes both bounds unchanged
        x = x > 1.0 ? 1.0 : x;
        p[i] = static_cast<float>(x);
    }
}

void adjust_gamma_f32(ImageBuffer& image, float g) {
    for (float& x : image.span<float>()) x = std::pow(x > 0.0f ? x : 0.0f, g);
}

Status adjust_brightness_contrast(ImageBuffer& buffer, double contrast, bool brightness_by_max, double brightness,
                                  bool ensure_safe_range) {
    if (!is_u8_or_f32(buffer.dtype())) return err(subject_unsupported_dtype(buffer.dtype()));
    const bool u8 = buffer.dtype() == ImageDtype::Uint8;
    const double max = u8 ? 255.0 : 1.0;
    double beta = brightness * (brightness_by_max ? max : mean_pixel_value(buffer));
    double alpha = contrast + 1.0;
    if (ensure_safe_range) {
        // fmin and fmax keep the other operand when one is NaN, so alpha stays
        // put when its bound is NaN.
        if (alpha > 0.0) {
            beta = std::fmin(std::fmax(beta, 0.0), max);
            alpha = std::fmin(alpha, (max - beta) / max);
        } else {
            beta = std::fmin(beta, max);
            alpha = std::fmax(alpha, -beta / max);
        }
    }
    if (u8) {
        const ScaleShift m{static_cast<float>(alpha), static_cast<float>(beta)};
        apply_lut(buffer, scale_shift_table(m), m);
    } else {
        adjust_brightness_contrast_f32(buffer, alpha, beta);
    }
    return {};
}

Status adjust_gamma(ImageBuffer& buffer, double gamma) {
    switch (buffer.dtype()) {
        case ImageDtype::Uint8: {
            // The product with the double nearest 1/255, not a division.
            constexpr double k = 1.0 / 255.0;
            Lut t;
            for (int i = 0; i < 256; ++i)
                t[i] = trunc_saturate<uint8_t>(255.0 * std::pow(static_cast<double>(i) * k, gamma));
            apply_lut(buffer, t);
            return {};
        }
        case ImageDtype::Float32:
            adjust_gamma_f32(buffer, static_cast<float>(gamma));
            return {};
        default:
            return err(subject_unsupported_dtype(buffer.dtype()));
    }
}

}  // namespace kavro
