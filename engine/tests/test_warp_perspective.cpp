// The perspective warp: the uint8 instance on every path against the shared
// sampling, the fill at the edge, points behind the projection and the output
// size.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ops/warp.hpp"
#include "ops/warp_perspective_detail.hpp"
#include "ops/warp_sampling.hpp"
#include "support/buffers.hpp"
#include "support/warps.hpp"

using test_support::Values;
using test_support::bytes_of;
using test_support::elements;
using test_support::patterned;

using namespace kavro;

namespace {

using test_support::expect_every_path_gives;
using test_support::kIdentityH;
using test_support::kNaN;
using test_support::perspective;

// The uint8 perspective warp has its own instance; the shared coordinate
// sampling with the perspective positions is the reference.
TEST(PerspectiveWarpU8, EveryPathGivesTheSharedSamplingBytes) {
    const std::pair<const char*, Homography> mats[] = {
        {"mild", {0.9, 0.05, 1, -0.03, 0.95, 1.2, 0.001, -0.0015, 1}},
        {"strong", {1.2, 0.3, -3, -0.2, 0.8, 2, 0.04, -0.03, 1}},
        {"turned, w not 1", {0.5, -0.87, 9, 0.87, 0.5, -4, 0.002, 0.003, 0.7}},
        {"behind the projection on the left", {1, 0, 0, 0, 1, 0, 0.1, 0, -2.5}},
        {"beyond the clamp", {1e7, 0, 0, 0, 1, -3e6, 0, 0, 1}},
        {"NaN", {1, 0, 0, 0, 1, 0, 0, 0, kNaN}},
        // 256 sx = 41 x - 107.5 and 256 sy = 31 y - 112.5: every position a
        // tie, below and above zero.
        {"ties", {41.0 / 256, 0, 0, 0, 31.0 / 256, 0, 0, 0, 1}},
    };
    for (const auto& [name, m] : mats)
        expect_every_path_gives(
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return perspective(src, oh, ow, interp, mode, fill, m); },
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) {
                const ImageBuffer out = remap_by_coordinates<uint8_t>(
                    src, {oh, ow}, interp, mode, fill, [&](uint64_t y, double* xs, double* ys) {
                        warp_detail::perspective_row_positions(y, m, ow, xs, ys);
                    });
                return bytes_of(out);
            },
            name);
}

// ---- Perspective warp -----------------------------------------------------------------

TEST(PerspectiveWarp, UpscalingByTwoBlendsAQuarterOfTheFillAtTheEdge) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{8, 8, 8, 8});
    const Homography inv{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1};
    const auto c = elements<float>(perspective(src, 4, 4, Interpolation::Linear, BorderMode::Constant, {0}, inv));
    EXPECT_EQ(c[0], 8.0f * 9.0f / 16.0f);  // the fill weighs 7/16 at (0, 0)
    EXPECT_EQ(c[4], 6.0f);                 // row 1 of column 0: 1/4
    EXPECT_EQ(c[5], 8.0f);
    const ImageBuffer ramp = ImageBuffer::from_elements<float>({1, 2, 1}, std::vector<float>{2, 10});
    const auto r = elements<float>(perspective(ramp, 2, 4, Interpolation::Linear, BorderMode::Replicate, {0}, inv));
    EXPECT_EQ(r[0], 2.0f);  // both x taps fold to column 0
    EXPECT_EQ(r[1], 4.0f);  // sx = 0.25
}

TEST(PerspectiveWarp, PointsBehindTheProjectionAreInvalid) {
    // w = (x + 0.5) - 2.5 is at most 1e-12 for output columns 0 to 2.
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({2, 2, 1}, std::vector<uint16_t>{5, 6, 7, 8});
    const Homography inv{0, 0, 0, 0, 0, 0, 1, 0, -2.5};
    // Column 3 samples (-0.5, -0.5).
    const auto nearest =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Nearest, BorderMode::Constant, {3}, inv));
    EXPECT_EQ(nearest, (std::vector<uint16_t>{3, 3, 3, 5}));
    // Three fill taps and pixel (0, 0) at a quarter each: 3.5 stores 4.
    const auto linear =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Linear, BorderMode::Constant, {3}, inv));
    EXPECT_EQ(linear, (std::vector<uint16_t>{3, 3, 3, 4}));
    const auto replicate =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Nearest, BorderMode::Replicate, {3}, inv));
    EXPECT_EQ(replicate, (std::vector<uint16_t>{5, 5, 5, 5}));
}

TEST(PerspectiveWarp, OutputSizeIsTheRequestedOne) {
    const ImageBuffer src = patterned(ImageDtype::Int32, {3, 4, 2}, Values::AnyBits);
    EXPECT_EQ(perspective(src, 7, 2, Interpolation::Linear, BorderMode::Wrap, {}, kIdentityH).shape(),
              (Shape3{7, 2, 2}));
}

}  // namespace
