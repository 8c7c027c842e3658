// Times the pieces of CLAHE on a colour image and of ElasticTransform on a
// 512x512x3 uint8 image, one thread: the whole colour CLAHE and the plane
// alone; the elastic noise draw, its normalisation, the blur, the upsampling
// of a reduced grid and the remap. Each case runs with every vector path the
// CPU allows and with the portable build alone; a line is
// "<case> <path> <microseconds>", the best of several rounds. The target
// bench_clahe_elastic (see bench/README.md).
#include <cstdio>
#include <functional>
#include <vector>

#include "core/cpu.hpp"
#include "core/rng.hpp"
#include "dispatch/elastic_params.hpp"
#include "ops/color/clahe.hpp"
#include "ops/filter/blur.hpp"
#include "ops/warp/elastic_fields.hpp"
#include "ops/warp/remap.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

constexpr int kRounds = 60;

ImageBuffer make_image(uint64_t channels) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {512, 512, channels});
    uint32_t s = 12345;
    for (auto& v : b.span<uint8_t>()) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    return b;
}

void both_paths(const char* name, const std::function<void()>& f) {
    std::printf("%-28s %-9s %9.1f\n", name, "auto", bench::best_us(f, kRounds, 0.0, true));
    ForcePortablePathsForTesting portable;
    std::printf("%-28s %-9s %9.1f\n", name, "portable", bench::best_us(f, kRounds, 0.0, true));
}

// The fields of an elastic transform with alpha 50 and sigma 50 on the image,
// approximate or on the reduced grid.
struct Elastic {
    ElasticGrid g;
    GaussianKernel kernel;
    std::vector<DisplacementField> noise;
};

Elastic elastic_noise(bool approximate) {
    Elastic e;
    e.g = elastic_grid(512, 512, 50.0, approximate);
    e.kernel = make_gaussian_kernel(e.g.grid_sigma, e.g.ksize);
    RandomStream stream = seed_random_stream(7);
    e.noise = draw_displacement_noise(2, e.g.grid_h, e.g.grid_w, NoiseDistribution::Gaussian, stream);
    normalise_gaussian_noise(e.noise);
    return e;
}

void elastic_cases(bool approximate, const char* tag) {
    const Elastic e = elastic_noise(approximate);
    const std::string prefix = std::string("elastic_") + tag + "_";
    both_paths((prefix + "draw").c_str(), [&] {
        RandomStream stream = seed_random_stream(7);
        auto f = draw_displacement_noise(2, e.g.grid_h, e.g.grid_w, NoiseDistribution::Gaussian, stream);
    });
    both_paths((prefix + "normalise").c_str(), [&] {
        std::vector<DisplacementField> f = e.noise;
        normalise_gaussian_noise(f);
    });
    both_paths((prefix + "smooth").c_str(), [&] {
        auto f = smooth_displacement_fields(e.noise, e.g.grid_h, e.g.grid_w, e.kernel,
                                            elastic_strength(50.0, e.g.reduction), 512, 512);
    });
    const auto fields = smooth_displacement_fields(e.noise, e.g.grid_h, e.g.grid_w, e.kernel,
                                                   elastic_strength(50.0, e.g.reduction), 512, 512);
    const ImageBuffer img = make_image(3);
    const std::vector<double> fill{0.0};
    both_paths((prefix + "remap").c_str(), [&] {
        ImageBuffer out = remap_displacement(img, fields[0], fields[1], {512, 512}, Interpolation::Linear,
                                             BorderMode::Constant, fill);
    });
}

}  // namespace

int main() {
    const ImageBuffer rgb = make_image(3);
    const ImageBuffer gray = make_image(1);
    // A third of a second of work first: the clock of a core that was idle
    // takes a while to come up.
    bench::best_us([&] { ImageBuffer out = clahe_u8(rgb, 2.0, 8, 8); }, 1, 300000.0, false);
    both_paths("clahe_rgb8", [&] { ImageBuffer out = clahe_u8(rgb, 2.0, 8, 8); });
    both_paths("clahe_plane", [&] { ImageBuffer out = clahe_u8(gray, 2.0, 8, 8); });
    elastic_cases(true, "approx");
    elastic_cases(false, "default");
}
