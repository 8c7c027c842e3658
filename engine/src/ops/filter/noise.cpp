/*
 * Builds a 65536-entry table of inverse-normal values once per process, then turns each 64-bit
 * draw of a random stream into four normal samples by using its 16-bit fields as table indices.
 * make_noise_field draws either every value or a smaller grid that is resized up to the image.
 * add_gaussian_noise scales mean and std to the element range, draws the field, and only then
 * dispatches on the element type. The add loops give a prefix of each run to the SSE2 kernels when
 * the gate allows it and finish the rest with the same portable formulas.
 */
#include "ops/filter/noise.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/once.hpp"
#include "ops/failure.hpp"
#include "ops/filter/noise_sse2.hpp"
#include "ops/resize/resize.hpp"

namespace kavro {

namespace {

// Acklam's published coefficients.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                          1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                          6.680131188771972e+01,  -1.328068155288572e+01};
constexpr double kC[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                          -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                          3.754408661907416e+00};

// Only p below this uses the tail formula; the upper tail reuses it through symmetry, so one set
// of tail coefficients serves both ends.
constexpr double kLowSeam = 0.02425;
constexpr double kHighSeam = 1.0 - kLowSeam;  // 0.97575

std::vector<float> build_inverse_normal_table() {
    std::vector<float> table(kInverseNormalTableSize);
    for (size_t i = 0; i < kInverseNormalTableSize; ++i) {
        // Each entry sits at the midpoint of its 1/65536 slice, so p never reaches 0 or 1, where
        // the logarithm would diverge: i = 0 gives p = 2^-17 and i = 65535 gives 1 - 2^-17.
        const double p = (static_cast<double>(i) + 0.5) * 0x1.0p-16;  // exact
        table[i] = static_cast<float>(inverse_normal_cdf(p));
    }
    return table;
}

float noise_value(const float* table, uint64_t word, unsigned field, float mean, float std) {
    // Field f takes bits 16f to 16f + 15, so field 2 shifts by 32. The product is rounded to float
    // before mean is added.
    const float product = table[(word >> (16 * field)) & 0xFFFF] * std;
    return product + mean;
}

// (e + n) + 0.5 clamped to [0, 255] and truncated: rounding half up with
// saturation. NaN gives 0.
inline uint8_t noisy_u8(uint8_t e, float n) {
    const float v = (static_cast<float>(e) + n) + 0.5f;
    // The clamp runs before the int conversion, which keeps the conversion in range. Examples: e =
    // 200, n = 60.3 gives 260.8 and then 255; e = 10, n = -10.6 gives -0.1 and then 0; e = 10, n =
    // 2.5 gives 13.
    return static_cast<uint8_t>(static_cast<int>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f));
}

// e + n clamped to [0, 1]; the comparisons are false for NaN, which stays.
inline float noisy_f32(float e, float n) {
    const float v = e + n;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The explicit kernel, where the gate allows it, takes the start of the run.
void add_noise_u8(uint8_t* px, const float* noise, uint64_t n) {
    uint64_t i = 0;
    // The kernel returns the count it left, so i starts after its prefix: for n = 37 it does 32,
    // returns 5, and i becomes 32.
    if (simd_kernels_allowed(KernelIsa::Sse2)) i = n - add_noise_u8_sse2(px, noise, n);
    for (; i < n; ++i) px[i] = noisy_u8(px[i], noise[i]);
}

void add_noise_f32(float* px, const float* noise, uint64_t n) {
    uint64_t i = 0;
    // Four lanes a step: for n = 10 the kernel does 8 and the loop finishes elements 8 and 9.
    if (simd_kernels_allowed(KernelIsa::Sse2)) i = n - add_noise_f32_sse2(px, noise, n);
    for (; i < n; ++i) px[i] = noisy_f32(px[i], noise[i]);
}

// Adds the field to the pixels' elements: element by element when the field
// has every channel, else one value a pixel, shared by its channels.
template <class T, void (*AddRun)(T*, const float*, uint64_t), T (*Noisy)(T, float)>
void add_field(T* px, const float* field, uint64_t pixels, uint64_t channels, bool every_channel) {
    if (every_channel) {
        // With one value per element, the field has the pixels' layout, so one flat run covers it.
        // This also holds when C is 1 and per_channel is false.
        AddRun(px, field, pixels * channels);
        return;
    }
    // One value per pixel, field[k], goes to all of the pixel's channels through the portable
    // formula only.
    for (uint64_t k = 0; k < pixels; ++k)
        for (uint64_t c = 0; c < channels; ++c) px[k * channels + c] = Noisy(px[k * channels + c], field[k]);
}

}  // namespace

double inverse_normal_cdf(double p) {
    if (p < kLowSeam) {
        const double q = std::sqrt(std::log(p) * -2.0);
        const double num = ((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5];
        const double den = (((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1.0;
        return num / den;
    }
    // 1 - p falls below kLowSeam here, and the tail result is negated.
    if (p > kHighSeam) return -inverse_normal_cdf(1.0 - p);
    // The central formula is odd in q, so p = 0.5 gives exactly 0.
    const double q = p - 0.5;
    const double r = q * q;
    const double num = ((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5];
    const double den = ((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1.0;
    return (q * num) / den;
}

namespace {
constinit BuiltOnce<std::vector<float>> g_inverse_normal_table;
}  // namespace

std::span<const float> inverse_normal_table() { return g_inverse_normal_table.get(build_inverse_normal_table); }

void fill_gaussian_noise(RandomStream& stream, std::span<float> out, float mean, float std) {
    const float* table = inverse_normal_table().data();
    const size_t n = out.size();
    float* o = out.data();
    // A local copy of the state stays in registers through the loop.
    RandomStream s = stream;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t word = next_u64(s);
        o[i] = noise_value(table, word, 0, mean, std);
        o[i + 1] = noise_value(table, word, 1, mean, std);
        o[i + 2] = noise_value(table, word, 2, mean, std);
        o[i + 3] = noise_value(table, word, 3, mean, std);
    }
    // One to three leftover values still consume a whole draw, and its unused high fields are
    // discarded. For n = 10, two draws give 8 values and a third gives fields 0 and 1.
    if (i < n) {
        const uint64_t word = next_u64(s);
        for (unsigned f = 0; i + f < n; ++f) o[i + f] = noise_value(table, word, f, mean, std);
    }
    // The advanced state is written back, so the next call continues the stream.
    stream = s;
}

std::vector<float> make_noise_field(RandomStream& stream, uint64_t height, uint64_t width, uint64_t channels,
                                    float mean, float std, double noise_scale_factor) {
    if (noise_scale_factor >= 1.0) {
        std::vector<float> field(static_cast<size_t>(height * width * channels));
        fill_gaussian_noise(stream, field, mean, std);
        return field;
    }
    const double f = noise_scale_factor;  // NaN lands here and gives a 1 x 1 grid
    // For H = 100 and f = 0.25 the grid has 25 rows. For H = 3 the product 0.75 truncates to 0,
    // and the max raises it to 1.
    const uint64_t sh = std::max<uint64_t>(1, trunc_saturate<uint64_t>(static_cast<double>(height) * f));
    const uint64_t sw = std::max<uint64_t>(1, trunc_saturate<uint64_t>(static_cast<double>(width) * f));
    std::vector<float> grid(static_cast<size_t>(sh * sw * channels));
    fill_gaussian_noise(stream, grid, mean, std);
    return resize_linear_f32(grid, {sh, sw}, channels, {height, width});
}

Status add_gaussian_noise(ImageBuffer& buffer, RandomStream& stream, bool per_channel, double mean, double std,
                          double noise_scale_factor) {
    const bool is_u8 = buffer.dtype() == ImageDtype::Uint8;
    const double scale = is_u8 ? 255.0 : 1.0;
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    // With per_channel false the field has one channel, which is later spread over every channel
    // of the pixel.
    const uint64_t field_channels = per_channel ? C : 1;
    const auto mean32 = static_cast<float>(mean * scale);
    const auto std32 = static_cast<float>(scale * std);
    // Drawn before the element type is looked at, as the stream's use is part
    // of the transform's behaviour even for a buffer that then fails.
    const std::vector<float> field = make_noise_field(stream, H, W, field_channels, mean32, std32, noise_scale_factor);
    const uint64_t pixels = H * W;

    switch (buffer.dtype()) {
        case ImageDtype::Uint8:
            add_field<uint8_t, add_noise_u8, noisy_u8>(buffer.span<uint8_t>().data(), field.data(), pixels, C,
                                                       field_channels == C);
            return {};
        case ImageDtype::Float32:
            add_field<float, add_noise_f32, noisy_f32>(buffer.span<float>().data(), field.data(), pixels, C,
                                                       field_channels == C);
            return {};
        // These types leave the switch and fail, after the field has already advanced the stream.
        case ImageDtype::Uint16:
        case ImageDtype::Int32:
            break;
    }
    return err(subject_unsupported_dtype(buffer.dtype()));
}

}  // namespace kavro
