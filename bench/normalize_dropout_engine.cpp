// Single-thread timings of the engine's Normalize and CoarseDropout, through
// the per-sample run (input checks, buffer hand-over and record included) and
// for Normalize also the bare kernel with and without the vector paths.
// The target bench_normalize_dropout_engine (see bench/README.md); compare
// with baseline.py, run with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "ops/color/normalize.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

constexpr uint64_t kH = 1080, kW = 1920, kC = 3;
constexpr int kRepeats = 30;

ImageBuffer test_image() {
    std::vector<uint8_t> v(kH * kW * kC);
    // Each byte takes bits 24 to 31 of its index times a fixed odd constant, so the input has no
    // long runs of equal values.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    return ImageBuffer::from_elements<uint8_t>({kH, kW, kC}, v);
}

// Median of the kRepeats per-call times in microseconds, divided by 1000 to give milliseconds;
// with 30 calls it is the upper middle one, the 16th smallest.
double median_ms(const std::function<void()>& f) { return bench::median(bench::call_times_us(f, kRepeats)) / 1000.0; }

// A plain block copy: the input a caller hands over is already contiguous.
ImageBuffer copy_of(const ImageBuffer& image) {
    ImageBuffer out = ImageBuffer::allocate(image.dtype(), image.shape());
    std::memcpy(out.storage(), image.storage(), image.size_bytes());
    return out;
}

// Returns -1 when the pipeline fails to build, and that prints as -1.000 in the table; a failed
// run_sample is reported on stderr but its time still counts.
double run_ms(const std::string& spec, const ImageBuffer& image) {
    auto p = build_pipeline_from_json(spec, 1);
    if (!p.ok()) {
        std::fprintf(stderr, "%s\n", p.error().message.c_str());
        return -1;
    }
    uint64_t seed = 0;
    // Every timed call copies the image in again and passes a new seed (1, 2, ...), so the run
    // times include the memcpy timed separately above.
    return median_ms([&] {
        SampleInput in;
        in.image = copy_of(image);
        auto r = run_sample(**p, std::move(in), ++seed, false);
        if (!r.ok()) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    });
}

}  // namespace

int main() {
    const ImageBuffer image = test_image();
    const std::vector<double> mean{0.485, 0.456, 0.406}, stdv{0.229, 0.224, 0.225};

    const double copy = median_ms([&] { (void)copy_of(image); });
    Rgb8Pattern scale{}, offset{};
    // The 12 entries cover four pixels of three channels, and k % 3 picks the channel, so x *
    // scale + offset equals (x / 255 - mean) / std; for channel 0, scale = 1 / 58.395 ≈ 0.01712
    // and offset ≈ -2.118.
    for (size_t k = 0; k < 12; ++k) {
        const double inv = 1.0 / (stdv[k % 3] * 255.0);
        scale[k] = static_cast<float>(inv);
        offset[k] = static_cast<float>(inv * -(mean[k % 3] * 255.0));
    }
    // Allocated once outside the timed calls, so the loop timings leave out allocating the output.
    std::vector<float> reused(image.size());
    const double loop = median_ms([&] { normalize_rgb8(image.span<uint8_t>(), reused, scale, offset); });
    const double kernel = median_ms([&] { (void)normalize_standard(image, mean, stdv, 255.0); });
    double portable, portable_loop;
    {
        // The block ends the guard's life after the two portable timings, before the pipeline
        // runs.
        ForcePortablePathsForTesting scalar_only;
        portable = median_ms([&] { (void)normalize_standard(image, mean, stdv, 255.0); });
        portable_loop = median_ms([&] { normalize_rgb8(image.span<uint8_t>(), reused, scale, offset); });
    }
    const double norm_run = run_ms(R"({"transforms": [{"type": "Normalize"}]})", image);
    // With p set to 1, every call cuts 8 holes, each 32 to 64 pixels on a side.
    const double drop_run = run_ms(
        R"({"transforms": [{"type": "CoarseDropout", "p": 1, "num_holes_range": [8, 8],
            "hole_height_range": [32, 64], "hole_width_range": [32, 64], "fill": 0}]})",
        image);

    std::printf("image %llux%llux%llu uint8, median of %d, ms\n", static_cast<unsigned long long>(kH),
                static_cast<unsigned long long>(kW), static_cast<unsigned long long>(kC), kRepeats);
    std::printf("input copy (memcpy)               %8.3f\n", copy);
    std::printf("normalize_rgb8 into reused output %8.3f   portable: %.3f\n", loop, portable_loop);
    std::printf("normalize kernel (vector paths)   %8.3f   simd_kernels_allowed=%d\n", kernel,
                simd_kernels_allowed() ? 1 : 0);
    std::printf("normalize kernel (portable)       %8.3f\n", portable);
    std::printf("Normalize run (copy in included)  %8.3f\n", norm_run);
    std::printf("CoarseDropout run (8 holes)       %8.3f\n", drop_run);
    return 0;
}
