// Kernels on sources that are not in cache: each call reads one of a pool of
// distinct 512x512x3 images, as a batch of callers' arrays is read in place.
// For each kernel, the time per image read in place (a borrowed buffer) and
// after a copy into a buffer of the engine's own (the copy counted), timed
// alternately; the ratio column is the median of per-repetition ratios, below
// 1 meaning reading in place is faster. A pool of one image shows the same on
// a source that stays in cache.
//
//   build/bench/cold_sources [pool size (64)] [repetitions (21)] [float32] [kernel name]
//
// The target bench_cold_sources (see bench/README.md).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ops/copy/crop_pad.hpp"
#include "ops/copy/flip.hpp"
#include "ops/filter/blur.hpp"
#include "ops/resize/resize.hpp"
#include "ops/warp/warp_image.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t pool_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 21;
    const bool f32 = argc > 3 && std::string(argv[3]) == "float32";
    const std::string only = argc > 4 ? argv[4] : "";
    const ImageDtype dtype = f32 ? ImageDtype::Float32 : ImageDtype::Uint8;
    const Shape3 shape{512, 512, 3};
    const size_t bytes = element_count(shape) * dtype_size(dtype);

    // Blocks as NumPy gets large arrays from the C library: 16 bytes past a
    // page boundary.
    std::vector<std::vector<unsigned char>> blocks(pool_size);
    std::vector<const void*> pool;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto& b : blocks) {
        b.resize(bytes + 4096 + 16);
        const auto start = (reinterpret_cast<uintptr_t>(b.data()) + 4095) / 4096 * 4096 + 16;
        auto* p = b.data() + (start - reinterpret_cast<uintptr_t>(b.data()));
        for (size_t k = 0; k < element_count(shape); ++k) {
            if (f32) {
                const float v = unit(rng);
                std::memcpy(p + 4 * k, &v, 4);
            } else {
                p[k] = static_cast<unsigned char>(rng());
            }
        }
        pool.push_back(p);
    }

    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const AffineMatrix turn{c, s, 256 - 256 * c - 256 * s, -s, c, 256 + 256 * s - 256 * c};
    const GaussianKernel gauss = make_gaussian_kernel(0.0, 7);
    const std::vector<double> fill{0.0};
    struct Kernel {
        const char* name;
        bool u8_only;
        std::function<ImageBuffer(const ImageBuffer&)> run;
    };
    const std::vector<Kernel> kernels{
        {"hflip", false, [](const ImageBuffer& b) { return flip_horizontal(b); }},
        {"vflip", false, [](const ImageBuffer& b) { return flip_vertical(b); }},
        {"transpose", false, [](const ImageBuffer& b) { return transpose_image(b); }},
        {"rot90", false, [](const ImageBuffer& b) { return rotate90_image(b, 1); }},
        {"crop256", false, [](const ImageBuffer& b) { return crop_image(b, {128, 128, 384, 384}); }},
        {"pad640", false,
         [&](const ImageBuffer& b) { return pad_image(b, {64, 64, 576, 576}, {640, 640}, BorderMode::Reflect101, fill); }},
        {"linear256", false,
         [](const ImageBuffer& b) { return resize_image(b, {0, 0, 512, 512}, {256, 256}, Interpolation::Linear); }},
        {"area256", false,
         [](const ImageBuffer& b) { return resize_image(b, {0, 0, 512, 512}, {256, 256}, Interpolation::Area); }},
        {"cubic256", false,
         [](const ImageBuffer& b) { return resize_image(b, {0, 0, 512, 512}, {256, 256}, Interpolation::Cubic); }},
        {"rotate30", false,
         [&](const ImageBuffer& b) {
             return warp_affine(b, turn, {512, 512}, Interpolation::Linear, BorderMode::Constant, fill);
         }},
        {"blur7", true, [&](const ImageBuffer& b) { return blur_image_u8(b, gauss.taps); }},
    };

    std::printf("pool of %zu %s images; us per image, medians of %d repetitions\n", pool_size,
                f32 ? "float32" : "uint8", reps);
    std::printf("%-10s %10s %10s %8s\n", "kernel", "in place", "copied", "ratio");
    for (const Kernel& k : kernels) {
        if ((f32 && k.u8_only) || (!only.empty() && only != k.name)) continue;
        auto pass = [&](bool in_place) {
            return bench::time_us([&] {
                       for (const void* p : pool) {
                           ImageBuffer src = ImageBuffer::borrow(dtype, shape, p);
                           if (!in_place) src.make_owned();
                           const ImageBuffer out = k.run(src);
                       }
                   }) /
                   static_cast<double>(pool_size);
        };
        pass(true);
        pass(false);
        std::vector<double> in_place, copied, ratio;
        for (int r = 0; r < reps; ++r) {
            double a = 0.0, b = 0.0;  // which one goes first alternates
            if (r % 2 != 0) {
                a = pass(true);
                b = pass(false);
            } else {
                b = pass(false);
                a = pass(true);
            }
            in_place.push_back(a);
            copied.push_back(b);
            ratio.push_back(a / b);
        }
        std::printf("%-10s %10.1f %10.1f %8.3f\n", k.name, median(in_place), median(copied), median(ratio));
    }
}
