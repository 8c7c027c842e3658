// Times the 8-bit linear resize on a 512x512 image of 1, 3 and 4 channels,
// shrinking and enlarging, one thread, on the normal path or, with the
// argument "scalar", with the explicit kernels off. Prints "<case>
// <microseconds>", the best of several rounds.
// The target bench_resize_u8_linear (see bench/README.md).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "ops/resize/resize.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

ImageBuffer make_image(uint64_t c) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {512, 512, c});
    uint32_t s = 12345;
    for (auto& v : b.span<uint8_t>()) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    return b;
}

double best_us(const std::function<void()>& f) { return bench::best_us(f, 7, 40000.0, true); }

}  // namespace

int main(int argc, char** argv) {
    const bool scalar = argc > 1 && std::strcmp(argv[1], "scalar") == 0;
    struct Size {
        uint64_t h, w;
    };
    const Size sizes[] = {{256, 256}, {768, 768}, {128, 128}, {300, 200}, {1024, 1024}, {500, 500}};
    for (uint64_t c : {uint64_t{1}, uint64_t{3}, uint64_t{4}}) {
        const ImageBuffer img = make_image(c);
        for (const Size& s : sizes) {
            const double us = best_us([&] {
                if (scalar) {
                    DisableExplicitKernelsForTesting off;
                    resize_image(img, {0, 0, 512, 512}, {s.h, s.w}, Interpolation::Linear);
                } else {
                    resize_image(img, {0, 0, 512, 512}, {s.h, s.w}, Interpolation::Linear);
                }
            });
            std::printf("c%llu_%llux%llu %.1f\n", static_cast<unsigned long long>(c),
                        static_cast<unsigned long long>(s.h), static_cast<unsigned long long>(s.w), us);
        }
    }
    return 0;
}
