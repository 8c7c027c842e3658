#pragma once
// Normalize's 3-channel 8-bit result written out by hand, for the kernel and
// the dispatch tests alike.
#include <cstdint>
#include <vector>

#include "ops/normalize.hpp"

namespace test_support {

// The scalar formula: float32 multiply, then float32 add.
inline std::vector<float> rgb8_formula(const std::vector<uint8_t>& src, const kavro::Rgb8Pattern& scale,
                                       const kavro::Rgb8Pattern& offset) {
    std::vector<float> out(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const float prod = static_cast<float>(src[i]) * scale[i % 12];
        out[i] = prod + offset[i % 12];
    }
    return out;
}

}  // namespace test_support
