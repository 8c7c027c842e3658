// Crops, resizes and padding through a whole run: their draws in order,
// their records, and how the image, masks, boxes and keypoints follow.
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
#include "ops/copy/crop_pad.hpp"
#include "ops/resize/resize.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/streams.hpp"

using test_support::bytes_of;

using namespace kavro;

namespace {

ImageBuffer ramp_u8(uint64_t h, uint64_t w, uint64_t c) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {h, w, c});
    auto s = b.span<uint8_t>();
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

SampleInput input_of(const ImageBuffer& image) {
    SampleInput in;
    in.image = image.clone();
    return in;
}

Result<SampleOutput> run(const std::string& transforms, SampleInput in, uint64_t seed,
                         const std::string& options = "") {
    auto p = build_pipeline_from_json("{\"transforms\": [" + transforms + "]" + options + "}", 1);
    if (!p.ok()) {
        ADD_FAILURE() << format_core_error(p.error());
        return err(p.error());
    }
    return run_sample(*p.value(), std::move(in), seed, true);
}

// The stream of a run with `seed` after the gates of the root composition and
// of its first transform.
RandomStream after_gates(uint64_t seed) {
    return test_support::advanced(seed, 2);
}

const ParamValue& params_of(const SampleOutput& out, size_t i = 0) {
    if (!out.applied || out.applied->size() <= i) internal_error("no such record");
    return (*out.applied)[i].params;
}

uint64_t u(const ParamValue& p, const char* key) {
    const ParamValue* v = p.find(key);
    if (!v) internal_error(std::string("no key ") + key);
    return v->as_u64();
}

// ---- Crops -------------------------------------------------------------------

TEST(DispatchRandomCrop, DrawsRowThenColumnAndCrops) {
    const ImageBuffer img = ramp_u8(10, 12, 3);
    for (uint64_t seed : {1u, 7u, 12345u}) {
        RandomStream r = after_gates(seed);
        const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 6));
        const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 7));
        auto out = run(R"({"type": "RandomCrop", "height": 4, "width": 5})", input_of(img), seed);
        ASSERT_TRUE(out.ok()) << format_core_error(out.error());
        ASSERT_EQ(out->applied->size(), 1u);
        EXPECT_EQ((*out->applied)[0].name, "RandomCrop");
        const ParamValue& p = params_of(*out);
        EXPECT_EQ(u(p, "x_min"), x);
        EXPECT_EQ(u(p, "y_min"), y);
        EXPECT_EQ(u(p, "x_max"), x + 5);
        EXPECT_EQ(u(p, "y_max"), y + 4);
        EXPECT_EQ(bytes_of(out->image), bytes_of(crop_image(img, {x, y, x + 5, y + 4})));
    }
}

TEST(DispatchRandomCrop, FullSizeCropStillDrawsTwice) {
    // A following RandomRotate90 shows where the stream stands.
    const uint64_t seed = 3;
    RandomStream r = after_gates(seed);
    next_u64(r);
    next_u64(r);
    next_u64(r);  // the rotation's gate
    const uint64_t k = next_u64(r) >> 62;
    auto out = run(R"({"type": "RandomCrop", "height": 6, "width": 4}, {"type": "RandomRotate90"})",
                   input_of(ramp_u8(6, 4, 1)), seed);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), 0u);
    EXPECT_EQ(u(p, "y_min"), 0u);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);
}

TEST(DispatchCenterCrop, RoundsTheOriginDown) {
    const ImageBuffer img = ramp_u8(4, 4, 1);
    auto out = run(R"({"type": "CenterCrop", "height": 3, "width": 3})", input_of(img), 5);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), 0u);
    EXPECT_EQ(u(p, "y_min"), 0u);
    EXPECT_EQ(u(p, "x_max"), 3u);
    EXPECT_EQ(u(p, "y_max"), 3u);
    auto odd = run(R"({"type": "CenterCrop", "height": 2, "width": 1})", input_of(ramp_u8(7, 6, 1)), 5);
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(u(params_of(*odd), "x_min"), 2u);
    EXPECT_EQ(u(params_of(*odd), "y_min"), 2u);
}

