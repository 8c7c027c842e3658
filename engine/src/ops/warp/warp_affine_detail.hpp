#pragma once
// Pieces shared by the affine warp instances: the fixed-point positions of
// nearest sampling (the same for every element type), the fill conversion
// through 32-bit floats, and the uint8 instance with its vector kernel.
//
// Positions are source pixel-index coordinates (integers are pixel centres).
// In fixed point a coordinate v is held as (v + 2^21) * 2^32 in a signed
// 64-bit integer; the bias keeps every clamped position positive, so a shift
// is a floor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "core/border.hpp"
#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "core/numeric.hpp"

namespace kavro {

namespace warp_detail {

inline constexpr double kBias = 2097152.0;        // 2^21
inline constexpr int64_t kBiasInt = 2097152;
inline constexpr double kFixedOne = 4294967296.0;  // 2^32
// Source coordinates [-2000000, 2000000] in fixed point.
inline constexpr int64_t kFixedLo = int64_t{97152} << 32;
inline constexpr int64_t kFixedHi = int64_t{4097152} << 32;

// Truncation toward zero to a signed 64-bit integer; NaN gives 0 and values
// out of range the nearest bound.
inline int64_t to_i64(double v) { return trunc_saturate<int64_t>(v); }

inline int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

inline int64_t clamp_fixed(int64_t v) { return v < kFixedLo ? kFixedLo : (v > kFixedHi ? kFixedHi : v); }

// The per-call constants of an affine warp: the offsets that put output pixel
// centres into source pixel-index space, and the fixed-point column steps.
struct AffineSetup {
    AffineMatrix m;
    double kx = 0.0;  // sx of output pixel (i, j) is a i + b j + kx
    double ky = 0.0;
    int64_t step_x = 0;
    int64_t step_y = 0;
};

inline AffineSetup make_affine_setup(const AffineMatrix& m) {
    AffineSetup s;
    s.m = m;
    s.kx = ((0.5 * m.b + 0.5 * m.a) + m.c) - 0.5;
    s.ky = ((0.5 * m.e + 0.5 * m.d) + m.f) - 0.5;
    s.step_x = to_i64(round_half_away(m.a * kFixedOne));
    s.step_y = to_i64(round_half_away(m.d * kFixedOne));
    return s;
}

// Fixed-point row start of a coordinate whose row base is `base`; `half` adds
// 0.5 first, which turns the later floor into rounding to the nearest pixel.
inline int64_t fixed_row_start(double base, bool half) {
    double v = base + kBias;
    if (half) v = v + 0.5;
    return to_i64(round_half_away(v * kFixedOne));
}

// Column i of a row: saturating multiply-add, then the clamp.
inline int64_t fixed_column(int64_t row_start, uint64_t i, int64_t step) {
    return clamp_fixed(sat_add(row_start, sat_mul(static_cast<int64_t>(i), step)));
}

// The clamped positions of columns first .. first + n - 1 of a row. When no
// sum along them can leave the 64-bit range, saturation cannot occur and a
// running sum gives the same values as the per-column multiply-add.
[[gnu::always_inline]] inline void fixed_row(int64_t start, int64_t step, uint64_t first, uint64_t n, int64_t* out) {
    constexpr uint64_t kHalfRange = uint64_t{1} << 62;
    const uint64_t mag_start = start < 0 ? 0 - static_cast<uint64_t>(start) : static_cast<uint64_t>(start);
    const uint64_t mag_step = step < 0 ? 0 - static_cast<uint64_t>(step) : static_cast<uint64_t>(step);
    if (mag_start <= kHalfRange && mag_step <= kHalfRange / (first + n + 1)) {
        int64_t x = start + static_cast<int64_t>(first) * step;
        for (uint64_t k = 0; k < n; ++k, x += step) out[k] = clamp_fixed(x);
        return;
    }
    for (uint64_t k = 0; k < n; ++k) out[k] = fixed_column(start, first + k, step);
}

// A kernel that steps a row of positions without clamps (see shifted_row):
// out[k] = (first + k step) >> shift for k < n, a prefix in whole steps; it
// returns the count it left.
using PositionStepKernel = size_t (*)(int64_t first, int64_t step, unsigned shift, size_t n, int32_t* out);

// The clamped positions of columns first .. first + n - 1 of a row, each plus
// `round` and shifted right by `shift` (24 with round 2^23: the 24.8 position;
// 32 with round 0: the biased pixel index), as 32-bit values. Positions are
// affine in the column, so when the first and the last neither saturate nor
// leave the clamp range, none between does, and the plain sum needs no clamp:
// `kernel` (null for none) steps it. Otherwise the clamped positions go
// through `scratch`.
[[gnu::always_inline]] inline void shifted_row(int64_t start, int64_t step, uint64_t first, uint64_t n,
                                               unsigned shift, int64_t round, PositionStepKernel kernel,
                                               int64_t* scratch, int32_t* out) {
    int64_t a = 0, b = 0, fa = 0, fb = 0;
    const bool exact = !__builtin_mul_overflow(static_cast<int64_t>(first), step, &fa) &&
                       !__builtin_add_overflow(start, fa, &a) &&
                       !__builtin_mul_overflow(static_cast<int64_t>(first + n - 1), step, &fb) &&
                       !__builtin_add_overflow(start, fb, &b);
    // Every clamped position plus `round` is positive and below 2^55, so the
    // shifted value fits.
    if (exact && a >= kFixedLo && a <= kFixedHi && b >= kFixedLo && b <= kFixedHi) {
        const int64_t from = a + round;
        uint64_t k = kernel != nullptr ? n - kernel(from, step, shift, n, out) : 0;
        for (; k < n; ++k) out[k] = static_cast<int32_t>((from + static_cast<int64_t>(k) * step) >> shift);
        return;
    }
    fixed_row(start, step, first, n, scratch);
    for (uint64_t k = 0; k < n; ++k) out[k] = static_cast<int32_t>((scratch[k] + round) >> shift);
}

// The output is produced in tiles, so that a turned or sheared map walks a
// small patch of the source at a time and keeps it in cache. Every pixel is
// computed from its own indices, so the order changes nothing but speed.
inline constexpr uint64_t kTileRows = 32;
inline constexpr uint64_t kTileCols = 64;

// The affine fill: each value first rounded to a 32-bit float, then converted
// in 32-bit arithmetic (bytes and 16-bit values by +0.5 and truncation, int32
// by rounding half away from zero), saturating.
template <class T>
inline T affine_fill_value(float f) {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
        return trunc_saturate<T>(f + 0.5f);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return round_saturate<int32_t>(f);
    } else {
        return f;
    }
}

// One pixel of NC elements (NC known at compile time) or of `c` (NC == 0).
template <size_t NC, class T>
[[gnu::always_inline]] inline void put_pixel(T* out, const T* in, size_t c) {
    if constexpr (NC != 0) {
        std::memcpy(out, in, NC * sizeof(T));
    } else {
        for (size_t k = 0; k < c; ++k) out[k] = in[k];
    }
}

// Nearest sampling of columns i0 .. i0 + n - 1 of output row j in 32.32
// fixed point; the same for every element type. `fill_px` is the converted
// fill pixel, `kernel` steps positions (null for none), `scratch`, `xs` and
// `ys` hold n positions, `out` is the first pixel.
template <class T, size_t NC>
[[gnu::always_inline]] inline void affine_nearest_row(const T* src, uint64_t H, uint64_t W, size_t C,
                                                      BorderMode mode, const T* fill_px, const AffineSetup& s,
                                                      uint64_t j, uint64_t i0, uint64_t n, PositionStepKernel kernel,
                                                      int64_t* scratch, int32_t* xs, int32_t* ys, T* out) {
    if constexpr (NC != 0) C = NC;
    const double jd = static_cast<double>(j);
    // The biased indices (X >> 32) of the columns.
    shifted_row(fixed_row_start(s.m.b * jd + s.kx, true), s.step_x, i0, n, 32, 0, kernel, scratch, xs);
    shifted_row(fixed_row_start(s.m.e * jd + s.ky, true), s.step_y, i0, n, 32, 0, kernel, scratch, ys);
    const int64_t w = static_cast<int64_t>(W);
    const int64_t h = static_cast<int64_t>(H);
    for (uint64_t i = 0; i < n; ++i, out += C) {
        const int64_t xi = int64_t{xs[i]} - kBiasInt;
        const int64_t yi = int64_t{ys[i]} - kBiasInt;
        if (xi >= 0 && xi < w && yi >= 0 && yi < h) {
            put_pixel<NC>(out, src + (static_cast<size_t>(yi) * W + static_cast<size_t>(xi)) * C, C);
            continue;
        }
        const FoldedIndex fx = fold_index(xi, W, mode);
        const FoldedIndex fy = fold_index(yi, H, mode);
        put_pixel<NC>(out, fx && fy ? src + (*fy * W + *fx) * C : fill_px, C);
    }
}

// The uint8 instance (fixed-point bilinear blend, AVX2 twin, explicit kernel
// for three channels).
ImageBuffer warp_affine_u8(const ImageBuffer& src, const AffineMatrix& inverse, const PixelSize& out,
                           Interpolation interpolation, BorderMode mode, std::span<const double> fill);

}  // namespace warp_detail

}  // namespace kavro
