// The dispatcher cases of the resize family through whole runs (Resize, the
// max-size resizes, RandomResizedCrop): their draws in order, their records,
// and how the image, masks and keypoints follow.
//
// The expected draws are replayed on a stream seeded like the run's: one
// output for the root composition's gate, one for each transform's gate,
// then the transform's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rng.hpp"
#include "ops/resize/resize.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/runs.hpp"

using test_support::after_gates;
using test_support::bytes_of;
using test_support::input_of;
using test_support::params_of;
using test_support::ramp_u8;
using test_support::run;
using test_support::u;

using namespace kavro;

namespace {

// ---- RandomResizedCrop ---------------------------------------------------------

TEST(DispatchRandomResizedCrop, SuccessfulTryDrawsTheOrigin) {
    // scale 0.5 and ratio 1 on 20 x 20: every try asks for round(sqrt(200)) = 14.
    const uint64_t seed = 77;
    RandomStream r = after_gates(seed);
    next_u64(r);
    next_u64(r);
    const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 6));
    const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 6));
    const ImageBuffer img = ramp_u8(20, 20, 3);
    auto out = run(R"({"type": "RandomResizedCrop", "height": 5, "width": 9, "scale": [0.5, 0.5],
                      "ratio": [1, 1], "interpolation": "cubic"})",
                   input_of(img), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), x);
    EXPECT_EQ(u(p, "y_min"), y);
    EXPECT_EQ(u(p, "x_max"), x + 14);
    EXPECT_EQ(u(p, "y_max"), y + 14);
    EXPECT_EQ(bytes_of(out->image), bytes_of(resize_image(img, {x, y, x + 14, y + 14}, {5, 9}, Interpolation::Cubic)));
}

TEST(DispatchRandomResizedCrop, TenFailedTriesFallBackToACentredCrop) {
    // H = 100, W = 10 with scale [1, 1] and ratio [1, 1]: every try asks for
    // about 32 x 32, which is wider than the image.
    const uint64_t seed = 4;
    RandomStream r = after_gates(seed);
    for (int i = 0; i < 20 + 1; ++i) next_u64(r);  // the tries, then the rotation's gate
    const uint64_t k = next_u64(r) >> 62;
    auto out = run(R"({"type": "RandomResizedCrop", "height": 4, "width": 4, "scale": [1, 1], "ratio": [1, 1]},
                      {"type": "RandomRotate90"})",
                   input_of(ramp_u8(100, 10, 1)), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), 0u);
    EXPECT_EQ(u(p, "x_max"), 10u);
    EXPECT_EQ(u(p, "y_min"), 45u);
    EXPECT_EQ(u(p, "y_max"), 55u);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);
}

TEST(DispatchRandomResizedCrop, FallbackRoundsHalvesAwayFromZero) {
    // W = 5 and ratio lo 2 on a tall image: h = round(2.5) = 3. A scale of
    // 100 makes every try too large.
    auto out = run(R"({"type": "RandomResizedCrop", "height": 3, "width": 5, "scale": [100, 100],
                      "ratio": [2, 3]})",
                   input_of(ramp_u8(9, 5, 1)), 2);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "y_max") - u(p, "y_min"), 3u);
    EXPECT_EQ(u(p, "y_min"), 3u);
    EXPECT_EQ(u(p, "x_max") - u(p, "x_min"), 5u);
}

// ---- Resizes -------------------------------------------------------------------

TEST(DispatchResize, RecordsTheSizeAndResizesEveryBuffer) {
    const ImageBuffer img = ramp_u8(6, 8, 3);
    SampleInput in = input_of(img);
    in.masks.push_back(ramp_u8(6, 8, 1));
    in.keypoint_rows = {{2, 3, 0, 0}};
    auto out = run(R"({"type": "Resize", "height": 3, "width": 16, "mask_interpolation": "lanczos"})", std::move(in),
                   1, R"(, "keypoint_params": {"format": "xy"})");
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    EXPECT_EQ(u(params_of(*out), "height"), 3u);
    EXPECT_EQ(u(params_of(*out), "width"), 16u);
    EXPECT_EQ(bytes_of(out->image), bytes_of(resize_image(img, {0, 0, 8, 6}, {3, 16}, Interpolation::Linear)));
    // A uint8 mask with lanczos goes through the filter like an image.
    EXPECT_EQ(bytes_of(out->masks[0]),
              bytes_of(resize_image(ramp_u8(6, 8, 1), {0, 0, 8, 6}, {3, 16}, Interpolation::Lanczos)));
    EXPECT_EQ(out->keypoints[0][0], 4.0);
    EXPECT_EQ(out->keypoints[0][1], 1.5);
}

