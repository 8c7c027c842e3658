#include "dispatch/elastic_params.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "ops/warp/elastic_fields.hpp"

namespace kavro {

namespace {

// Noise whose largest magnitude is at or below this is left as drawn rather
// than divided by a near-zero maximum.
constexpr float kFlatNoise = 1e-6f;

}  // namespace

ElasticGrid elastic_grid(uint64_t height, uint64_t width, double sigma, bool approximate) {
    ElasticGrid g;
    g.reduction = (sigma <= 8.0 || approximate) ? 1.0 : 0.25 * sigma;
    g.grid_h = std::max<uint64_t>(1, trunc_saturate<uint64_t>(std::ceil(static_cast<double>(height) / g.reduction)));
    g.grid_w = std::max<uint64_t>(1, trunc_saturate<uint64_t>(std::ceil(static_cast<double>(width) / g.reduction)));
    g.grid_sigma = sigma / g.reduction;
    g.ksize = approximate ? 17 : trunc_saturate<uint64_t>(round_half_away(8.0 * g.grid_sigma + 1.0)) | 1;
    // Past twice the grid's longer side a kernel only repeats edge values.
    const uint64_t longer = std::max(g.grid_h, g.grid_w);
    const uint64_t cap = longer > (UINT64_MAX - 1) / 2 ? UINT64_MAX : 2 * longer + 1;
    g.ksize = std::min(g.ksize, cap);
    return g;
}

void normalise_gaussian_noise(std::vector<DisplacementField>& fields) {
    float m = 0.0f;
    for (const DisplacementField& f : fields) m = max_magnitude(f.values, m);
    if (!(m > kFlatNoise)) return;
    for (DisplacementField& f : fields) divide_values(f.values, m);
}

float elastic_strength(double alpha, double reduction) {
    double scaled = alpha / reduction;
    if (scaled < -1e9) scaled = -1e9;
    if (scaled > 1e9) scaled = 1e9;
    return static_cast<float>(scaled);
}

}  // namespace kavro
