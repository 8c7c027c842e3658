/*
 * Normalizes images into new float32 buffers, either by given per-channel mean and std or by the
 * image's own statistics. normalize_standard broadcasts mean and std to the channel count, folds
 * max_pixel_value into a mean m and a reciprocal inv per channel, and picks a path by element
 * type: 3-channel uint8 through 12-lane scale and offset patterns with the AVX2 kernel on a
 * prefix, other uint8 through per-channel tables, the rest through double arithmetic.
 * normalize_by_statistics copies to float32, groups channels, then rescales each group in place by
 * its mean and deviation or by its minimum and range.
 */
#include "ops/color/normalize.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/color/normalize_avx2.hpp"
#include "ops/failure.hpp"

namespace kavro {

// ---- Standard mode ----------------------------------------------------------

Result<std::vector<double>> broadcast_channel_values(std::span<const double> values, uint64_t channels,
                                                     std::string_view name) {
    // A single value applies to every channel, e.g. mean {0.5} with 3 channels gives {0.5, 0.5,
    // 0.5}; any other count must equal the channel count, else an invalid-parameter error naming
    // the parameter.
    if (values.size() == 1) return std::vector<double>(channels, values[0]);
    if (values.size() == channels) return std::vector<double>(values.begin(), values.end());
    return err(CoreError::invalid_parameter(std::string(kSubject) + ": " + std::string(name) + " has " +
                                            std::to_string(values.size()) + " values but the image has " +
                                            std::to_string(channels) + " channels"));
}

namespace {

// The scalar formula of the 3-channel path from element `i` on. The pattern
// index is i % 12, so any start continues the channel phase.
[[gnu::always_inline]] inline void normalize_rgb8_tail(const uint8_t* src, float* dst, size_t i, size_t n,
                                                       const Rgb8Pattern& scale, const Rgb8Pattern& offset) {
    // Four pixels at a time, lane by lane.
    for (; i + 12 <= n; i += 12) {
        for (size_t k = 0; k < 12; ++k) dst[i + k] = static_cast<float>(src[i + k]) * scale[k] + offset[k];
    }
    // The last fewer than 12 elements take the pattern entry at i % 12.
    for (; i < n; ++i) dst[i] = static_cast<float>(src[i]) * scale[i % 12] + offset[i % 12];
}

[[gnu::always_inline]] inline void normalize_rgb8_body(const uint8_t* src, float* dst, size_t n,
                                                       const Rgb8Pattern& scale, const Rgb8Pattern& offset,
                                                       bool explicit_kernel) {
    size_t i = 0;
    // The kernel does a prefix and returns how many elements it left, so i is where the scalar
    // tail starts.
    if (explicit_kernel) i = n - normalize_rgb8_avx2(src, dst, n, scale, offset);
    normalize_rgb8_tail(src, dst, i, n, scale, offset);
}

// Every element type other than the 8-bit ones: one rounding to float32 at the
// end of 64-bit arithmetic. int32 goes through float32 first, as the wider
// types are read as float32 values.
template <class T>
void normalize_to_f32(std::span<const T> src, std::span<float> dst, const std::vector<double>& m,
                      const std::vector<double>& inv) {
    const size_t C = m.size();
    size_t c = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        double x;
        // int32 is first rounded to float32, so large values lose low bits before the subtraction;
        // e.g. 16777217 reads as 16777216.
        if constexpr (std::is_same_v<T, int32_t>) {
            x = static_cast<double>(static_cast<float>(src[i]));
        } else {
            x = static_cast<double>(src[i]);
        }
        // The only rounding to float32; c cycles through 0..C-1 along the interleaved channels.
        dst[i] = static_cast<float>((x - m[c]) * inv[c]);
        if (++c == C) c = 0;
    }
}

// 8-bit images of any channel count but 3: one 256-entry table per channel,
// so no element needs 64-bit arithmetic.
void normalize_u8_table(std::span<const uint8_t> src, std::span<float> dst, const std::vector<double>& m,
                        const std::vector<double>& inv) {
    const size_t C = m.size();
    // Each entry is the double formula of normalize_to_f32 rounded once, so an element costs one
    // lookup.
    std::vector<float> table(C * 256);
    for (size_t c = 0; c < C; ++c) {
        for (int v = 0; v < 256; ++v) table[c * 256 + v] = static_cast<float>((v - m[c]) * inv[c]);
    }
    size_t c = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        dst[i] = table[c * 256 + src[i]];
        if (++c == C) c = 0;
    }
}

}  // namespace

