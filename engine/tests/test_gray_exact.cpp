// The uint8 gray of desaturation, average and max in integer form, and its
// explicit vector kernel, against the float arithmetic that defines them:
// every one of the 2^24 RGB pixels, on the portable path and on the path the
// CPU allows; other channel counts on random pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "ops/color/gray.hpp"

namespace {

using namespace kavro;

// The gray of one pixel as the method defines it: desaturation in 32-bit
// floats, average as a 64-bit float sum divided by C, both truncated.
uint8_t float_gray(GrayMethod method, const uint8_t* p, uint64_t c) {
    uint8_t mn = p[0], mx = p[0];
    double sum = 0.0;
    for (uint64_t k = 0; k < c; ++k) {
        mn = std::min(mn, p[k]);
        mx = std::max(mx, p[k]);
        sum += p[k];
    }
    switch (method) {
        case GrayMethod::Desaturation:
            return trunc_saturate<uint8_t>((static_cast<float>(mn) + static_cast<float>(mx)) * 0.5f);
        case GrayMethod::Average: return trunc_saturate<uint8_t>(sum / static_cast<double>(c));
        case GrayMethod::Max: return mx;
        case GrayMethod::WeightedAverage: break;
    }
    return 0;
}

// Counts the pixels whose n output channels differ from the float gray.
size_t mismatches(const ImageBuffer& src, GrayMethod method, uint64_t n, const ImageBuffer& out) {
    const uint64_t c = src.channels();
    const uint8_t* in = src.span<uint8_t>().data();
    const uint8_t* o = out.span<uint8_t>().data();
    const uint64_t pixels = src.span<uint8_t>().size() / c;
    size_t bad = 0;
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t want = float_gray(method, in + i * c, c);
        for (uint64_t k = 0; k < n; ++k) bad += o[i * n + k] != want;
    }
    return bad;
}

class GrayExactU8 : public testing::TestWithParam<GrayMethod> {};

TEST_P(GrayExactU8, EveryRgbPixelOnBothPaths) {
    // 4096 x 4096 pixels: pixel i is (i >> 16, i >> 8, i) in bytes.
    ImageBuffer src = ImageBuffer::allocate(ImageDtype::Uint8, {4096, 4096, 3});
    uint8_t* p = src.span<uint8_t>().data();
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        p[3 * i] = static_cast<uint8_t>(i >> 16);
        p[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        p[3 * i + 2] = static_cast<uint8_t>(i);
    }
    for (uint64_t n : {1u, 3u}) {
        EXPECT_EQ(mismatches(src, GetParam(), n, to_gray_u8(src, GetParam(), n)), 0u) << "n " << n;
        ForcePortablePathsForTesting portable;
        EXPECT_EQ(mismatches(src, GetParam(), n, to_gray_u8(src, GetParam(), n)), 0u) << "portable, n " << n;
    }
}

TEST_P(GrayExactU8, OtherChannelCountsOnRandomPixels) {
    std::mt19937 gen(20261212);
    // 37 pixels: a width that leaves a remainder for every vector step.
    for (uint64_t c : {1u, 2u, 3u, 4u, 5u, 7u, 16u}) {
        ImageBuffer src = ImageBuffer::allocate(ImageDtype::Uint8, {53, 37, c});
        for (auto& v : src.span<uint8_t>()) {
            // Many extremes, so that sums near multiples of c and the ends
            // of the range come up.
            const uint32_t r = gen();
            v = (r & 3) == 0 ? 255 : (r & 3) == 1 ? 0 : static_cast<uint8_t>(r >> 8);
        }
        for (uint64_t n : {1u, 2u, 3u}) {
            EXPECT_EQ(mismatches(src, GetParam(), n, to_gray_u8(src, GetParam(), n)), 0u) << "c " << c << " n " << n;
            ForcePortablePathsForTesting portable;
            EXPECT_EQ(mismatches(src, GetParam(), n, to_gray_u8(src, GetParam(), n)), 0u)
                << "portable, c " << c << " n " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, GrayExactU8,
                         testing::Values(GrayMethod::Desaturation, GrayMethod::Average, GrayMethod::Max));

}  // namespace
