#include "ops/elastic_fields.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/error.hpp"
#include "ops/noise.hpp"
#include "ops/resize.hpp"

namespace kavro {

namespace {

// grid_h * grid_w values, zeroed; a field whose byte size cannot be
// represented is a broken invariant.
std::vector<float> new_field(uint64_t rows, uint64_t cols) {
    constexpr uint64_t kMaxValues = std::numeric_limits<size_t>::max() / sizeof(float);
    if (cols != 0 && rows > kMaxValues / cols) internal_error("kavro: displacement field too large");
    return std::vector<float>(static_cast<size_t>(rows * cols), 0.0f);
}

// acc[x] = acc[x] + src[x] * k for x in [0, n): eight values at a time in two
// groups of four, each product and sum rounded on its own as in the scalar
// remainder.
inline void accumulate_scaled(float* acc, const float* src, float k, size_t n) {
    using V4 = float __attribute__((vector_size(16)));
    const V4 kv = {k, k, k, k};
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        V4 a0, a1, s0, s1;
        std::memcpy(&a0, acc + x, sizeof a0);
        std::memcpy(&a1, acc + x + 4, sizeof a1);
        std::memcpy(&s0, src + x, sizeof s0);
        std::memcpy(&s1, src + x + 4, sizeof s1);
        a0 = a0 + s0 * kv;
        a1 = a1 + s1 * kv;
        std::memcpy(acc + x, &a0, sizeof a0);
        std::memcpy(acc + x + 4, &a1, sizeof a1);
    }
    for (; x < n; ++x) acc[x] = acc[x] + src[x] * k;
}

}  // namespace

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
    const size_t n = taps.size();
    const size_t r = n / 2;
    const size_t w = static_cast<size_t>(cols);
    std::vector<float> mid(out.size(), 0.0f);
    // One row padded with r copies of its edge values on each side, so the
    // row pass runs without border tests.
    std::vector<float> line(w + 2 * r);
    for (size_t y = 0; y < rows; ++y) {
        const float* in = field.data() + y * w;
        std::fill(line.begin(), line.begin() + r, in[0]);
        std::copy(in, in + w, line.begin() + r);
        std::fill(line.begin() + r + w, line.end(), in[w - 1]);
        float* t = mid.data() + y * w;
        for (size_t p = 0; p < n; ++p) accumulate_scaled(t, line.data() + p, taps[p], w);
    }
    const int64_t last = static_cast<int64_t>(rows) - 1;
    for (size_t y = 0; y < rows; ++y) {
        float* o = out.data() + y * w;
        for (size_t p = 0; p < n; ++p) {
            // The clamped source row is read in place.
            const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(y + p) - static_cast<int64_t>(r), 0, last);
            accumulate_scaled(o, mid.data() + static_cast<size_t>(s) * w, taps[p], w);
        }
    }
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
        std::vector<float> b = convolve_field_separable(noise.values, grid_h, grid_w, kernel.taps);
        std::vector<float>().swap(noise.values);  // released once blurred
        for (float& v : b) v = v * strength;
        if (grid_h != height || grid_w != width) b = upsample_displacement_field(b, grid_h, grid_w, height, width);
        finished.push_back(DisplacementField{height, width, std::move(b)});
    }
    return finished;
}

}  // namespace kavro