TEST(DispatchCrops, TooLargeCropFails) {
    auto out = run(R"({"type": "RandomCrop", "height": 20, "width": 10})", input_of(ramp_u8(10, 10, 1)), 1);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(out.error().message, "RandomCrop: crop size 20x10 is larger than the 10x10 image");
    auto center = run(R"({"type": "CenterCrop", "height": 3, "width": 11})", input_of(ramp_u8(10, 10, 1)), 1);
    ASSERT_FALSE(center.ok());
    EXPECT_EQ(center.error().message, "CenterCrop: crop size 3x11 is larger than the 10x10 image");
}

TEST(DispatchCrops, PadIfNeededPadsFirstWithoutARecord) {
    // 10 x 10 out of 8 x 12: only the vertical total (2) is padded, centred;
    // the crop then takes 10 of the 12 columns.
    const ImageBuffer img = ramp_u8(8, 12, 3);
    SampleInput in = input_of(img);
    ImageBuffer mask = ImageBuffer::allocate(ImageDtype::Int32, {8, 12, 1});
    for (auto& v : mask.span<int32_t>()) v = -5;
    in.masks.push_back(std::move(mask));
    const uint64_t seed = 21;
    RandomStream r = after_gates(seed);
    const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 0));
    const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 2));
    auto out = run(R"({"type": "RandomCrop", "height": 10, "width": 10, "pad_if_needed": true,
                      "fill": [9, 8, 7], "fill_mask": 4})",
                   std::move(in), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    ASSERT_EQ(out->applied->size(), 1u);
    EXPECT_EQ((*out->applied)[0].name, "RandomCrop");
    EXPECT_EQ(u(params_of(*out), "y_min"), y);
    EXPECT_EQ(u(params_of(*out), "x_min"), x);
    const ImageBuffer padded = pad_image(img, {0, 1, img.width(), img.height() + 1}, {img.height() + 2, img.width()},
                                         BorderMode::Constant, std::vector<double>{9, 8, 7});
    EXPECT_EQ(bytes_of(out->image), bytes_of(crop_image(padded, {x, y, x + 10, y + 10})));
    // The mask is padded with fill_mask: its first and last rows are 4.
    const auto m = out->masks[0].span<const int32_t>();
    ASSERT_EQ(m.size(), 100u);
    EXPECT_EQ(m[0], 4);
    EXPECT_EQ(m[99], 4);
    EXPECT_EQ(m[10], -5);
}

TEST(DispatchCrops, RandomPadPositionDrawsBeforeTheCrop) {
    const uint64_t seed = 8;
    RandomStream r = after_gates(seed);
    const uint64_t top = mulhi(next_u64(r), 4 + 1);  // vertical total 4
    next_u64(r);                                     // no horizontal total: the draw is still taken
    const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 0));
    const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 3));
    const ImageBuffer img = ramp_u8(4, 7, 1);
    auto out = run(R"({"type": "RandomCrop", "height": 8, "width": 4, "pad_if_needed": true,
                      "pad_position": "random", "border_mode": "reflect101"})",
                   input_of(img), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    EXPECT_EQ(u(params_of(*out), "y_min"), y);
    EXPECT_EQ(u(params_of(*out), "x_min"), x);
    const ImageBuffer padded =
        pad_image(img, {0, top, 7, top + 4}, {8, 7}, BorderMode::Reflect101, std::vector<double>{0});
    EXPECT_EQ(bytes_of(out->image), bytes_of(crop_image(padded, {x, y, x + 4, y + 8})));
}

TEST(DispatchCrops, BoxesAndKeypointsFollowTheCrop) {
    SampleInput in = input_of(ramp_u8(10, 10, 1));
    in.bbox_rows = {{2, 3, 6, 7}};
    in.keypoint_rows = {{4.5, 5.5, 0, 0}};
    auto out = run(R"({"type": "CenterCrop", "height": 6, "width": 8})", std::move(in), 1,
                   R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"})");
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    // Origin (1, 2).
    ASSERT_EQ(out->bboxes.size(), 1u);
    EXPECT_EQ(out->bboxes[0], (AnnotationRow{1, 1, 5, 5}));
    ASSERT_EQ(out->keypoints.size(), 1u);
    EXPECT_EQ(out->keypoints[0][0], 3.5);
    EXPECT_EQ(out->keypoints[0][1], 3.5);
}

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

