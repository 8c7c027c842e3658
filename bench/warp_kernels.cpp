// Times the warp kernels on 512 x 512 x 3 images, one thread: the affine warp
// of a 30-degree turn about the centre and the perspective warp of the matrix
// bench/compare_opencv.py draws (its inverse), constant border, uint8 and
// float32, linear and nearest. Prints one line per case: "<case>
// <microseconds>", the best of several rounds; the uint8 linear cases again
// on the portable paths (as under KAVRO_FORCE_SCALAR on a CPU without AVX2).
// The target bench_warp_kernels (see bench/README.md). The times leave out the array
// copies of `apply`, which bench/compare_opencv.py includes, so the two
// together show what a whole call adds to the kernel.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "ops/warp/warp_image.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

ImageBuffer make_image(ImageDtype d) {
    ImageBuffer b = ImageBuffer::allocate(d, {512, 512, 3});
    uint32_t s = 12345;
    dispatch_dtype(d, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (T& v : b.span<T>()) {
            s = s * 1664525u + 1013904223u;
            if constexpr (std::is_same_v<T, float>)
                v = static_cast<float>(s >> 8) / 16777216.0f;
            else
                v = static_cast<T>(s >> 24);
        }
    });
    return b;
}

double best_us(const std::function<void()>& f) { return bench::best_us(f, 9, 30000.0, true); }

}  // namespace

int main(int argc, char** argv) {
    const std::string filter = argc > 1 ? argv[1] : "";
    const double th = 30 * 0.017453292519943295, co = std::cos(th), si = std::sin(th);
    const AffineMatrix turn{co, -si, 256 - (co * 256 - si * 256), si, co, 256 - (si * 256 + co * 256)};
    const Homography tilt{0.843292723, -0.0708660908, 45.1437392, 0.00978269666, 0.803395406,
                          8.02269361,  1.95678172e-05, -2.79771867e-04, 0.998454093};
    const std::vector<double> fill{0};
    auto run = [&](const std::string& name, const std::function<void()>& f) {
        if (name.find(filter) != std::string::npos) std::printf("%s %.1f\n", name.c_str(), best_us(f));
    };
    for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Float32}) {
        const ImageBuffer img = make_image(d);
        for (Interpolation interp : {Interpolation::Linear, Interpolation::Nearest}) {
            const std::string suffix =
                std::string(interp == Interpolation::Linear ? "linear/" : "nearest/") + std::string(dtype_name(d));
            run("rotate30_" + suffix,
                [&] { warp_affine(img, turn, {512, 512}, interp, BorderMode::Constant, fill); });
            run("perspective_" + suffix,
                [&] { warp_perspective(img, tilt, {512, 512}, interp, BorderMode::Constant, fill); });
        }
    }
    const ImageBuffer img = make_image(ImageDtype::Uint8);
    ForcePortablePathsForTesting portable;
    run("rotate30_linear/uint8/portable",
        [&] { warp_affine(img, turn, {512, 512}, Interpolation::Linear, BorderMode::Constant, fill); });
    run("perspective_linear/uint8/portable",
        [&] { warp_perspective(img, tilt, {512, 512}, Interpolation::Linear, BorderMode::Constant, fill); });
    return 0;
}
