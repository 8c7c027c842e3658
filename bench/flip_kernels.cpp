// Times the pixel-permuting kernels (horizontal and vertical flip, transpose,
// quarter turns) one thread at a time, beside a plain copy of the same bytes
// into a fresh buffer (the memory-speed floor). Prints "<case> <microseconds>",
// the best of several rounds; an argument keeps the cases whose name holds it
// (such as "x3/uint8"). Set KAVRO_PORTABLE=1 to time the portable paths
// instead of the AVX2 twins. The target bench_flip_kernels (see
// bench/README.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "ops/copy/flip.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

ImageBuffer make_image(ImageDtype d, const Shape3& shape) {
    ImageBuffer b = ImageBuffer::allocate(d, shape);
    auto* p = static_cast<unsigned char*>(b.storage());
    uint32_t s = 12345;
    for (size_t i = 0; i < b.size_bytes(); ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<unsigned char>(s >> 24);
    }
    return b;
}

double best_us(const std::function<void()>& f) { return bench::best_us(f, 9, 20000.0, true); }

}  // namespace

int main(int argc, char** argv) {
    std::optional<ForcePortablePathsForTesting> portable;
    if (const char* v = std::getenv("KAVRO_PORTABLE"); v != nullptr && std::strcmp(v, "1") == 0) portable.emplace();
    const std::string only = argc > 1 ? argv[1] : "";
    struct Size {
        uint64_t h, w;
    };
    for (Size sz : {Size{256, 256}, Size{1080, 1920}})
        for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32})
            for (uint64_t c : {1, 2, 3, 4}) {
                const ImageBuffer img = make_image(d, {sz.h, sz.w, c});
                const std::string tag = std::to_string(sz.h) + "x" + std::to_string(sz.w) + "x" + std::to_string(c) +
                                        "/" + std::string(dtype_name(d));
                if (!only.empty() && tag.find(only) == std::string::npos) continue;
                const double copy = best_us([&] {
                    ImageBuffer out = ImageBuffer::allocate(d, img.shape());
                    std::memcpy(out.storage(), img.storage(), img.size_bytes());
                });
                const double hf = best_us([&] { (void)flip_horizontal(img); });
                const double vf = best_us([&] { (void)flip_vertical(img); });
                const double tr = best_us([&] { (void)transpose_image(img); });
                const double r1 = best_us([&] { (void)rotate90_image(img, 1); });
                const double r2 = best_us([&] { (void)rotate90_image(img, 2); });
                const double r3 = best_us([&] { (void)rotate90_image(img, 3); });
                std::printf("%-22s copy %8.1f  hflip %8.1f  vflip %8.1f  transpose %8.1f  rot1 %8.1f  rot2 %8.1f  rot3 %8.1f\n",
                            tag.c_str(), copy, hf, vf, tr, r1, r2, r3);
            }
    return 0;
}
