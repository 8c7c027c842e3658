// The float32 Gaussian blur (7 taps, sigma from the size) of a 512x512
// image of 1, 3 and 4 channels, one thread, read in place from a borrowed
// array as the module does; with the argument "portable" the vector builds are
// off. Prints "<case> <microseconds>", the best of 300 calls.
// The target bench_blur_float (see bench/README.md).
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "ops/filter/blur.hpp"
#include "timing.hpp"

using namespace kavro;

int main(int argc, char** argv) {
    const bool portable = argc > 1 && std::strcmp(argv[1], "portable") == 0;
    const GaussianKernel kernel = make_gaussian_kernel(0.0, 7);
    for (uint64_t c : {uint64_t{1}, uint64_t{3}, uint64_t{4}}) {
        const Shape3 shape{512, 512, c};
        std::vector<float> pixels(element_count(shape));
        uint32_t s = 12345;
        for (float& v : pixels) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<float>(s >> 24) / 255.0f;
        }
        const double us = bench::best_us(
            [&] {
                ImageBuffer b = ImageBuffer::borrow(ImageDtype::Float32, shape, pixels.data());
                if (portable) {
                    ForcePortablePathsForTesting off;
                    blur_image(b, kernel);
                } else {
                    blur_image(b, kernel);
                }
            },
            300, 0.0, true);
        std::printf("c%llu %.1f\n", static_cast<unsigned long long>(c), us);
    }
    return 0;
}
