// Dispatcher case: ElasticTransform.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/numeric.hpp"
#include "dispatch/cases.hpp"
#include "dispatch/elastic_params.hpp"
#include "geo/geo_op.hpp"
#include "ops/filter/blur.hpp"
#include "ops/warp/elastic_fields.hpp"

namespace kavro {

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
    if (!(m > 1e-6f)) return;
    for (DisplacementField& f : fields) divide_values(f.values, m);
}

float elastic_strength(double alpha, double reduction) {
    double scaled = alpha / reduction;
    if (scaled < -1e9) scaled = -1e9;
    if (scaled > 1e9) scaled = 1e9;
    return static_cast<float>(scaled);
}

Status dispatch_case(const ElasticTransform& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // A large sigma blurs on a reduced grid: the blur then costs the grid, not
    // the image, and only the finished fields are stretched up.
    const ElasticGrid g = elastic_grid(H, W, t.sigma, t.approximate);
    const GaussianKernel kernel = make_gaussian_kernel(g.grid_sigma, g.ksize);

    std::vector<DisplacementField> fields =
        draw_displacement_noise(t.same_dxdy ? 1 : 2, g.grid_h, g.grid_w, t.noise_distribution, stream);
    if (t.noise_distribution != NoiseDistribution::Uniform) normalise_gaussian_noise(fields);
    fields = smooth_displacement_fields(std::move(fields), g.grid_h, g.grid_w, kernel,
                                        elastic_strength(t.alpha, g.reduction), H, W);

    geo::Remap op;
    // Moved, not copied: a conditional expression of fields[0] and
    // std::move(fields[1]) would be a copy of either.
    if (t.same_dxdy) {
        op.dy = fields[0];
    } else {
        op.dy = std::move(fields[1]);
    }
    op.dx = std::move(fields[0]);
    copy_warp_fields(t, op);
    push_record(sample, t, [&] { return ParamValue::object({{"alpha", t.alpha}, {"sigma", t.sigma}}); });
    // Moved into the op variant: a plain `op` argument would be copied into a
    // temporary variant, fields and all.
    return apply_geo_op(sample, GeoOp(std::move(op)), run.remove_invisible);
}

}  // namespace kavro
