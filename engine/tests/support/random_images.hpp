#pragma once
// Seeded random images for the colour tests.
#include <cstdint>
#include <vector>

#include "core/buffer.hpp"
#include "support/buffers.hpp"

namespace test_support {

// SplitMix64 over a counter: reproducible test data without the engine's stream.
struct TestRng {
    uint64_t s;
    uint64_t next() { return splitmix(s); }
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

}  // namespace test_support
