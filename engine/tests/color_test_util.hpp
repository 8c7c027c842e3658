#pragma once
// Small helpers shared by the colour-kernel tests: buffers from element lists,
// seeded random buffers, byte views, and running a kernel under each choice
// of vector path.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/cpu.hpp"

namespace color_test {

using kavro::ImageBuffer;
using kavro::Shape3;

template <class T>
ImageBuffer buffer(const Shape3& shape, const std::vector<T>& elements) {
    return ImageBuffer::from_elements<T>(shape, elements);
}

template <class T>
std::vector<T> elements(const ImageBuffer& b) {
    auto s = b.span<T>();
    return {s.begin(), s.end()};
}

inline std::vector<unsigned char> bytes_of(const ImageBuffer& b) {
    const auto* p = static_cast<const unsigned char*>(b.storage());
    return {p, p + b.size_bytes()};
}

// SplitMix64 over a counter: reproducible test data without the engine's stream.
struct TestRng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

inline ImageBuffer random_u8(const Shape3& shape, uint64_t seed) {
    TestRng rng{seed};
    std::vector<uint8_t> v(shape[0] * shape[1] * shape[2]);
    for (auto& x : v) x = static_cast<uint8_t>(rng.next() >> 56);
    return buffer<uint8_t>(shape, v);
}

// Values mostly in [0, 1], some slightly outside.
inline ImageBuffer random_f32(const Shape3& shape, uint64_t seed) {
    TestRng rng{seed};
    std::vector<float> v(shape[0] * shape[1] * shape[2]);
    for (auto& x : v) x = static_cast<float>(rng.unit() * 1.2 - 0.1);
    return buffer<float>(shape, v);
}

// The three ways a kernel can run on this machine: everything the CPU allows,
// twins only (explicit kernels off, as under KAVRO_FORCE_SCALAR), and the
// portable build alone.
enum class Paths { Auto, TwinsOnly, Portable };

inline const char* paths_name(Paths p) {
    switch (p) {
        case Paths::Auto: return "auto";
        case Paths::TwinsOnly: return "twins-only";
        case Paths::Portable: return "portable";
    }
    return "?";
}

inline void run_with(Paths p, const std::function<void()>& f) {
    switch (p) {
        case Paths::Auto: f(); return;
        case Paths::TwinsOnly: {
            kavro::DisableExplicitKernelsForTesting guard;
            f();
            return;
        }
        case Paths::Portable: {
            kavro::ForcePortablePathsForTesting guard;
            f();
            return;
        }
    }
}

inline constexpr Paths kAllPaths[] = {Paths::Auto, Paths::TwinsOnly, Paths::Portable};

}  // namespace color_test
