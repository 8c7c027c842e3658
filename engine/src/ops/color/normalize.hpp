#pragma once
// Normalize: every element of an image to float32, either by fixed per-channel
// mean and std (standard mode) or by the image's own statistics.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/buffer.hpp"
#include "core/error.hpp"
#include "core/modes.hpp"

namespace kavro {

// Fits a list to C channels: one value is repeated, exactly C values are
// taken as they are; anything else fails with InvalidParameter naming the
// list ("mean" or "std") after the subject (ops/failure.hpp).
Result<std::vector<double>> broadcast_channel_values(std::span<const double> values, uint64_t channels,
                                                     std::string_view name);

// x -> (x - mean[c] * max) / (std[c] * max) for every element, into a new
// float32 buffer of the same shape. The input is left as it was.
Result<ImageBuffer> normalize_standard(const ImageBuffer& image, std::span<const double> mean,
                                       std::span<const double> std, double max_pixel_value);

// The 12-lane patterns of the 3-channel 8-bit path: four pixels' worth of
// the three channels' coefficients.
using Rgb8Pattern = std::array<float, 12>;

// out[i] = float(src[i]) * scale[i % 12] + offset[i % 12] in float32, a
// multiplication rounded and then an addition rounded, for n = src.size()
// elements of a 3-channel image. Takes its AVX2 build on an AVX2 CPU and the
// explicit kernel for the bulk when simd_kernels_allowed().
void normalize_rgb8(std::span<const uint8_t> src, std::span<float> dst, const Rgb8Pattern& scale,
                    const Rgb8Pattern& offset);

// One group per channel first .. end - 1, each holding that one channel.
std::vector<std::vector<uint64_t>> make_channel_groups(uint64_t first, uint64_t end);

// The image normalised by its own statistics into a new float32 buffer of the
// same shape: mean and standard deviation (image modes) or minimum and
// maximum (min_max modes), over all channels or per channel. `mode` must not
// be standard.
ImageBuffer normalize_by_statistics(const ImageBuffer& image, NormalizationMode mode);

}  // namespace kavro
