#pragma once
// Gaussian noise by table lookup, and the GaussNoise pass over one buffer.
//
// Sixteen random bits pick one of 65536 precomputed values of the inverse
// normal distribution, so one draw of a stream yields four normal samples and
// no logarithm or rejection loop runs per sample.
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/error.hpp"
#include "core/rng.hpp"

namespace kavro {

inline constexpr size_t kInverseNormalTableSize = 65536;

// Acklam's rational approximation of the inverse normal distribution function,
// without the refinement step, in doubles. 0 < p < 1; both seams (0.02425 and
// 0.97575) belong to the central formula.
double inverse_normal_cdf(double p);

// Entry i is inverse_normal_cdf((i + 0.5) / 65536) rounded to float: strictly
// increasing and antisymmetric. Built once per process by its first user
// (others wait), read without locking afterwards.
std::span<const float> inverse_normal_table();

// Fills `out` with table[index] * std + mean (float, product rounded, then the
// sum). Each draw of the stream gives four indices, its 16-bit fields from the
// least significant up; a partial last group still takes a whole draw, so n
// values advance the stream by ceil(n / 4) draws.
void fill_gaussian_noise(RandomStream& stream, std::span<float> out, float mean, float std);

// H * W * C noise values, row-major. A factor below 1 (NaN included) draws a
// grid of max(1, trunc(H * f)) x max(1, trunc(W * f)) and resizes it up by
// the float32 linear resize of images; otherwise every value is drawn.
std::vector<float> make_noise_field(RandomStream& stream, uint64_t height, uint64_t width, uint64_t channels,
                                    float mean, float std, double noise_scale_factor);

// Adds noise drawn from `stream` to one buffer; streams seeded alike give
// buffers of one shape one pattern. mean and std are fractions of the element
// range (255 for uint8, 1 otherwise). per_channel false moves all channels of
// a pixel by one value. uint8 rounds half up and saturates; float32 clamps to
// [0, 1], NaN staying NaN. uint16 and int32 fail with "{subject}: unsupported
// image dtype {}" (ops/failure.hpp) after the field is drawn.
Status add_gaussian_noise(ImageBuffer& buffer, RandomStream& stream, bool per_channel, double mean, double std,
                          double noise_scale_factor);

}  // namespace kavro
