#pragma once
// The parameter arithmetic of ElasticTransform around its random fields: the
// grid the noise is drawn and blurred on, the blur kernel's size and the
// strength the blurred fields are scaled by.
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"

namespace kavro {

struct ElasticGrid {
    double reduction = 1.0;  // image pixels per grid cell
    uint64_t grid_h = 1, grid_w = 1;
    double grid_sigma = 0.0;  // sigma in grid cells
    uint64_t ksize = 1;       // odd, at most twice the grid's longer side plus one
};

// A sigma above 8 (without `approximate`) draws on a grid reduced by sigma / 4,
// on which sigma is 4 and the kernel at most 33 taps; otherwise the grid is the
// image, with a 17-tap kernel when `approximate` is set and 8 sigma + 1 taps
// (made odd) when not.
ElasticGrid elastic_grid(uint64_t height, uint64_t width, double sigma, bool approximate);

// Divides every value of every field by the largest |v| over all of them
// (float, NaN ignored) when that is above 1e-6: one divisor for both fields,
// so their relative strength survives.
void normalise_gaussian_noise(std::vector<DisplacementField>& fields);

// alpha / reduction held to [-1e9, 1e9] (NaN passes) as a float.
float elastic_strength(double alpha, double reduction);

}  // namespace kavro
