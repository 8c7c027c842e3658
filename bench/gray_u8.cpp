// Times the uint8 gray conversions (every method, to 1 and 3 channels) of a
// 512x512x3 image, and round_half_even over a spread of doubles with
// unpredictable fractions; one thread, best of several rounds, microseconds.
// The target bench_gray_u8 (see bench/README.md).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/numeric.hpp"
#include "ops/color/gray.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

constexpr int kRounds = 200;

double best_us(const std::function<void()>& f) { return bench::best_us(f, kRounds, 0.0, false); }

}  // namespace

int main() {
    ImageBuffer img = ImageBuffer::allocate(ImageDtype::Uint8, {512, 512, 3});
    uint32_t s = 12345;
    for (auto& v : img.span<uint8_t>()) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    const char* names[] = {"weighted_average", "desaturation", "average", "max"};
    const GrayMethod methods[] = {GrayMethod::WeightedAverage, GrayMethod::Desaturation, GrayMethod::Average,
                                  GrayMethod::Max};
    for (int m = 0; m < 4; ++m)
        for (uint64_t n : {1u, 3u}) {
            const double us = best_us([&] {
                ImageBuffer out = to_gray_u8(img, methods[m], n);
                if (out.span<uint8_t>()[0] == 7) std::puts("");
            });
            std::printf("gray_u8 %s n=%llu %.1f\n", names[m], static_cast<unsigned long long>(n), us);
        }
    std::vector<double> xs(1 << 20);
    for (auto& x : xs) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<double>(s) / 1024.0 - 2097152.0;  // fractions in steps of 1/1024, halves included
    }
    std::vector<double> ys(xs.size());
    const double us = best_us([&] {
        for (size_t i = 0; i < xs.size(); ++i) ys[i] = round_half_even(xs[i]);
    });
    std::printf("round_half_even 1M doubles %.1f\n", us);
}
