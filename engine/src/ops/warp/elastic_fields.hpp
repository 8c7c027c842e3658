#pragma once
// The random displacement fields of the elastic transform: noise drawn on a
// grid that may be coarser than the image, blurred with a Gaussian kernel,
// scaled by the strength and stretched to the image by the float32 linear
// resize. The blur works on the grid, so its cost follows the grid, not the
// image.
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "core/rng.hpp"
#include "ops/filter/blur.hpp"

namespace kavro {

// `count` fields of grid_h x grid_w values, drawn one after the other from
// the stream. Uniform: one draw per value, ((x >> 40) * 2^-24) * 2 - 1, in
// [-1, 1). Gaussian (every other distribution): the inverse-normal table at
// the four 16-bit parts of each draw, so ceil(grid_h * grid_w / 4) draws per
// field. A count of 0 draws nothing.
std::vector<DisplacementField> draw_displacement_noise(uint64_t count, uint64_t grid_h, uint64_t grid_w,
                                                       NoiseDistribution distribution, RandomStream& stream);

// The largest |v| over `values` and `start`, NaN never counting (a value
// replaces the maximum only when it is greater).
float max_magnitude(std::span<const float> values, float start);

// values[k] = values[k] / divisor for every k.
void divide_values(std::span<float> values, float divisor);

// Each field in turn: blurred (convolve_field_separable), every value times
// `strength`, and resized to height x width when the grid differs from it.
// Consumes the noise fields; the results keep their order.
std::vector<DisplacementField> smooth_displacement_fields(std::vector<DisplacementField> fields, uint64_t grid_h,
                                                          uint64_t grid_w, const GaussianKernel& kernel,
                                                          float strength, uint64_t height, uint64_t width);

// A new rows x cols field: each row correlated with the taps (tap P at offset
// P - r), then each column, the edge value repeated beyond every border. Each
// sum starts from 0 and adds the products in tap order, every product and sum
// rounded to float. Reads the first rows * cols values of `field`.
std::vector<float> convolve_field_separable(std::span<const float> field, uint64_t rows, uint64_t cols,
                                            std::span<const float> taps);

// The grid_h x grid_w field resized as a whole to height x width by the
// float32 linear resize; the values are not rescaled.
std::vector<float> upsample_displacement_field(std::span<const float> field, uint64_t grid_h, uint64_t grid_w,
                                               uint64_t height, uint64_t width);

}  // namespace kavro
