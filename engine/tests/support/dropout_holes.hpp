#pragma once
// CoarseDropout's holes for tests: corner rows, small distinct buffers, and the
// fills written out by hand (set values, and the random rule of each element
// type drawn from a fresh stream).
#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/buffer.hpp"
#include "core/rng.hpp"
#include "ops/dropout_hole.hpp"
#include "support/buffers.hpp"

namespace test_support {

using kavro::DropoutHole;
using kavro::RandomStream;

using Hole = std::array<uint64_t, 4>;  // x1, y1, x2, y2

inline bool in_hole(const Hole& h, uint64_t x, uint64_t y) { return h[0] <= x && x < h[2] && h[1] <= y && y < h[3]; }

inline std::vector<DropoutHole> as_dropout_holes(const std::vector<Hole>& holes) {
    std::vector<DropoutHole> out;
    for (const Hole& h : holes) out.push_back({h[0], h[1], h[2], h[3]});
    return out;
}

// ---- Buffers ------------------------------------------------------------------

// Small distinct values, easy to follow by hand.
template <class T>
ImageBuffer ramp(uint64_t H, uint64_t W, uint64_t C) {
    std::vector<T> v(H * W * C);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(30 + (i * 7) % 97);
    return ImageBuffer::from_elements<T>({H, W, C}, v);
}

// The original with every element of every hole pixel set to `colour[c]`.
template <class T>
std::vector<T> with_holes_set(const ImageBuffer& original, const std::vector<Hole>& holes, const std::vector<T>& colour) {
    std::vector<T> v = elements<T>(original);
    const uint64_t W = original.width(), C = original.channels();
    for (uint64_t y = 0; y < original.height(); ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (const Hole& h : holes)
                if (in_hole(h, x, y))
                    for (uint64_t c = 0; c < C; ++c) v[(y * W + x) * C + c] = colour[c];
    return v;
}

// The random rule of each element type, from one raw output.
template <class T>
T random_value(uint64_t x) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(static_cast<double>(x >> 11) * 0x1.0p-53);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return static_cast<T>(x >> 48);
    } else {
        return static_cast<T>(x >> 56);  // uint8, and int32 which draws 0 to 255 too
    }
}

// "random": one draw per element, hole by hole, row by row, in memory order.
template <class T>
std::vector<T> with_random_fill(const ImageBuffer& original, const std::vector<Hole>& holes, uint64_t seed) {
    std::vector<T> v = elements<T>(original);
    const uint64_t W = original.width(), C = original.channels();
    RandomStream s = kavro::seed_random_stream(seed);
    for (const Hole& h : holes)
        for (uint64_t y = h[1]; y < h[3]; ++y)
            for (uint64_t x = h[0]; x < h[2]; ++x)
                for (uint64_t c = 0; c < C; ++c) v[(y * W + x) * C + c] = random_value<T>(kavro::next_u64(s));
    return v;
}

}  // namespace test_support