TEST(DispatchResize, SameSizeIsAnExactCopyWhateverTheInterpolation) {
    ImageBuffer img = ImageBuffer::allocate(ImageDtype::Float32, {5, 7, 2});
    float v = 0.3f;
    for (auto& e : img.span<float>()) e = (v *= -1.7f);
    auto out = run(R"({"type": "Resize", "height": 5, "width": 7, "interpolation": "lanczos"})", input_of(img), 1);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(bytes_of(out->image), bytes_of(img));
    EXPECT_EQ(u(params_of(*out), "height"), 5u);
}

TEST(DispatchResize, OutputLimitMessage) {
    auto out = run(R"({"type": "Resize", "height": 46341, "width": 46341})", input_of(ramp_u8(2, 2, 1)), 1);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message,
              "the transformed image would be 46341x46341x1, over kavro' size limit (1048576 px per side, "
              "2147483647 elements)");
}

struct MaxSizeCase {
    std::string transform;
    uint64_t h, w, out_h, out_w;
};

class DispatchMaxSize : public ::testing::TestWithParam<MaxSizeCase> {};

TEST_P(DispatchMaxSize, ScaleTheChosenSide) {
    const auto& c = GetParam();
    auto out = run(c.transform, input_of(ramp_u8(c.h, c.w, 1)), 1);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    EXPECT_EQ(u(params_of(*out), "height"), c.out_h);
    EXPECT_EQ(u(params_of(*out), "width"), c.out_w);
    EXPECT_EQ(out->image.shape(), (Shape3{c.out_h, c.out_w, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchMaxSize,
    ::testing::Values(MaxSizeCase{R"({"type": "SmallestMaxSize", "max_size": 5})", 10, 10, 5, 5},
                      // 2.5 rounds to 2: halves to even.
                      MaxSizeCase{R"({"type": "LongestMaxSize", "max_size": [5]})", 5, 10, 2, 5},
                      MaxSizeCase{R"({"type": "LongestMaxSize", "max_size": 7})", 3, 7, 3, 7},
                      MaxSizeCase{R"({"type": "SmallestMaxSize", "max_size": 2})", 3, 301, 2, 201},
                      MaxSizeCase{R"({"type": "LongestMaxSize", "max_size": 1})", 1, 9, 1, 1}));

TEST(DispatchMaxSize, SeveralSizesTakeOneDraw) {
    const uint64_t seed = 99;
    RandomStream r = after_gates(seed);
    const uint64_t index = static_cast<uint64_t>(draw_uniform_int(r, 0, 2));
    next_u64(r);  // the rotation's gate
    const uint64_t k = next_u64(r) >> 62;
    const uint64_t sizes[] = {4, 8, 12};
    auto out = run(R"({"type": "LongestMaxSize", "max_size": [4, 8, 12]}, {"type": "RandomRotate90"})",
                   input_of(ramp_u8(2, 4, 1)), seed);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(u(params_of(*out), "width"), sizes[index]);
    EXPECT_EQ(u(params_of(*out), "height"), sizes[index] / 2);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);

    // One size: no draw.
    RandomStream r1 = after_gates(seed);
    next_u64(r1);
    const uint64_t k1 = next_u64(r1) >> 62;
    auto one = run(R"({"type": "LongestMaxSize", "max_size": [8]}, {"type": "RandomRotate90"})",
                   input_of(ramp_u8(2, 4, 1)), seed);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(u(params_of(*one, 1), "factor"), k1);
}

}  // namespace
