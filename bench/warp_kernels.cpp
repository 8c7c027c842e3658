// Times the warp kernels on 512 x 512 x 3 images, single thread: the affine
// warp (a rotation by 30 degrees, bilinear, constant border) and a perspective
// warp, for uint8 and float32. The target bench_warp_kernels (see
// bench/README.md); compare with bench/warps_vs_opencv.py, which runs the same cases
// through cv2.warpAffine and cv2.warpPerspective.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/cpu.hpp"
#include "ops/warp.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

double best_ms(const std::function<void()>& f) { return bench::best_us(f, 30, 0.0, false) / 1000.0; }

ImageBuffer image(ImageDtype d) {
    ImageBuffer b = ImageBuffer::allocate(d, {512, 512, 3});
    uint32_t s = 1;
    dispatch_dtype(d, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (T& v : b.span<T>()) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<T>((s >> 24) & 255);
            if constexpr (std::is_same_v<T, float>) v /= 255.0f;
        }
    });
    return b;
}

}  // namespace

int main() {
    // The inverse of a 30-degree turn about the centre.
    const double th = 30 * 0.017453292519943295, co = std::cos(th), si = std::sin(th);
    const AffineMatrix inv{co, -si, 256 - (co * 256 - si * 256), si, co, 256 - (si * 256 + co * 256)};
    const Homography hinv{0.9, 0.05, 10, -0.03, 0.95, 12, 0.0001, -0.00015, 1};
    const std::vector<double> fill = {0};
    for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Float32}) {
        const ImageBuffer src = image(d);
        const char* name = d == ImageDtype::Uint8 ? "uint8" : "float32";
        for (Interpolation interp : {Interpolation::Linear, Interpolation::Nearest}) {
            const char* iname = interp == Interpolation::Linear ? "linear" : "nearest";
            const double a = best_ms([&] { warp_affine(src, inv, {512, 512}, interp, BorderMode::Constant, fill); });
            const double p =
                best_ms([&] { warp_perspective(src, hinv, {512, 512}, interp, BorderMode::Constant, fill); });
            std::printf("%-8s %-8s affine %7.3f ms   perspective %7.3f ms\n", name, iname, a, p);
        }
    }
    ForcePortablePathsForTesting portable;
    const ImageBuffer src = image(ImageDtype::Uint8);
    std::printf("uint8 linear affine, portable paths only: %.3f ms\n",
                best_ms([&] { warp_affine(src, inv, {512, 512}, Interpolation::Linear, BorderMode::Constant, fill); }));
    return 0;
}
