#include "ops/warp/elastic_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/error.hpp"
#include "core/lanes.hpp"
#include "core/twin.hpp"
#include "ops/filter/noise.hpp"
#include "ops/resize/resize.hpp"

namespace kavro {

namespace {

// grid_h * grid_w values, zeroed; a field whose byte size cannot be
// represented is a broken invariant.
std::vector<float> new_field(uint64_t rows, uint64_t cols) {
    constexpr uint64_t kMaxValues = std::numeric_limits<size_t>::max() / sizeof(float);
    if (cols != 0 && rows > kMaxValues / cols) internal_error("kavro: displacement field too large");
    return std::vector<float>(static_cast<size_t>(rows * cols), 0.0f);
}

// The tap sums of eight vectors of columns from x on, their sums named so
// that they stay in registers across the taps.
template <class V>
[[gnu::always_inline]] inline void tap_sums_8(const float* const* src, const float* taps, size_t n, size_t x,
                                              float* out) {
    constexpr size_t L = V::kWidth;
    V a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    V a4 = V::zero(), a5 = V::zero(), a6 = V::zero(), a7 = V::zero();
    for (size_t p = 0; p < n; ++p) {
        const V k = V::broadcast(taps[p]);
        const float* s = src[p] + x;
        a0 = a0 + V::load(s) * k;
        a1 = a1 + V::load(s + L) * k;
        a2 = a2 + V::load(s + 2 * L) * k;
        a3 = a3 + V::load(s + 3 * L) * k;
        a4 = a4 + V::load(s + 4 * L) * k;
        a5 = a5 + V::load(s + 5 * L) * k;
        a6 = a6 + V::load(s + 6 * L) * k;
        a7 = a7 + V::load(s + 7 * L) * k;
    }
    float* o = out + x;
    a0.store(o);
    a1.store(o + L);
    a2.store(o + 2 * L);
    a3.store(o + 3 * L);
    a4.store(o + 4 * L);
    a5.store(o + 5 * L);
    a6.store(o + 6 * L);
    a7.store(o + 7 * L);
}

// out[x] = sum over p of src[p][x] * taps[p] for x < w, each sum starting from
// 0 and adding the products in tap order, every product and sum rounded to
// float. Eight vectors of columns at a time (enough independent sums to cover
// the latency of the additions), then single vectors, then the last columns
// one by one, all with the same arithmetic. V is the float lane type, F32x4 in
// the portable build and F32x8 in the AVX2 one.
template <class V>
[[gnu::always_inline]] inline void tap_sums(const float* const* src, const float* taps, size_t n, size_t w,
                                            float* out) {
    constexpr size_t L = V::kWidth;
    size_t x = 0;
    for (; x + 8 * L <= w; x += 8 * L) tap_sums_8<V>(src, taps, n, x, out);
    for (; x + L <= w; x += L) {
        V a = V::zero();
        for (size_t p = 0; p < n; ++p) a = a + V::load(src[p] + x) * V::broadcast(taps[p]);
        a.store(out + x);
    }
    for (; x < w; ++x) {
        float a = 0.0f;
        for (size_t p = 0; p < n; ++p) a = a + src[p][x] * taps[p];
        out[x] = a;
    }
}

// The separable blur of a rows x cols field from `in` into `out`, which may
// be `in` itself: each output row is the column pass over the row pass of the
// rows r above to r below it (clamped), and the row passes are kept in a ring
// of at most 2r + 1 rows, computed just before their first use. Output row y
// is written once every input row up to y + r has gone into the ring, so
// writing over the input loses nothing. Every output value is then multiplied
// by `scale` unless it is null.
template <class V>
[[gnu::always_inline]] inline void blur_field_body(const float* in, float* out, size_t rows, size_t cols,
                                                   const float* taps, size_t n, const float* scale) {
    const size_t r = n / 2;
    const size_t slots = std::min(n, rows);
    std::vector<float> ring(slots * cols);
    // One row padded with r copies of its edge values on each side, so the
    // row pass runs without border tests.
    std::vector<float> line(cols + 2 * r);
    std::vector<const float*> src(n);
    size_t next = 0;  // the next input row to go into the ring
    for (size_t y = 0; y < rows; ++y) {
        for (const size_t last = std::min(y + r, rows - 1); next <= last; ++next) {
            const float* row = in + next * cols;
            std::fill(line.begin(), line.begin() + static_cast<ptrdiff_t>(r), row[0]);
            std::copy(row, row + cols, line.begin() + static_cast<ptrdiff_t>(r));
            std::fill(line.begin() + static_cast<ptrdiff_t>(r + cols), line.end(), row[cols - 1]);
            for (size_t p = 0; p < n; ++p) src[p] = line.data() + p;
            tap_sums<V>(src.data(), taps, n, cols, ring.data() + (next % slots) * cols);
        }
        for (size_t p = 0; p < n; ++p) {
            const size_t s = static_cast<size_t>(
                std::clamp<int64_t>(static_cast<int64_t>(y + p) - static_cast<int64_t>(r), 0,
                                    static_cast<int64_t>(rows) - 1));
            src[p] = ring.data() + (s % slots) * cols;
        }
        float* o = out + y * cols;
        tap_sums<V>(src.data(), taps, n, cols, o);
        if (scale != nullptr) {
            const float k = *scale;
            for (size_t x = 0; x < cols; ++x) o[x] = o[x] * k;
        }
    }
}

void blur_field(const float* in, float* out, size_t rows, size_t cols, std::span<const float> taps,
                const float* scale) {
    if (rows == 0 || cols == 0 || taps.empty()) return;
    const auto blur = twin_function<blur_field_body<F32x4>, blur_field_body<F32x8>>();
    blur(in, out, rows, cols, taps.data(), taps.size(), scale);
}

// The largest |v| of n values and `start`, NaN never counting. The lanes
// keep their own maxima, which are then compared with each other: a largest
// value does not depend on the order it is met in.
template <class V>
[[gnu::always_inline]] inline float max_magnitude_body(const float* values, size_t n, float start) {
    constexpr size_t L = V::kWidth;
    const typename V::V zero = V::zero().v;
    V m = V::broadcast(start);
    size_t k = 0;
    for (; k + L <= n; k += L) {
        const typename V::V v = V::load(values + k).v;
        // -v for the negative values: the same magnitude as fabs wherever the
        // comparison can hold (a NaN fails it with either sign).
        const typename V::V a = v < zero ? -v : v;
        m.v = a > m.v ? a : m.v;
    }
    float out = start;
    for (size_t j = 0; j < L; ++j)
        if (m.v[j] > out) out = m.v[j];
    for (; k < n; ++k) {
        const float a = std::fabs(values[k]);
        if (a > out) out = a;
    }
    return out;
}

template <class V>
[[gnu::always_inline]] inline void divide_body(float* values, size_t n, float d) {
    constexpr size_t L = V::kWidth;
    const V dv = V::broadcast(d);
    size_t k = 0;
    for (; k + L <= n; k += L) {
        V a = V::load(values + k);
        a.v = a.v / dv.v;
        a.store(values + k);
    }
    for (; k < n; ++k) values[k] = values[k] / d;
}

}  // namespace

float max_magnitude(std::span<const float> values, float start) {
    return twin_function<max_magnitude_body<F32x4>, max_magnitude_body<F32x8>>()(values.data(), values.size(), start);
}

void divide_values(std::span<float> values, float divisor) {
    twin_function<divide_body<F32x4>, divide_body<F32x8>>()(values.data(), values.size(), divisor);
}

std::vector<DisplacementField> draw_displacement_noise(uint64_t count, uint64_t grid_h, uint64_t grid_w,
                                                       NoiseDistribution distribution, RandomStream& stream) {
    std::vector<DisplacementField> fields;
    fields.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        DisplacementField f{grid_h, grid_w, new_field(grid_h, grid_w)};
        if (distribution == NoiseDistribution::Uniform) {
            // Every step is exact in float: 24 bits scaled, doubled, shifted.
            for (float& v : f.values) {
                const float q = static_cast<float>(next_u64(stream) >> 40) * 0x1.0p-24f;
                v = (q + q) + -1.0f;
            }
        } else {
            fill_gaussian_noise(stream, f.values, 0.0f, 1.0f);
        }
        fields.push_back(std::move(f));
    }
    return fields;
}