void normalize_rgb8(std::span<const uint8_t> src, std::span<float> dst, const Rgb8Pattern& scale,
                    const Rgb8Pattern& offset) {
    // The kernel and the tail write one float per input byte.
    if (dst.size() < src.size()) internal_error("kavro: normalize output shorter than its input");
    twin<normalize_rgb8_body>(src.data(), dst.data(), src.size(), scale, offset, simd_kernels_allowed());
}

Result<ImageBuffer> normalize_standard(const ImageBuffer& image, std::span<const double> mean,
                                       std::span<const double> std, double max_pixel_value) {
    const uint64_t C = image.channels();
    KAVRO_ASSIGN_OR_RETURN(std::vector<double> mean_c, broadcast_channel_values(mean, C, "mean"));
    KAVRO_ASSIGN_OR_RETURN(std::vector<double> std_c, broadcast_channel_values(std, C, "std"));
    std::vector<double> m(C), inv(C);
    for (uint64_t c = 0; c < C; ++c) {
        // Mean and std are in units of max_pixel_value; e.g. mean 0.5 and std 0.25 with 255 give m
        // = 127.5 and inv = 1 / 63.75, about 0.0157. A std of 0 gives an infinite inv under IEEE
        // division.
        m[c] = mean_c[c] * max_pixel_value;
        inv[c] = 1.0 / (std_c[c] * max_pixel_value);
    }

    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Float32, image.shape());
    std::span<float> dst = out.span<float>();
    dispatch_dtype(image.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        std::span<const T> src = image.span<T>();
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (C == 3) {
                Rgb8Pattern scale{}, offset{};
                // The 12 lanes repeat channels 0, 1, 2 four times; offset = -m * inv, so x * scale
                // + offset equals (x - m) * inv up to float rounding.
                for (size_t k = 0; k < 12; ++k) {
                    scale[k] = static_cast<float>(inv[k % 3]);
                    offset[k] = static_cast<float>(inv[k % 3] * -m[k % 3]);
                }
                normalize_rgb8(src, dst, scale, offset);
            } else {
                normalize_u8_table(src, dst, m, inv);
            }
        } else {
            normalize_to_f32<T>(src, dst, m, inv);
        }
    });
    return out;
}

// ---- By image statistics ----------------------------------------------------

std::vector<std::vector<uint64_t>> make_channel_groups(uint64_t first, uint64_t end) {
    std::vector<std::vector<uint64_t>> groups;
    // One single-channel group per channel in [first, end); empty when first >= end.
    for (uint64_t c = first; c < end; ++c) groups.push_back({c});
    return groups;
}

namespace {

// The elements as float32 in memory order: 8- and 16-bit values exactly,
// int32 to the nearest float32.
ImageBuffer to_f32_copy(const ImageBuffer& image) {
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Float32, image.shape());
    std::span<float> dst = out.span<float>();
    dispatch_dtype(image.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        std::span<const T> src = image.span<T>();
        for (size_t i = 0; i < src.size(); ++i) dst[i] = static_cast<float>(src[i]);
    });
    return out;
}

// NaN stays NaN; std::clamp would keep it too, but this says so.
double clamp20(double v) {
    if (v < -20.0) return -20.0;
    if (v > 20.0) return 20.0;
    return v;
}

