// Dispatcher cases of the filter family (ops/filter): Gaussian noise and
// Gaussian blur.
#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "dispatch/cases.hpp"
#include "dispatch/photometric.hpp"
#include "ops/filter/blur.hpp"
#include "ops/filter/noise.hpp"

namespace kavro {

Status dispatch_case(const GaussNoise& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const double sigma = draw_uniform_f64(stream, t.std_range.lo, t.std_range.hi);
    const double mean = draw_uniform_f64(stream, t.mean_range.lo, t.mean_range.hi);
    // One seed for every buffer: buffers of one shape get one noise pattern.
    const uint64_t seed = next_u64(stream);
    push_record(sample, t, [&] { return ParamValue::object({{"mean", mean}, {"sigma", sigma}}); });
    return apply_photometric_seeded<GaussNoise>(sample, seed, [&](ImageBuffer& b, RandomStream& s) {
        return add_gaussian_noise(b, s, t.per_channel, mean, sigma, t.noise_scale_factor);
    });
}

namespace {

// An odd size in [lo', hi'], each equally likely, with sizes below 3 raised
// to 3 and an even upper bound raised to the next odd size; 0 (no draw) when
// the upper bound is 0, leaving the size to sigma.
uint64_t draw_blur_ksize(const U64Pair& limit, RandomStream& stream) {
    if (limit.hi == 0) return 0;
    const uint64_t lo = (limit.lo >= 4 ? limit.lo : 3) | 1;
    const uint64_t hi = std::max(limit.hi, lo) | 1;
    const auto j = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>((hi - lo) / 2)));
    return lo + 2 * j;
}

}  // namespace

Status dispatch_case(const GaussianBlur& t, Sample& sample, RandomStream& stream, const RunOptions&) {
    const uint64_t ksize = draw_blur_ksize(t.blur_limit, stream);
    const double sigma = draw_uniform_f64(stream, t.sigma_limit.lo, t.sigma_limit.hi);
    // Sizes stop at twice the image's longer side plus one: past that a
    // kernel only folds back over pixels it already covers, at growing cost.
    const uint64_t side = std::max(sample.image.height(), sample.image.width());
    const uint64_t cap = 2 * side + 1;
    uint64_t k = 0;
    if (ksize != 0) {
        k = std::min(ksize, cap);
    } else {
        const double clamped = std::isnan(sigma) ? 0.0 : std::clamp(sigma, 0.0, 1e9);
        const uint64_t derived = 2 * trunc_saturate<uint64_t>(3.5 * clamped);
        k = derived <= 2 * side ? 0 : cap;
    }
    const GaussianKernel kernel = make_gaussian_kernel(sigma, k);
    push_record(sample, t, [&] {
        return ParamValue::object({{"ksize", static_cast<uint64_t>(kernel.taps.size())}, {"sigma", sigma}});
    });
    return apply_photometric<GaussianBlur>(sample, [&](ImageBuffer& b) { blur_image(b, kernel); });
}

}  // namespace kavro
