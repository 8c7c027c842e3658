// Times boxes and keypoints through elastic displacement fields on a
// 1024 x 1024 image with 100 boxes (sides 16 to 400 pixels) and 100
// keypoints, single thread, for fields from mild to folding, with the
// source-point index left to itself and with the plain scans only. The target
// bench_elastic_annotations (see bench/README.md).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/rng.hpp"
#include "dispatch/elastic_params.hpp"
#include "geo/displacement_annotations.hpp"
#include "ops/filter/blur.hpp"
#include "ops/warp/elastic_fields.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

// Side of the square image in pixels, used for the field size and for the bounds every box and
// keypoint is mapped against.
constexpr uint64_t kSide = 1024;

// Builds the fields an elastic transform would use: Gaussian noise on the reduced grid for sigma,
// normalised, then smoothed and scaled by alpha's strength up to kSide x kSide; the two fields
// become dx and dy. The same seed always yields the same fields.
geo::Remap fields_for(double alpha, double sigma, uint64_t seed) {
    RandomStream s = seed_random_stream(seed);
    const ElasticGrid g = elastic_grid(kSide, kSide, sigma, false);
    auto f = draw_displacement_noise(2, g.grid_h, g.grid_w, NoiseDistribution::Gaussian, s);
    normalise_gaussian_noise(f);
    f = smooth_displacement_fields(std::move(f), g.grid_h, g.grid_w, make_gaussian_kernel(g.grid_sigma, g.ksize),
                                   elastic_strength(alpha, g.reduction), kSide, kSide);
    geo::Remap op;
    op.dx = std::move(f[0]);
    op.dy = std::move(f[1]);
    return op;
}

// Returns milliseconds for one pass over all boxes and keypoints; `kept` receives the sum of what
// each map call returns, so the two locator modes can be compared.
double run_ms(const geo::Remap& op, const std::vector<AnnotatedBox>& boxes,
              const std::vector<AnnotatedKeypoint>& keypoints, SourceIndexUse use, size_t& kept) {
    return bench::time_us([&] {
               // Built inside the timed lambda, so building the source-point index (when Auto
               // chooses one) counts toward the time.
               DisplacementLocator loc(remap_fields_of(op), use);
               kept = 0;
               // Boxes and keypoints are taken by value, so each pass starts from the same inputs.
               for (AnnotatedBox b : boxes) kept += map_bbox_remap(b, loc, kSide, kSide);
               for (AnnotatedKeypoint k : keypoints) kept += map_keypoint_remap(k, loc, true, kSide, kSide);
           }) /
           1000.0;
}

}  // namespace

int main() {
    RandomStream r = seed_random_stream(1);
    std::vector<AnnotatedBox> boxes;
    std::vector<AnnotatedKeypoint> keypoints;
    double area = 0;
    for (int k = 0; k < 100; ++k) {
        const double w = 16 + static_cast<double>(draw_uniform_int(r, 0, 384));
        const double h = 16 + static_cast<double>(draw_uniform_int(r, 0, 384));
        // Drawing x from 0 to kSide - w keeps the box inside the image: for w = 400, x lies
        // between 0 and 624.
        const double x = draw_uniform_f64(r, 0, kSide - w), y = draw_uniform_f64(r, 0, kSide - h);
        boxes.push_back({x, y, x + w, y + h, 1.0, static_cast<uint64_t>(k)});
        keypoints.push_back({draw_uniform_f64(r, 0, kSide), draw_uniform_f64(r, 0, kSide), 0.3, 1.0,
                             static_cast<uint64_t>(k)});
        area += w * h;
    }
    std::printf("1024 x 1024, 100 boxes (%.0f box pixels in all) and 100 keypoints\n", area);
    std::printf("%-28s %10s %12s %12s\n", "fields", "max |d|", "auto (ms)", "plain (ms)");
    const struct {
        const char* name;
        double alpha, sigma;
    } cases[] = {
        {"alpha 1, sigma 50", 1, 50},       {"alpha 120, sigma 6", 120, 6},   {"alpha 1000, sigma 50", 1000, 50},
        {"alpha 3000, sigma 10", 3000, 10}, {"alpha 30000, sigma 50", 30000, 50},
    };
    for (const auto& c : cases) {
        const geo::Remap op = fields_for(c.alpha, c.sigma, 7);
        size_t kept_auto = 0, kept_plain = 0;
        // Each mode keeps its best of three passes; the two modes run alternately within each
        // repetition.
        double t_auto = 1e30, t_plain = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            t_auto = std::min(t_auto, run_ms(op, boxes, keypoints, SourceIndexUse::Auto, kept_auto));
            t_plain = std::min(t_plain, run_ms(op, boxes, keypoints, SourceIndexUse::Never, kept_plain));
        }
        // Differing counts mean the index path and the plain scans disagreed; the counts compared
        // are those from the last repetition.
        std::printf("%-28s %10.1f %12.1f %12.1f%s\n", c.name, remap_fields_of(op).max_magnitude, t_auto, t_plain,
                    kept_auto == kept_plain ? "" : "  (kept counts differ!)");
    }
    return 0;
}