std::vector<float> convolve_field_separable(std::span<const float> field, uint64_t rows, uint64_t cols,
                                            std::span<const float> taps) {
    std::vector<float> out = new_field(rows, cols);
    if (rows == 0 || cols == 0) return out;
    if (field.size() / cols < rows) internal_error("kavro: displacement field is shorter than its grid");
    blur_field(field.data(), out.data(), static_cast<size_t>(rows), static_cast<size_t>(cols), taps, nullptr);
    return out;
}

std::vector<float> upsample_displacement_field(std::span<const float> field, uint64_t grid_h, uint64_t grid_w,
                                               uint64_t height, uint64_t width) {
    if (field.size() != grid_h * grid_w) internal_error("kavro: shape/vec length mismatch");
    return resize_linear_f32(field, {grid_h, grid_w}, 1, {height, width});
}

std::vector<DisplacementField> smooth_displacement_fields(std::vector<DisplacementField> fields, uint64_t grid_h,
                                                          uint64_t grid_w, const GaussianKernel& kernel,
                                                          float strength, uint64_t height, uint64_t width) {
    std::vector<DisplacementField> finished;
    finished.reserve(fields.size());
    for (DisplacementField& noise : fields) {
        // Blurred and scaled where it lies: the noise is not needed afterwards.
        std::vector<float> b = std::move(noise.values);
        if (grid_w != 0 && b.size() / grid_w < grid_h)
            internal_error("kavro: displacement field is shorter than its grid");
        b.resize(static_cast<size_t>(grid_h * grid_w));
        blur_field(b.data(), b.data(), static_cast<size_t>(grid_h), static_cast<size_t>(grid_w), kernel.taps,
                   &strength);
        if (grid_h != height || grid_w != width) b = upsample_displacement_field(b, grid_h, grid_w, height, width);
        finished.push_back(DisplacementField{height, width, std::move(b)});
    }
    return finished;
}

}  // namespace kavro