// Visits the elements of one group: pixel by pixel, and within a pixel in the
// group's channel order.
template <class F>
void for_group(std::span<float> data, uint64_t C, const std::vector<uint64_t>& group, F&& f) {
    // A channel count of 0 gives no pixels instead of a division by zero.
    const size_t pixels = C == 0 ? 0 : data.size() / C;
    for (size_t p = 0; p < pixels; ++p) {
        float* px = data.data() + p * C;
        for (uint64_t ch : group) f(px[ch]);
    }
}

}  // namespace

ImageBuffer normalize_by_statistics(const ImageBuffer& image, NormalizationMode mode) {
    // Only the statistic modes are handled here.
    if (mode == NormalizationMode::Standard) internal_error("kavro: standard mode has no image statistics");
    ImageBuffer out = to_f32_copy(image);
    std::span<float> data = out.span<float>();
    const uint64_t H = image.height(), W = image.width(), C = image.channels();

    // image_per_channel divides by the bare deviation unless the input was
    // 8-bit, where a constant channel would otherwise divide zero by zero.
    const double epsilon =
        (mode == NormalizationMode::ImagePerChannel && image.dtype() != ImageDtype::Uint8) ? 0.0 : 1e-4;

    const bool per_channel_mode =
        mode == NormalizationMode::ImagePerChannel || mode == NormalizationMode::MinMaxPerChannel;
    // A single channel makes one group either way.
    const bool per_channel = per_channel_mode && C > 1;
    std::vector<std::vector<uint64_t>> groups;
    if (per_channel) {
        groups = make_channel_groups(0, C);
    } else {
        // Otherwise one group holds every channel, so all channels share one set of statistics.
        groups.emplace_back();
        for (uint64_t c = 0; c < C; ++c) groups.back().push_back(c);
    }

    const bool image_modes = mode == NormalizationMode::Image || mode == NormalizationMode::ImagePerChannel;
    for (const auto& group : groups) {
        // N counts the group's elements, e.g. 18 for a 2 x 3 image with a 3-channel group; an
        // empty image uses 1 so the mean is not 0 / 0.
        const double product = static_cast<double>(H) * static_cast<double>(W) * static_cast<double>(group.size());
        const double N = product == 0.0 ? 1.0 : product;
        if (image_modes) {
            double sum = 0.0;
            for_group(data, C, group, [&](float x) { sum += static_cast<double>(x); });
            const double mean = sum / N;
            double sq = 0.0;
            for_group(data, C, group, [&](float x) {
                const double d = static_cast<double>(x) - mean;
                sq += d * d;
            });
            // Population deviation plus epsilon; e.g. elements 0 and 2 give mean 1, sq 2 and d = 1
            // + epsilon.
            const double d = std::sqrt(sq / N) + epsilon;
            // Results are clamped to [-20, 20]; a NaN element stays NaN.
            for_group(data, C, group,
                      [&](float& x) { x = static_cast<float>(clamp20((static_cast<double>(x) - mean) / d)); });
        } else {
            double lo = INFINITY, hi = -INFINITY;
            for_group(data, C, group, [&](float x) {
                const double v = static_cast<double>(x);
                // NaN elements are skipped; a group of only NaN leaves lo at +infinity and hi at
                // -infinity.
                if (v != v) return;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            });
            if (per_channel) {
                // epsilon is 1e-4 here, being 0 only in ImagePerChannel; e.g. lo = 10, hi = 20
                // give d = 10.0001, and 15 maps to about 0.49999.
                const double d = (hi - lo) + epsilon;
                for_group(data, C, group,
                          [&](float& x) { x = static_cast<float>(clamp20((static_cast<double>(x) - lo) / d)); });
            } else {
                // fmax: a NaN range (infinite elements) falls back to the floor.
                const double d = std::fmax(hi - lo, DBL_MIN);
                // Shared min-max is not clamped; a constant group has range 0, floored to DBL_MIN,
                // so each of its elements maps to 0.
                for_group(data, C, group, [&](float& x) { x = static_cast<float>((static_cast<double>(x) - lo) / d); });
            }
        }
    }
    return out;
}

}  // namespace kavro
