// Times the float32 brightness-contrast map on a 512x512x3 image, one thread:
// adjust_brightness_contrast_f32 alone and the whole driver (by the type's
// maximum, and by the image mean, which adds the sum of all elements), each
// with every vector path the CPU allows and with the portable build alone.
// A line is "<case> <path> <microseconds>", the best of several rounds, the
// input copied back before each round outside the timing. The target
// bench_brightness_contrast_f32 (see bench/README.md).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/cpu.hpp"
#include "ops/color/color_adjust.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

constexpr int kRounds = 300;

ImageBuffer make_image() {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Float32, {512, 512, 3});
    uint32_t s = 12345;
    for (float& v : b.span<float>()) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f;
    }
    return b;
}

void in_place(const char* name, const ImageBuffer& src, const std::function<void(ImageBuffer&)>& f) {
    ImageBuffer work = ImageBuffer::allocate(src.dtype(), src.shape());
    auto run = [&](const char* path) {
        const double best = bench::best_us_after([&] { std::memcpy(work.storage(), src.storage(), src.size_bytes()); },
                                                 [&] { f(work); }, kRounds);
        std::printf("%-34s %-9s %9.1f\n", name, path, best);
    };
    run("auto");
    ForcePortablePathsForTesting portable;
    run("portable");
}

}  // namespace

int main() {
    const ImageBuffer f32 = make_image();
    in_place("brightness_contrast_f32 map", f32, [](ImageBuffer& b) { adjust_brightness_contrast_f32(b, 0.93, 0.04); });
    in_place("brightness_contrast max f32", f32,
             [](ImageBuffer& b) { (void)adjust_brightness_contrast(b, -0.04, true, 0.04, true); });
    in_place("brightness_contrast mean f32", f32,
             [](ImageBuffer& b) { (void)adjust_brightness_contrast(b, -0.04, false, 0.04, true); });
    return 0;
}
