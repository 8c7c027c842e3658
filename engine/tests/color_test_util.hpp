#pragma once
// Small helpers shared by the colour-kernel tests: buffers from element lists,
// seeded random buffers and byte views, beside the path harness of
// support/paths.hpp.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "support/paths.hpp"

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

// The path harness, shared with every other test.
using test_support::kAllPaths;
using test_support::Paths;
using test_support::paths_name;
using test_support::run_with;

}  // namespace color_test
