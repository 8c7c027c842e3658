// How much a large fresh output buffer costs. Three loops, one thread:
//   alloc:     buffer_alloc + write every byte + buffer_free of 25 MB, 100 times;
//   normalize: run_sample of Normalize on a 1080x1920x3 uint8 image (its
//              float32 output is 25 MB), 50 times;
//   hflip:     run_sample of HorizontalFlip on the same image, 50 times.
// Each prints the median and the mean milliseconds per call, and the process's
// resident set (VmRSS) and its peak (VmHWM) after the loop, so that a faster
// allocator setting can be checked for unbounded growth. An argument (alloc,
// normalize or hflip) runs one loop. The target bench_alloc_reuse (see
// bench/README.md); mimalloc's own MIMALLOC_* variables apply as usual.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "timing.hpp"

using namespace kavro;

namespace {

std::string status_kb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) {
            const auto start = line.find_first_not_of(" \t", std::strlen(key));
            return line.substr(start);
        }
    return "?";
}

void report(const char* name, int n, const std::function<void()>& f) {
    const std::vector<double> t = bench::call_times_us(f, n);
    const double mean = std::accumulate(t.begin(), t.end(), 0.0) / n / 1000.0;
    const double min = *std::min_element(t.begin(), t.end()) / 1000.0;
    std::printf("%-10s median %7.3f ms  mean %7.3f ms  min %7.3f  RSS %s  peak %s\n", name,
                bench::median(t) / 1000.0, mean, min, status_kb("VmRSS:").c_str(), status_kb("VmHWM:").c_str());
}

ImageBuffer test_image() {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {1080, 1920, 3});
    auto* p = static_cast<uint8_t*>(b.storage());
    for (size_t i = 0; i < b.size_bytes(); ++i) p[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    return b;
}

void run_loop(const char* name, const char* spec, const ImageBuffer& image, int n) {
    auto p = build_pipeline_from_json(spec, 1);
    if (!p.ok()) {
        std::fprintf(stderr, "%s\n", p.error().message.c_str());
        return;
    }
    uint64_t seed = 0;
    report(name, n, [&] {
        SampleInput in;
        in.image = ImageBuffer::allocate(image.dtype(), image.shape());
        std::memcpy(in.image.storage(), image.storage(), image.size_bytes());
        auto r = run_sample(**p, std::move(in), ++seed, false);
        if (!r.ok()) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    });
}

}  // namespace

// Experiment hook: BENCH_RESERVE_MB=n [BENCH_RESERVE_COMMIT=1] reserves an
// arena through mi_reserve_os_memory before the first allocation.
void reserve_from_environment() {
    const char* mb = std::getenv("BENCH_RESERVE_MB");
    if (mb == nullptr) return;
    const bool commit = std::getenv("BENCH_RESERVE_COMMIT") != nullptr;
    void* h = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    auto reserve = reinterpret_cast<int (*)(size_t, bool, bool)>(dlsym(h, "mi_reserve_os_memory"));
    const int rc = reserve(static_cast<size_t>(std::atol(mb)) << 20, commit, false);
    std::printf("reserved %s MiB (commit %d): %d\n", mb, commit ? 1 : 0, rc);
}

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    reserve_from_environment();
    std::printf("start      RSS %s\n", status_kb("VmRSS:").c_str());
    if (only.empty() || only == "alloc") {
        constexpr size_t kBytes = 25u << 20;
        report("alloc", 100, [&] {
            void* p = buffer_alloc(kBytes, 64, false);
            std::memset(p, 1, kBytes);
            buffer_free(p);
        });
    }
    const ImageBuffer image = test_image();
    if (only.empty() || only == "normalize")
        run_loop("normalize", R"({"transforms": [{"type": "Normalize"}]})", image, 50);
    if (only.empty() || only == "hflip")
        run_loop("hflip", R"({"transforms": [{"type": "HorizontalFlip", "p": 1}]})", image, 50);
    return 0;
}