// ---- PadIfNeeded ---------------------------------------------------------------

struct PadCase {
    std::string transform;
    uint64_t h, w;
    uint64_t top, bottom, left, right;
};

class DispatchPadIfNeeded : public ::testing::TestWithParam<PadCase> {};

TEST_P(DispatchPadIfNeeded, RecordAndPad) {
    const auto& c = GetParam();
    const ImageBuffer img = ramp_u8(c.h, c.w, 2);
    auto out = run(c.transform, input_of(img), 1);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "top"), c.top);
    EXPECT_EQ(u(p, "bottom"), c.bottom);
    EXPECT_EQ(u(p, "left"), c.left);
    EXPECT_EQ(u(p, "right"), c.right);
    const PixelRect placed{c.left, c.top, c.left + c.w, c.top + c.h};
    const PixelSize padded{c.top + c.h + c.bottom, c.left + c.w + c.right};
    EXPECT_EQ(bytes_of(out->image),
              bytes_of(pad_image(img, placed, padded, BorderMode::Constant, std::vector<double>{0})));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchPadIfNeeded,
    ::testing::Values(
        PadCase{R"({"type": "PadIfNeeded", "min_height": 8, "min_width": 0})", 5, 3, 1, 2, 0, 0},
        PadCase{R"({"type": "PadIfNeeded", "min_height": 0, "min_width": 0, "pad_height_divisor": 4})", 10, 3, 1, 1,
                0, 0},
        PadCase{R"({"type": "PadIfNeeded", "min_height": 0, "min_width": 0, "pad_height_divisor": 4})", 12, 3, 0, 0,
                0, 0},
        PadCase{R"({"type": "PadIfNeeded", "min_height": 13, "min_width": 0, "pad_height_divisor": 4})", 10, 3, 3,
                3, 0, 0},
        PadCase{R"({"type": "PadIfNeeded", "min_height": 0, "min_width": 10, "position": "top_right"})", 2, 3, 0, 0,
                7, 0},
        PadCase{R"({"type": "PadIfNeeded", "min_height": 6, "min_width": 6, "pad_width_divisor": 5,
                   "position": "bottom_left"})",
                2, 3, 4, 0, 0, 7}));

TEST(DispatchPadIfNeeded, LargeEnoughRecordsZerosAndStillDrawsForRandom) {
    const uint64_t seed = 17;
    RandomStream r = after_gates(seed);
    next_u64(r);
    next_u64(r);
    next_u64(r);  // the rotation's gate
    const uint64_t k = next_u64(r) >> 62;
    const ImageBuffer img = ramp_u8(5, 5, 1);
    auto out = run(R"({"type": "PadIfNeeded", "min_height": 3, "min_width": 5, "position": "random"},
                      {"type": "RandomRotate90"})",
                   input_of(img), seed);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "top") + u(p, "bottom") + u(p, "left") + u(p, "right"), 0u);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);
}

TEST(DispatchPadIfNeeded, MovesAnnotationsAndPadsMasksWithFillMask) {
    SampleInput in = input_of(ramp_u8(3, 3, 1));
    ImageBuffer mask = ImageBuffer::allocate(ImageDtype::Uint16, {3, 3, 1});
    for (auto& v : mask.span<uint16_t>()) v = 1;
    in.masks.push_back(std::move(mask));
    in.bbox_rows = {{0, 0, 2, 2}};
    in.keypoint_rows = {{1, 1, 0, 0}};
    auto out = run(R"({"type": "PadIfNeeded", "min_height": 5, "min_width": 7, "position": "bottom_right",
                      "border_mode": "constant", "fill": 200, "fill_mask": 70000})",
                   std::move(in), 1, R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"})");
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    // top 2, left 4.
    EXPECT_EQ(out->bboxes[0], (AnnotationRow{4, 2, 6, 4}));
    EXPECT_EQ(out->keypoints[0][0], 5.0);
    EXPECT_EQ(out->keypoints[0][1], 3.0);
    EXPECT_EQ(out->image.span<const uint8_t>()[0], 200);
    const auto m = out->masks[0].span<const uint16_t>();
    EXPECT_EQ(m[0], 65535);
    EXPECT_EQ(m[5 * 7 - 1], 1);
}

}  // namespace
