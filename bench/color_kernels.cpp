// Times the uint8 and float32 colour kernels alone on a 512x512x3 image, one
// thread: brightness-contrast (by the type's maximum and by the mean), gamma,
// the ColorJitter brightness and contrast steps, ToGray to one and three
// channels, and the Gaussian blur of 7 taps. Each case runs with every vector path the CPU allows and with the
// portable build alone; a line is "<case> <path> <microseconds>", the best of
// several rounds, the input copied back before each round (the copy is timed
// separately on the first line). The uint8 table passes run a second time on
// a buffer that borrows the input, as a sample's input arrives ("borrowed"
// lines): the time includes the new buffer the result lands in. The target
// bench_color_kernels (see bench/README.md).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "ops/color/color_adjust.hpp"
#include "ops/color/gray.hpp"
#include "ops/filter/blur.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

constexpr int kRounds = 200;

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

double best_us(const std::function<void()>& f) { return bench::best_us(f, kRounds, 0.0, false); }

// Times f on a fresh copy of `src` each round, the copy excluded.
void in_place(const char* name, const ImageBuffer& src, const std::function<void(ImageBuffer&)>& f) {
    ImageBuffer work = ImageBuffer::allocate(src.dtype(), src.shape());
    auto run = [&](const char* path) {
        const double best = bench::best_us_after([&] { std::memcpy(work.storage(), src.storage(), src.size_bytes()); },
                                                 [&] { f(work); }, kRounds);
        std::printf("%-28s %-9s %9.1f\n", name, path, best);
    };
    run("auto");
    ForcePortablePathsForTesting portable;
    run("portable");
}

// Times f on a buffer borrowing `src` each round, which f leaves owning new
// storage.
void borrowed(const char* name, const ImageBuffer& src, const std::function<void(ImageBuffer&)>& f) {
    auto run = [&](const char* path) {
        const double best = best_us([&] {
            ImageBuffer b = ImageBuffer::borrow(src.dtype(), src.shape(), src.storage());
            f(b);
        });
        std::printf("%-28s %-9s %9.1f\n", name, path, best);
    };
    run("auto");
    ForcePortablePathsForTesting portable;
    run("portable");
}

void fresh(const char* name, const std::function<void()>& f) {
    std::printf("%-28s %-9s %9.1f\n", name, "auto", best_us(f));
    ForcePortablePathsForTesting portable;
    std::printf("%-28s %-9s %9.1f\n", name, "portable", best_us(f));
}

}  // namespace

int main() {
    const ImageBuffer u8 = make_image(ImageDtype::Uint8);
    const ImageBuffer f32 = make_image(ImageDtype::Float32);
    {
        ImageBuffer work = ImageBuffer::allocate(u8.dtype(), u8.shape());
        std::printf("%-28s %-9s %9.1f\n", "copy uint8", "-",
                    best_us([&] { std::memcpy(work.storage(), u8.storage(), u8.size_bytes()); }));
    }
    in_place("brightness_contrast max u8", u8,
             [](ImageBuffer& b) { (void)adjust_brightness_contrast(b, -0.04, true, 0.04, true); });
    in_place("brightness_contrast mean u8", u8,
             [](ImageBuffer& b) { (void)adjust_brightness_contrast(b, -0.04, false, 0.04, true); });
    in_place("gamma u8", u8, [](ImageBuffer& b) { (void)adjust_gamma(b, 1.2); });
    in_place("jitter brightness u8", u8, [](ImageBuffer& b) { adjust_brightness_u8(b, 1.2); });
    in_place("jitter contrast u8", u8, [](ImageBuffer& b) { adjust_contrast_u8(b, 0.8); });
    borrowed("brightness_contrast borrowed", u8,
             [](ImageBuffer& b) { (void)adjust_brightness_contrast(b, -0.04, true, 0.04, true); });
    borrowed("gamma u8 borrowed", u8, [](ImageBuffer& b) { (void)adjust_gamma(b, 1.2); });
    borrowed("jitter brightness borrowed", u8, [](ImageBuffer& b) { adjust_brightness_u8(b, 1.2); });
    const GaussianKernel k7 = make_gaussian_kernel(0.0, 7);
    in_place("gauss_blur k7 u8", u8, [&](ImageBuffer& b) { blur_image(b, k7); });
    in_place("gauss_blur k7 f32", f32, [&](ImageBuffer& b) { blur_image(b, k7); });
    volatile double sink = 0;
    fresh("mean_pixel_value u8", [&] { sink = mean_pixel_value(u8); });
    for (GrayMethod m : {GrayMethod::WeightedAverage, GrayMethod::Desaturation, GrayMethod::Average, GrayMethod::Max}) {
        for (uint64_t n : {1u, 3u}) {
            const std::string tag = " m" + std::to_string(static_cast<int>(m)) + " n" + std::to_string(n);
            fresh(("to_gray u8" + tag).c_str(), [&] { (void)to_gray_u8(u8, m, n); });
            fresh(("to_gray f32" + tag).c_str(), [&] { (void)to_gray_f32(f32, m, n); });
        }
    }
    return 0;
}
