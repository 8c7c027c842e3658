// Times the crop, pad and resize kernels on a 512x512x3 image, uint8 and
// float32, one thread. Prints one line per case: "<case> <microseconds>",
// the best of several rounds. The target bench_geo_kernels (see
// bench/README.md). The times leave out the array copies of `apply`, which
// bench/compare_opencv.py includes, so the two together show what a whole
// call adds to the kernel.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "ops/copy/crop_pad.hpp"
#include "ops/resize/resize.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

ImageBuffer make_image(ImageDtype d) {
    ImageBuffer b = ImageBuffer::allocate(d, {512, 512, 3});
    uint32_t s = 12345;
    dispatch_dtype(d, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (auto& v : b.span<T>()) {
            s = s * 1664525u + 1013904223u;
            if constexpr (std::is_same_v<T, float>)
                v = static_cast<float>(s >> 8) / 16777216.0f;
            else
                v = static_cast<T>(s >> 24);
        }
    });
    return b;
}

double best_us(const std::function<void()>& f) { return bench::best_us(f, 7, 50000.0, true); }

}  // namespace

int main() {
    for (auto d : {ImageDtype::Uint8, ImageDtype::Float32}) {
        const ImageBuffer img = make_image(d);
        const std::string t(dtype_name(d));
        const std::vector<double> fill{0.0};
        struct Case {
            std::string name;
            std::function<void()> run;
        };
        const std::vector<Case> cases = {
            {"resize_linear_256", [&] { resize_image(img, {0, 0, 512, 512}, {256, 256}, Interpolation::Linear); }},
            {"resize_linear_768", [&] { resize_image(img, {0, 0, 512, 512}, {768, 768}, Interpolation::Linear); }},
            {"resize_cubic_256", [&] { resize_image(img, {0, 0, 512, 512}, {256, 256}, Interpolation::Cubic); }},
            {"resize_cubic_768", [&] { resize_image(img, {0, 0, 512, 512}, {768, 768}, Interpolation::Cubic); }},
            {"resize_area_256", [&] { resize_image(img, {0, 0, 512, 512}, {256, 256}, Interpolation::Area); }},
            {"resize_area_384", [&] { resize_image(img, {0, 0, 512, 512}, {384, 384}, Interpolation::Area); }},
            {"resize_area_128", [&] { resize_image(img, {0, 0, 512, 512}, {128, 128}, Interpolation::Area); }},
            {"resize_lanczos_256",
             [&] { resize_image(img, {0, 0, 512, 512}, {256, 256}, Interpolation::Lanczos); }},
            {"pad_constant_32", [&] { pad_image(img, {32, 32, 544, 544}, {576, 576}, BorderMode::Constant, fill); }},
            {"pad_reflect101_32",
             [&] { pad_image(img, {32, 32, 544, 544}, {576, 576}, BorderMode::Reflect101, fill); }},
            // 512 -> 640 in every border mode, as bench/compare_opencv.py pads.
            {"pad_constant_64", [&] { pad_image(img, {64, 64, 576, 576}, {640, 640}, BorderMode::Constant, fill); }},
            {"pad_replicate_64",
             [&] { pad_image(img, {64, 64, 576, 576}, {640, 640}, BorderMode::Replicate, fill); }},
            {"pad_reflect_64", [&] { pad_image(img, {64, 64, 576, 576}, {640, 640}, BorderMode::Reflect, fill); }},
            {"pad_wrap_64", [&] { pad_image(img, {64, 64, 576, 576}, {640, 640}, BorderMode::Wrap, fill); }},
            {"pad_reflect101_64",
             [&] { pad_image(img, {64, 64, 576, 576}, {640, 640}, BorderMode::Reflect101, fill); }},
            {"crop_256", [&] { crop_image(img, {128, 128, 384, 384}); }},
        };
        for (const auto& c : cases) std::printf("%s/%s %.2f\n", c.name.c_str(), t.c_str(), best_us(c.run));
    }
    return 0;
}
