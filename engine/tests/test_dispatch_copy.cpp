// The dispatcher cases of the copy family through whole runs and the dispatch
// entry: flips and quarter turns, crops and padding with their draws in order,
// and CoarseDropout (the hole draws and their record, the fill of every
// buffer, the private fill streams); every buffer, box and keypoint follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "core/rng.hpp"
#include "dispatch/dispatch.hpp"
#include "dispatch/dropout_holes.hpp"
#include "ops/copy/crop_pad.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/dropout_holes.hpp"
#include "support/pipelines.hpp"
#include "support/runs.hpp"
#include "support/samples.hpp"

using test_support::after_gates;
using test_support::applied_json;
using test_support::build;
using test_support::bytes_of;
using test_support::counting;
using test_support::elements;
using test_support::Hole;
using test_support::input_of;
using test_support::list;
using test_support::make_sample;
using test_support::params_of;
using test_support::parse;
using test_support::pixels;
using test_support::ramp;
using test_support::ramp_u8;
using test_support::random_value;
using test_support::records_json;
using test_support::run;
using test_support::small_image;
using test_support::u;
using test_support::with_extras;
using test_support::with_holes_set;
using test_support::with_random_fill;

using namespace kavro;

namespace {

// ---- Flips and quarter turns -----------------------------------------------------

using D = ImageDtype;

// HorizontalFlip moves the box (x_min, y_min, x_max, y_max) to
// (W - x_max, y_min, W - x_min, y_max) and turns an angle θ into π - θ.
TEST(DispatchHorizontalFlip, MovesEveryBufferBoxAndKeypoint) {
    // With p 1 the flip's gate passes, so the expected values below need no replay of the stream.
    // The bbox and keypoint params make the run carry pascal_voc boxes and xya keypoints through
    // the flip.
    auto p = build(R"({"transforms": [{"type": "HorizontalFlip", "p": 1}],
        "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xya"}})");
    ASSERT_TRUE(p);
    // The image is a 2 x 10 uint8 count starting at 0. The float32 extra image starts at 7, and
    // the uint16 and int32 masks start at 300 and -9. These bases are the ones mirrored() is given
    // below, so every buffer is checked against the same reversed order.
    SampleInput in = with_extras(counting(D::Uint8, 2, 10, 1), list(counting(D::Float32, 2, 10, 1, 7)),
                                 list(counting(D::Uint16, 2, 10, 1, 300), counting(D::Int32, 2, 10, 1, -9)));
    // W is 10, so the box (1, 0.5, 3, 2) becomes (10 - 3, 0.5, 10 - 1, 2) = (7, 0.5, 9, 2).
    in.bbox_rows = {{1, 0.5, 3, 2}};
    // The first keypoint's x goes 2.5 -> 7.5, and its angle 30 becomes 180 - 30 = 150. The second
    // is the corner that lands on x = 10 and is dropped.
    in.keypoint_rows = {{2.5, 1.5, 30, 0}, {0, 0, 0, 0}};
    auto r = run_sample(*p, std::move(in), 3, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Builds the row-major values of a 2 x 10 count with each row read from x = 9 down to 0. For
    // example, row 1 with base 7 starts at 1 * 10 + 9 + 7 = 26.
    auto mirrored = [](int base) {
        std::vector<double> v;
        for (int y = 0; y < 2; ++y)
            for (int x = 9; x >= 0; --x) v.push_back(y * 10 + x + base);
        return v;
    };
    EXPECT_EQ(elements(r->image), mirrored(0));
    EXPECT_EQ(elements(r->extra_images[0]), mirrored(7));
    EXPECT_EQ(elements(r->masks[0]), mirrored(300));
    EXPECT_EQ(elements(r->masks[1]), mirrored(-9));
    EXPECT_EQ(r->bboxes, (std::vector<AnnotationRow>{{7, 0.5, 9, 2}}));
    // The corner (0, 0) lands on x = 10, outside the 10-wide image.
    ASSERT_EQ(r->keypoints.size(), 1u);
    // keypoint_ids keeps the input index of each surviving keypoint: only row 0 survives.
    EXPECT_EQ(r->keypoint_ids, (std::vector<uint64_t>{0}));
    EXPECT_EQ(r->keypoints[0][0], 7.5);
    EXPECT_EQ(r->keypoints[0][1], 1.5);
    // The angle is compared with a tolerance rather than exactly.
    EXPECT_NEAR(r->keypoints[0][2], 150.0, 1e-9);
    // A flip has nothing to draw, so its record has empty params.
    EXPECT_EQ(applied_json(*r), R"([{"name":"HorizontalFlip","params":{}}])");
}

// The factor is the top two bits of one draw; 0 records and leaves the sample
// alone; the quarter turns are counter-clockwise.
TEST(DispatchRandomRotate90, FactorFromTheTopTwoBitsOfOneDraw) {
    // Expected pixels of the 2 x 3 image 1..6 for each factor. For k 1, the rows [1 2 3] / [4 5 6]
    // turn counter-clockwise into the 3 x 2 rows [3 6] / [2 5] / [1 4].
    const std::vector<std::vector<uint8_t>> turned{
        {1, 2, 3, 4, 5, 6},  // k 0: untouched
        {3, 6, 2, 5, 1, 4},  // k 1: the old top-left pixel ends bottom-left
        {6, 5, 4, 3, 2, 1},  // k 2
        {4, 1, 5, 2, 6, 3},  // k 3
    };
    bool seen[4] = {false, false, false, false};
    // Seeds are tried in order and each factor is checked the first time it shows up. The final
    // expectation requires all four factors to appear among these 64 seeds.
    for (uint64_t seed = 0; seed < 64; ++seed) {
        RandomStream replay = seed_random_stream(seed);
        // The replay takes one output and keeps its top two bits, a factor in 0..3.
        const uint64_t k = next_u64(replay) >> 62;
        if (seen[k]) continue;
        seen[k] = true;
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(seed);
        // apply_transform is called directly with p 0.1, yet it records a factor. The stream check
        // on the next line shows that this entry takes exactly one output: no gate draw, only the
        // factor.
        ASSERT_TRUE(apply_transform(parse(R"({"type":"RandomRotate90","p":0.1})"), s, stream, RunOptions{}).ok());
        // Equal streams mean the transform consumed exactly the one output the replay took.
        EXPECT_EQ(stream, replay);
        EXPECT_EQ(records_json(s),
                  R"([{"name":"RandomRotate90","params":{"factor":)" + std::to_string(k) + "}}]");
        // Odd factors swap height and width: 2 x 3 becomes 3 x 2.
        EXPECT_EQ(s.image.shape(), (k % 2 ? Shape3{3, 2, 1} : Shape3{2, 3, 1})) << "k " << k;
        EXPECT_EQ(pixels(s.image), turned[k]) << "k " << k;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

// RandomRotate90 takes its factor from the third draw of the sample's stream
// (after the root's gate and its own), records it, and turns everything.
TEST(DispatchRandomRotate90, FactorComesFromTheSampleStream) {
    // No p is given, yet the test expects a record for every seed. The factor is the third output:
    // the root gate, then this transform's gate, then the factor.
    auto p = build(R"({"transforms": [{"type": "RandomRotate90"}],
        "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"}})");
    ASSERT_TRUE(p);
    // Where the box (0, 0, 1, 2) and the keypoint (0.5, 0.5) of a 2 x 3 image
    // go for each factor.
    const AnnotationRow boxes[4] = {{0, 0, 1, 2}, {0, 2, 2, 3}, {2, 0, 3, 2}, {0, 0, 2, 1}};
    const AnnotationRow points[4] = {{0.5, 0.5, 0, 0}, {0.5, 2.5, 0, 0}, {2.5, 1.5, 0, 0}, {1.5, 0.5, 0, 0}};
    bool seen[4] = {false, false, false, false};
    for (uint64_t seed = 0; seed < 64; ++seed) {
        RandomStream replay = seed_random_stream(seed);
        // Skip the root composition's gate and the rotation's own gate before reading the factor.
        next_u64(replay);
        next_u64(replay);
        const uint64_t k = next_u64(replay) >> 62;
        if (seen[k]) continue;
        seen[k] = true;
        // The two-channel float32 mask checks that a turn swaps only height and width and keeps
        // the channel count.
        SampleInput in = with_extras(counting(D::Uint8, 2, 3, 1), {}, list(counting(D::Float32, 2, 3, 2)));
        in.bbox_rows = {{0, 0, 1, 2}};
        in.keypoint_rows = {{0.5, 0.5, 0, 0}};
        auto r = run_sample(*p, std::move(in), seed, true);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(applied_json(*r), R"([{"name":"RandomRotate90","params":{"factor":)" + std::to_string(k) + "}}]");
        const Shape3 shape = k % 2 ? Shape3{3, 2, 1} : Shape3{2, 3, 1};
        EXPECT_EQ(r->image.shape(), shape) << "k " << k;
        EXPECT_EQ(r->masks[0].shape(), (Shape3{shape[0], shape[1], 2})) << "k " << k;
        EXPECT_EQ(r->bboxes, (std::vector<AnnotationRow>{boxes[k]})) << "k " << k;
        EXPECT_EQ(r->keypoints, (std::vector<AnnotationRow>{points[k]})) << "k " << k;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

// ---- Crops and padding ----------------------------------------------------------

// The expected draws are replayed on a stream seeded like the run's: one
// output for the root composition's gate, one for each transform's gate,
// then the transform's own.

TEST(DispatchRandomCrop, DrawsRowThenColumnAndCrops) {
    // The 10 x 12 image with a 4 x 5 crop leaves rows 0..6 and columns 0..7 as possible origins.
    const ImageBuffer img = ramp_u8(10, 12, 3);
    for (uint64_t seed : {1u, 7u, 12345u}) {
        // after_gates gives the stream already past the root gate and the crop's gate.
        RandomStream r = after_gates(seed);
        // The row is drawn before the column. The bounds are H - h = 6 and W - w = 7, both
        // inclusive.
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
        // The pixels must match crop_image on the same rectangle, written as x_min, y_min, x_max,
        // y_max.
        EXPECT_EQ(bytes_of(out->image), bytes_of(crop_image(img, {x, y, x + 5, y + 4})));
    }
}

// The factor a RandomRotate90 draws under `seed` after a transform that
// drew twice: it shows where the stream stands.
uint64_t rotate90_factor_after_two_draws(uint64_t seed) {
    // Replays a stream past the gates and two draws of the first transform, then the rotation's
    // gate. The top two bits of the next output are the factor.
    RandomStream r = after_gates(seed);
    next_u64(r);
    next_u64(r);
    next_u64(r);  // the rotation's gate
    return next_u64(r) >> 62;
}

// A crop as large as the image has only the origin 0, but the factor check shows both origin draws
// are still taken.
TEST(DispatchRandomCrop, FullSizeCropStillDrawsTwice) {
    const uint64_t seed = 3;
    const uint64_t k = rotate90_factor_after_two_draws(seed);
    auto out = run(R"({"type": "RandomCrop", "height": 6, "width": 4}, {"type": "RandomRotate90"})",
                   input_of(ramp_u8(6, 4, 1)), seed);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), 0u);
    EXPECT_EQ(u(p, "y_min"), 0u);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);
}

// For a 4 x 4 image and a 3 x 3 crop, (4 - 3) / 2 = 0.5 rounds down to an origin of 0.
TEST(DispatchCenterCrop, RoundsTheOriginDown) {
    const ImageBuffer img = ramp_u8(4, 4, 1);
    auto out = run(R"({"type": "CenterCrop", "height": 3, "width": 3})", input_of(img), 5);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "x_min"), 0u);
    EXPECT_EQ(u(p, "y_min"), 0u);
    EXPECT_EQ(u(p, "x_max"), 3u);
    EXPECT_EQ(u(p, "y_max"), 3u);
    // For a 7 x 6 image with a 2 x 1 crop, y = (7 - 2) / 2 = 2.5 and x = (6 - 1) / 2 = 2.5, and
    // both become 2.
    auto odd = run(R"({"type": "CenterCrop", "height": 2, "width": 1})", input_of(ramp_u8(7, 6, 1)), 5);
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(u(params_of(*odd), "x_min"), 2u);
    EXPECT_EQ(u(params_of(*odd), "y_min"), 2u);
}

// The error names the crop as height x width and the image the same way. A crop fails when either
// side exceeds the image.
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
    // An int32 mask filled with -5 tells original rows from padded ones.
    SampleInput in = input_of(img);
    ImageBuffer mask = ImageBuffer::allocate(ImageDtype::Int32, {8, 12, 1});
    for (auto& v : mask.span<int32_t>()) v = -5;
    in.masks.push_back(std::move(mask));
    const uint64_t seed = 21;
    RandomStream r = after_gates(seed);
    // The padded height equals the crop height, so the row range is [0, 0]. This draw is still
    // replayed before the column draw in [0, 12 - 10].
    const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 0));
    const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 2));
    auto out = run(R"({"type": "RandomCrop", "height": 10, "width": 10, "pad_if_needed": true,
                      "fill": [9, 8, 7], "fill_mask": 4})",
                   std::move(in), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    // Only one record exists: the padding done by pad_if_needed gets no record of its own.
    ASSERT_EQ(out->applied->size(), 1u);
    EXPECT_EQ((*out->applied)[0].name, "RandomCrop");
    EXPECT_EQ(u(params_of(*out), "y_min"), y);
    EXPECT_EQ(u(params_of(*out), "x_min"), x);
    // The original sits at x 0..W, y 1..H+1 inside an (H + 2) x W canvas filled with 9, 8, 7 per
    // channel. The expected crop is then cut from that canvas.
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
    // The vertical total is 8 - 4 = 4, so the top offset comes from the first output scaled over 4
    // + 1 places.
    const uint64_t top = mulhi(next_u64(r), 4 + 1);  // vertical total 4
    next_u64(r);                                     // no horizontal total: the draw is still taken
    const uint64_t y = static_cast<uint64_t>(draw_uniform_int(r, 0, 0));
    // The padded image is exactly 8 tall, so y stays 0. x ranges over 7 - 4 + 1 = 4 columns.
    const uint64_t x = static_cast<uint64_t>(draw_uniform_int(r, 0, 3));
    const ImageBuffer img = ramp_u8(4, 7, 1);
    auto out = run(R"({"type": "RandomCrop", "height": 8, "width": 4, "pad_if_needed": true,
                      "pad_position": "random", "border_mode": "reflect101"})",
                   input_of(img), seed);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    EXPECT_EQ(u(params_of(*out), "y_min"), y);
    EXPECT_EQ(u(params_of(*out), "x_min"), x);
    // Reflect101 padding puts the drawn top rows above the image and the rest below, in an 8 x 7
    // canvas.
    const ImageBuffer padded =
        pad_image(img, {0, top, 7, top + 4}, {8, 7}, BorderMode::Reflect101, std::vector<double>{0});
    EXPECT_EQ(bytes_of(out->image), bytes_of(crop_image(padded, {x, y, x + 4, y + 8})));
}

TEST(DispatchCrops, BoxesAndKeypointsFollowTheCrop) {
    // Centre cropping 10 x 10 down to 6 x 8 gives x = (10 - 8) / 2 = 1 and y = (10 - 6) / 2 = 2.
    SampleInput in = input_of(ramp_u8(10, 10, 1));
    in.bbox_rows = {{2, 3, 6, 7}};
    in.keypoint_rows = {{4.5, 5.5, 0, 0}};
    auto out = run(R"({"type": "CenterCrop", "height": 6, "width": 8})", std::move(in), 1,
                   R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"})");
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    // Origin (1, 2).
    ASSERT_EQ(out->bboxes.size(), 1u);
    // The box (2, 3, 6, 7) shifted by (-1, -2) becomes (1, 1, 5, 5). The keypoint (4.5, 5.5)
    // shifts the same way to (3.5, 3.5).
    EXPECT_EQ(out->bboxes[0], (AnnotationRow{1, 1, 5, 5}));
    ASSERT_EQ(out->keypoints.size(), 1u);
    EXPECT_EQ(out->keypoints[0][0], 3.5);
    EXPECT_EQ(out->keypoints[0][1], 3.5);
}

// One PadIfNeeded case: the transform JSON, the input height and width, and the four pads expected
// in the record.
struct PadCase {
    std::string transform;
    uint64_t h, w;
    uint64_t top, bottom, left, right;
};

class DispatchPadIfNeeded : public ::testing::TestWithParam<PadCase> {};

// Each case checks the four recorded pads. It also checks the image against pad_image placing the
// 2-channel ramp at (left, top) in a constant-0 canvas of the padded size.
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

// Traced cases. Case 1: 5 -> 8 needs 3, split top 1 and bottom 2, since the centre gives the extra
// row to the bottom. Case 2: a divisor of 4 takes 10 up to 12, split 1 / 1. Case 3: 12 is already
// a multiple of 4, so no padding. Case 4: a minimum of 13 rounded up to a multiple of 4 is 16, so
// 6 is split 3 / 3. Case 5: top_right puts all 7 columns on the left. Case 6: width 6 rounded to
// 10 puts 7 on the right, and height 6 puts 4 on top.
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

// A 5 x 5 image already meets 3 x 5, so all pads are zero. With position random, the factor check
// shows both position draws are still taken.
TEST(DispatchPadIfNeeded, LargeEnoughRecordsZerosAndStillDrawsForRandom) {
    const uint64_t seed = 17;
    const uint64_t k = rotate90_factor_after_two_draws(seed);
    const ImageBuffer img = ramp_u8(5, 5, 1);
    auto out = run(R"({"type": "PadIfNeeded", "min_height": 3, "min_width": 5, "position": "random"},
                      {"type": "RandomRotate90"})",
                   input_of(img), seed);
    ASSERT_TRUE(out.ok());
    const ParamValue& p = params_of(*out);
    EXPECT_EQ(u(p, "top") + u(p, "bottom") + u(p, "left") + u(p, "right"), 0u);
    EXPECT_EQ(u(params_of(*out, 1), "factor"), k);
}

// 3 x 3 padded to 5 x 7 at bottom_right puts the whole vertical total 2 on top and the horizontal
// total 4 on the left.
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
    // The image pads with fill 200, so its top-left pixel is padding.
    EXPECT_EQ(out->image.span<const uint8_t>()[0], 200);
    const auto m = out->masks[0].span<const uint16_t>();
    // fill_mask 70000 saturates to 65535 in a uint16 mask. The last element, 5 * 7 - 1, is the
    // original bottom-right pixel, still 1.
    EXPECT_EQ(m[0], 65535);
    EXPECT_EQ(m[5 * 7 - 1], 1);
}

// ---- CoarseDropout ---------------------------------------------------------------

// ---- Replay of the draws, written out from the raw stream outputs -----------

struct Replay {
    // Holes are stored as x_min, y_min, x_max, y_max, in draw order.
    std::vector<Hole> holes;
    // fill_seed is the single output drawn after all holes, which the random fills start from.
    uint64_t fill_seed = 0;
    RandomStream after;  // the sample's stream after the application
};

// `gates` outputs go to probability gates before the transform's own draws.
Replay replay_dropout(uint64_t sample_seed, int gates, uint64_t n_lo, uint64_t n_hi, F64Pair hr, F64Pair wr,
                      uint64_t H, uint64_t W) {
    // Rebuilds CoarseDropout's draws from raw outputs. In order: gate outputs, one count output,
    // then per hole height, width, top and left, then the fill seed. That is 1 + 4n + 1 outputs
    // after the gates.
    RandomStream s = seed_random_stream(sample_seed);
    for (int i = 0; i < gates; ++i) next_u64(s);
    const uint64_t xn = next_u64(s);
    // The count output is taken even when the range is fixed. For {3, 5}, 3 choices give 3, 4 or 5
    // holes.
    const uint64_t n = n_hi > n_lo ? n_lo + mulhi(xn, n_hi - n_lo + 1) : n_lo;
    // Only the height range decides the mode, and widths follow it. A hi of exactly 1.0 already
    // counts as pixel mode.
    const bool pixel = hr.hi >= 1.0;
    const auto side = [&](F64Pair r, uint64_t S) -> uint64_t {
        const uint64_t x = next_u64(s);
        if (pixel) {
            const auto a = static_cast<int64_t>(std::trunc(r.lo));
            // In pixel mode a side is drawn in [trunc(lo), trunc(min(hi, S))]. If that upper end
            // is not above the lower, the side is trunc(lo). For {500, 600} with S 100, a = 500
            // and b = 100, so the side is 500.
            const auto b = static_cast<int64_t>(std::trunc(std::min(r.hi, static_cast<double>(S))));
            return b > a ? static_cast<uint64_t>(a) + mulhi(x, static_cast<uint64_t>(b - a + 1))
                         : static_cast<uint64_t>(a);
        }
        // The top 53 bits of the output, scaled into [0, 1).
        const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
        const double f = r.lo == r.hi ? r.lo : r.lo + (r.hi - r.lo) * u;
        // In fraction mode the side is S times the fraction, truncated. For S 100 and f 0.15, that
        // is 15.
        const double p = static_cast<double>(S) * f;
        return p <= 0.0 ? 0 : static_cast<uint64_t>(p);
    };
    Replay out;
    for (uint64_t i = 0; i < n; ++i) {
        // Sides are clamped to the image before the position draws, so H - h + 1 stays at least 1.
        // The 500-pixel height becomes 100, leaving y only 0.
        const uint64_t h = std::min(side(hr, H), H);
        const uint64_t w = std::min(side(wr, W), W);
        // The top is drawn before the left. Each is in [0, S - side], so the hole ends inside the
        // image.
        const uint64_t y = mulhi(next_u64(s), H - h + 1);
        const uint64_t x = mulhi(next_u64(s), W - w + 1);
        out.holes.push_back({x, y, x + w, y + h});
    }
    out.fill_seed = next_u64(s);
    // The copy lets a test read the factor of a transform that runs after the dropout.
    out.after = s;
    return out;
}

// Reads the holes param of the record at `index`, each hole an array of four u64 values in x_min,
// y_min, x_max, y_max order. The record must be named CoarseDropout.
std::vector<Hole> recorded_holes(const SampleOutput& out, size_t index = 0) {
    const AppliedRecord& r = out.applied->at(index);
    EXPECT_EQ(r.name, "CoarseDropout");
    std::vector<Hole> holes;
    for (const ParamValue& h : r.params.find("holes")->as_array()) {
        const auto& a = h.as_array();
        holes.push_back({a.at(0).as_u64(), a.at(1).as_u64(), a.at(2).as_u64(), a.at(3).as_u64()});
    }
    return holes;
}

// ---- Runs -------------------------------------------------------------------------

std::string dropout_spec(const std::string& fields, const std::string& tail = "", const std::string& params = "") {
    // Builds a pipeline JSON with one CoarseDropout at p 1.0 plus `fields`. `tail` adds transforms
    // after it inside the list, and `params` adds top-level keys such as bbox_params after the
    // list.
    return R"({"transforms": [{"type": "CoarseDropout", "p": 1.0)" + (fields.empty() ? "" : ", " + fields) + "}" +
           tail + "]" + params + "}";
}

// A spec that fails to build, or a run that errors, yields a default SampleOutput. Callers check
// applied or the sizes before reading further.
SampleOutput run_spec(const std::string& spec, SampleInput in, uint64_t seed) {
    auto p = build(spec);
    if (!p) return {};
    auto r = run_sample(*p, std::move(in), seed, true);
    if (!r.ok()) {
        ADD_FAILURE() << format_core_error(r.error());
        return {};
    }
    return std::move(r).value();
}

// ---- Hole draws -----------------------------------------------------------------

struct DrawCase {
    // One draw case: a display name, the hole count range, the height and width ranges, and the
    // image size H x W.
    std::string name;
    U64Pair count;
    F64Pair height_range;
    F64Pair width_range;
    uint64_t H, W;
};

// Gives gtest the case name to print instead of the raw struct bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class DispatchDropoutDraws : public ::testing::TestWithParam<DrawCase> {};

// The record equals a replay of the draws, and the transform after it sees the
// stream just past 1 + 4n + 1 outputs.
TEST_P(DispatchDropoutDraws, RecordReplaysTheDrawsAndConsumesOnePlusFourNPlusOne) {
    const DrawCase& c = GetParam();
    // %.17g writes each double with enough digits to read back the same value from the JSON.
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  R"("num_holes_range": [%llu, %llu], "hole_height_range": [%.17g, %.17g], "hole_width_range": [%.17g, %.17g])",
                  static_cast<unsigned long long>(c.count.lo), static_cast<unsigned long long>(c.count.hi),
                  c.height_range.lo, c.height_range.hi, c.width_range.lo, c.width_range.hi);
    // A RandomRotate90 at p 1.0 after the dropout exposes where the stream stands through its
    // recorded factor.
    const std::string spec = dropout_spec(fields, R"(, {"type": "RandomRotate90", "p": 1.0})");
    for (uint64_t seed : {7ull, 99ull, 123456789ull}) {
        SampleInput in;
        in.image = ramp<uint8_t>(c.H, c.W, 1);
        const SampleOutput out = run_spec(spec, std::move(in), seed);
        ASSERT_TRUE(out.applied.has_value());
        // Root gate and the dropout's gate come first.
        Replay want = replay_dropout(seed, 2, c.count.lo, c.count.hi, c.height_range, c.width_range, c.H, c.W);
        EXPECT_EQ(recorded_holes(out), want.holes) << c.name << " seed " << seed;
        // Every hole ends inside the image, even for ranges larger than the image.
        for (const Hole& h : want.holes) {
            EXPECT_LE(h[2], c.W);
            EXPECT_LE(h[3], c.H);
        }
        // After 1 + 4n + 1 dropout outputs, the next output is the rotation's gate and the one
        // after it the factor.
        next_u64(want.after);  // the rotation's gate
        const uint64_t factor = next_u64(want.after) >> 62;
        ASSERT_EQ(out.applied->size(), 2u);
        EXPECT_EQ(out.applied->at(1).params.find("factor")->as_u64(), factor) << c.name << " seed " << seed;
    }
}

// fraction_defaults draws 3..5 holes of 10-20% of a 100 x 200 image. pixel_mode draws heights
// 8..16 and widths 4..12. no_holes still takes the count and fill-seed outputs, so the rotation
// factor shifts by 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchDropoutDraws,
    ::testing::Values(
        DrawCase{"fraction_defaults", {3, 5}, {0.1, 0.2}, {0.1, 0.2}, 100, 200},
        DrawCase{"pixel_mode", {2, 4}, {8, 16}, {4, 12}, 40, 50},
        // The height range decides: [5, 10] widths are fractions, so the full width.
        DrawCase{"fraction_wide_widths", {2, 2}, {0.1, 0.2}, {5, 10}, 30, 20},
        // Pixel mode: widths of trunc(0.1) .. trunc(0.2), all 0, holes empty.
        DrawCase{"pixel_mode_empty_widths", {3, 3}, {8, 16}, {0.1, 0.2}, 30, 30},
        // 1.0 itself is pixel mode: heights 0 or 1.
        DrawCase{"pixel_mode_at_one", {4, 4}, {0.5, 1.0}, {0.5, 1.0}, 10, 10},
        // b = H < a: h = 500, clamped to the image, y = 0.
        DrawCase{"pixel_mode_beyond_image", {1, 2}, {500, 600}, {2, 3}, 100, 60},
        DrawCase{"no_holes", {0, 0}, {0.1, 0.2}, {0.1, 0.2}, 16, 16}),
    [](const auto& info) { return info.param.name; });

// Zero holes still records an empty holes list. No buffer is written, and the covering box and the
// keypoint both survive.
TEST(DispatchDropoutDraws, NoHolesRecordsAnEmptyListAndTouchesNothing) {
    const std::string spec = dropout_spec(
        R"("num_holes_range": [0, 0], "fill": 255, "fill_mask": 1)",
        "", R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"})");
    SampleInput in;
    in.image = ramp<uint8_t>(8, 8, 3);
    in.masks.push_back(ramp<uint8_t>(8, 8, 1));
    in.bbox_rows = {{0, 0, 8, 8}};
    in.keypoint_rows = {{4, 4, 0, 0}};
    const SampleOutput out = run_spec(spec, std::move(in), 5);
    ASSERT_TRUE(out.applied.has_value());
    std::string json = write_applied_records_json(*out.applied);
    EXPECT_EQ(json, R"([{"name":"CoarseDropout","params":{"holes":[]}}])");
    // The image and mask must equal fresh ramps, so fill 255 and fill_mask 1 were never applied.
    EXPECT_EQ(elements<uint8_t>(out.image), elements<uint8_t>(ramp<uint8_t>(8, 8, 3)));
    EXPECT_EQ(elements<uint8_t>(out.masks[0]), elements<uint8_t>(ramp<uint8_t>(8, 8, 1)));
    EXPECT_EQ(out.bboxes.size(), 1u);
    EXPECT_EQ(out.keypoints.size(), 1u);
}

// The helper takes count 2 and pixel mode directly, with height range [2, 5] over H 20 and width
// range [3, 4] over W 30. The final stream check shows it draws neither the count nor a fill seed:
// exactly 4 outputs per hole.
TEST(DispatchDropoutDraws, SampleHolesTakesFourOutputsPerHoleInTheOrderHeightWidthTopLeft) {
    RandomStream s = seed_random_stream(11);
    RandomStream r = s;
    const auto holes = sample_dropout_holes(2, true, s, {2, 5}, 20, {3, 4}, 30);
    ASSERT_EQ(holes.size(), 2u);
    for (const PixelRect& h : holes) {
        // A height in 2..5 comes from 4 choices, and a width in 3..4 from 2.
        const uint64_t hh = 2 + mulhi(next_u64(r), 4);
        const uint64_t ww = 3 + mulhi(next_u64(r), 2);
        const uint64_t y = mulhi(next_u64(r), 20 - hh + 1);
        const uint64_t x = mulhi(next_u64(r), 30 - ww + 1);
        EXPECT_EQ(h.x_min, x);
        EXPECT_EQ(h.y_min, y);
        EXPECT_EQ(h.x_max, x + ww);
        EXPECT_EQ(h.y_max, y + hh);
    }
    EXPECT_EQ(s, r);
}

// ---- Fill ---------------------------------------------------------------------

// Every buffer of the sample: images with `fill`, masks with `fill_mask`, each
// by its element type, exactly at the recorded holes.
TEST(DispatchDropoutFill, FillsExactlyTheHolesInEveryBufferType) {
    // fill [10, 20] on a 3-channel image gives 10, 20, 20, and on a 1-channel image gives 10.
    // Masks take fill_mask -2.5, converted per element type.
    const uint64_t H = 12, W = 16;
    const std::string spec = dropout_spec(
        R"("num_holes_range": [2, 4], "hole_height_range": [3, 6], "hole_width_range": [2, 8], "fill": [10, 20], "fill_mask": -2.5)");
    SampleInput in;
    in.image = ramp<uint8_t>(H, W, 3);
    in.extra_images.push_back(ramp<float>(H, W, 3));
    in.extra_images.push_back(ramp<uint8_t>(H, W, 1));
    in.masks.push_back(ramp<uint8_t>(H, W, 1));
    in.masks.push_back(ramp<uint16_t>(H, W, 2));
    in.masks.push_back(ramp<int32_t>(H, W, 1));
    in.masks.push_back(ramp<float>(H, W, 1));
    const SampleOutput out = run_spec(spec, std::move(in), 2024);
    const std::vector<Hole> holes = recorded_holes(out);
    // The replay needs the same 2 gate outputs and ranges as the spec for the holes to match.
    EXPECT_EQ(holes, replay_dropout(2024, 2, 2, 4, {3, 6}, {2, 8}, H, W).holes);
    // The count range [2, 4] guarantees holes here, so the fill checks below are not vacuous.
    ASSERT_FALSE(holes.empty());

    EXPECT_EQ(elements<uint8_t>(out.image),
              with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 3), holes, {10, 20, 20}));
    EXPECT_EQ(elements<float>(out.extra_images[0]),
              with_holes_set<float>(ramp<float>(H, W, 3), holes, {10.0f, 20.0f, 20.0f}));
    EXPECT_EQ(elements<uint8_t>(out.extra_images[1]), with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 1), holes, {10}));
    // -2.5: uint8 and uint16 add 0.5 and saturate at 0, int32 rounds away from
    // zero, float32 keeps it.
    EXPECT_EQ(elements<uint8_t>(out.masks[0]), with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 1), holes, {0}));
    // The two-channel uint16 mask gets 0 in both channels of each hole.
    EXPECT_EQ(elements<uint16_t>(out.masks[1]),
              with_holes_set<uint16_t>(ramp<uint16_t>(H, W, 2), holes, {0, 0}));
    EXPECT_EQ(elements<int32_t>(out.masks[2]), with_holes_set<int32_t>(ramp<int32_t>(H, W, 1), holes, {-3}));
    EXPECT_EQ(elements<float>(out.masks[3]), with_holes_set<float>(ramp<float>(H, W, 1), holes, {-2.5f}));
}

// Each image starts a fresh stream from the recorded fill seed; masks without
// fill_mask keep their values whatever the image fill is.
TEST(DispatchDropoutFill, RandomFillsReplayFromTheFillSeedInEveryImage) {
    // Each fill mode runs on the same holes: seed 77 and the ranges give identical replays.
    const uint64_t H = 10, W = 12;
    for (const char* mode : {"random", "random_uniform"}) {
        const std::string spec = dropout_spec(std::string(R"("num_holes_range": [2, 3], "hole_height_range": [2, 5], "hole_width_range": [2, 5], "fill": ")") + mode + "\"");
        SampleInput in;
        in.image = ramp<uint8_t>(H, W, 3);
        in.extra_images.push_back(ramp<uint8_t>(H, W, 3));
        in.extra_images.push_back(ramp<uint8_t>(H, W, 1));
        in.extra_images.push_back(ramp<float>(H, W, 3));
        in.masks.push_back(ramp<uint8_t>(H, W, 1));
        const SampleOutput out = run_spec(spec, std::move(in), 77);
        const Replay want = replay_dropout(77, 2, 2, 3, {2, 5}, {2, 5}, H, W);
        ASSERT_EQ(recorded_holes(out), want.holes);

        // "random" fills each hole element from a stream seeded with the recorded fill seed,
        // started anew for each image. The uint8 1-channel and float32 3-channel images are
        // checked against that same start.
        if (std::string(mode) == "random") {
            EXPECT_EQ(elements<uint8_t>(out.image),
                      with_random_fill<uint8_t>(ramp<uint8_t>(H, W, 3), want.holes, want.fill_seed));
            EXPECT_EQ(elements<uint8_t>(out.extra_images[1]),
                      with_random_fill<uint8_t>(ramp<uint8_t>(H, W, 1), want.holes, want.fill_seed));
            EXPECT_EQ(elements<float>(out.extra_images[2]),
                      with_random_fill<float>(ramp<float>(H, W, 3), want.holes, want.fill_seed));
        } else {
            // One colour per hole, three draws each, from a fresh stream.
            RandomStream s = seed_random_stream(want.fill_seed);
            std::vector<uint8_t> v = elements<uint8_t>(ramp<uint8_t>(H, W, 3));
            for (const Hole& h : want.holes) {
                std::vector<uint8_t> colour;
                for (int c = 0; c < 3; ++c) colour.push_back(random_value<uint8_t>(next_u64(s)));
                // The buffer is rebuilt after each hole so that an overlapping later hole
                // overwrites the earlier colour, as in the run.
                const ImageBuffer cur = ImageBuffer::from_elements<uint8_t>({H, W, 3}, v);
                v = with_holes_set<uint8_t>(cur, {h}, colour);
            }
            EXPECT_EQ(elements<uint8_t>(out.image), v);
        }
        // Same element type and channel count: the same fill.
        EXPECT_EQ(elements<uint8_t>(out.extra_images[0]), elements<uint8_t>(out.image)) << mode;
        // No fill_mask is given, so the mask must come out as the untouched ramp in both modes.
        EXPECT_EQ(elements<uint8_t>(out.masks[0]), elements<uint8_t>(ramp<uint8_t>(H, W, 1))) << mode;
    }
}

// ---- Boxes ---------------------------------------------------------------------

struct BoxRunCase {
    // One box case: the name, the bbox_handling mode, the min_visibility threshold, where the hole
    // lies, and whether the box should remain.
    std::string name;
    std::string handling;
    double min_visibility;
    bool full_cover;  // hole over the whole image, else over its left or right half
    bool kept;
};

void PrintTo(const BoxRunCase& c, std::ostream* os) { *os << c.name; }

class DispatchDropoutBoxRun : public ::testing::TestWithParam<BoxRunCase> {};

// A 10 x 20 image with one hole of full height: 10 wide (half the pixels) or
// 20 wide (all of them). The box covers the whole image.
TEST_P(DispatchDropoutBoxRun, HandlingAndMinVisibility) {
    // The hole's full height is 10, and its width 10 or 20 is set as a fixed range. Its left edge
    // is the only position that can vary: 0..10 for the half hole, 0 for the full one.
    const BoxRunCase& c = GetParam();
    const double w = c.full_cover ? 20 : 10;
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  R"("num_holes_range": [1, 1], "hole_height_range": [10, 10], "hole_width_range": [%g, %g], "bbox_handling": "%s")",
                  w, w, c.handling.c_str());
    char params[128];
    std::snprintf(params, sizeof params, R"(, "bbox_params": {"format": "pascal_voc", "min_visibility": %g})",
                  c.min_visibility);
    SampleInput in;
    in.image = ramp<uint8_t>(10, 20, 1);
    in.bbox_rows = {{0, 0, 20, 10}};
    // Seed 31 decides where the half hole sits, so the expected box is derived from the recorded
    // hole rather than fixed.
    const SampleOutput out = run_spec(dropout_spec(fields, "", params), std::move(in), 31);
    ASSERT_EQ(out.bboxes.size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) return;
    const Hole h = recorded_holes(out).at(0);
    AnnotationRow want{0, 0, 20, 10};
    // In shrink mode, a hole starting at 0 moves the box's left edge to the hole's right edge. A
    // hole ending at 20 moves the right edge to the hole's left. For hole (0, 0, 10, 10) the box
    // becomes (10, 0, 20, 10). A hole strictly inside leaves uncovered pixels at both edges, so
    // the box is kept whole.
    if (c.handling == "shrink" && !c.full_cover) {
        // Uncovered columns [0, x1) and [x2, 20): a bound moves only where the
        // uncovered pixels stop short of the edge.
        if (h[0] == 0) want[0] = static_cast<double>(h[2]);
        if (h[2] == 20) want[2] = static_cast<double>(h[0]);
    }
    EXPECT_EQ(out.bboxes[0], want) << c.name;
}

// The half hole leaves visibility 0.5. The threshold 0.5 keeps the box and 0.6 drops it, and
// shrink also drops at 0.75. A full cover drops the box in shrink and visibility even at threshold
// 0.0. "keep" retains it at threshold 1.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchDropoutBoxRun,
    ::testing::Values(BoxRunCase{"visibility_at_threshold", "visibility", 0.5, false, true},
                      BoxRunCase{"visibility_below_threshold", "visibility", 0.6, false, false},
                      BoxRunCase{"shrink_half", "shrink", 0.0, false, true},
                      BoxRunCase{"shrink_below_threshold", "shrink", 0.75, false, false},
                      BoxRunCase{"shrink_full_cover", "shrink", 0.0, true, false},
                      BoxRunCase{"visibility_full_cover", "visibility", 0.0, true, false},
                      BoxRunCase{"keep_full_cover", "keep", 1.0, true, true}),
    [](const auto& info) { return info.param.name; });

// ---- Keypoints --------------------------------------------------------------

struct KeypointCase {
    // handling is the keypoint_handling mode, and remove_invisible the keypoint_params flag.
    // removed says whether the two in-hole points are dropped.
    std::string handling;
    bool remove_invisible;
    bool removed;
};

void PrintTo(const KeypointCase& c, std::ostream* os) {
    *os << c.handling << (c.remove_invisible ? " remove_invisible" : " keep_invisible");
}

class DispatchDropoutKeypoints : public ::testing::TestWithParam<KeypointCase> {};

// Holes are half-open: a keypoint on the low edges is inside, one on the high
// edges outside.
TEST_P(DispatchDropoutKeypoints, HandlingWithHalfOpenBounds) {
    const KeypointCase& c = GetParam();
    const uint64_t seed = 8;
    // Seed 8 with one fixed 4 x 4 hole in a 20 x 20 image; the replay gives its position ahead of
    // the run.
    const Replay want = replay_dropout(seed, 2, 1, 1, {4, 4}, {4, 4}, 20, 20);
    const Hole h = want.holes.at(0);
    // The points beyond the high edges must stay inside the image for this check.
    ASSERT_LT(h[2], 20u);
    ASSERT_LT(h[3], 20u);
    const double x1 = static_cast<double>(h[0]), y1 = static_cast<double>(h[1]);
    const double x2 = static_cast<double>(h[2]), y2 = static_cast<double>(h[3]);

    const std::string spec = dropout_spec(
        R"("num_holes_range": [1, 1], "hole_height_range": [4, 4], "hole_width_range": [4, 4], "keypoint_handling": ")" +
            c.handling + "\"",
        "",
        std::string(R"(, "keypoint_params": {"format": "xy", "remove_invisible": )") +
            (c.remove_invisible ? "true" : "false") + "}");
    SampleInput in;
    in.image = ramp<uint8_t>(20, 20, 1);
    // Ids 0 and 1 sit on the hole's low corner and just inside its high corner. Id 2 lies on the
    // right edge and id 3 on the bottom edge, both outside a half-open hole.
    in.keypoint_rows = {{x1, y1, 0, 0}, {x2 - 0.001, y2 - 0.001, 0, 0}, {x2, y1, 0, 0}, {x1, y2, 0, 0}};
    const SampleOutput out = run_spec(spec, std::move(in), seed);
    // The run's hole must equal the replay's for the point positions to mean anything.
    ASSERT_EQ(recorded_holes(out).at(0), h);
    const std::vector<uint64_t> all{0, 1, 2, 3};
    const std::vector<uint64_t> outside{2, 3};
    // When points are removed, only ids 2 and 3, outside the hole, remain. Otherwise all four are
    // kept.
    EXPECT_EQ(out.keypoint_ids, c.removed ? outside : all);
}

// remove drops inside points whatever remove_invisible says. auto drops them only when
// remove_invisible is true. keep retains them even when it is true.
INSTANTIATE_TEST_SUITE_P(Cases, DispatchDropoutKeypoints,
                         ::testing::Values(KeypointCase{"remove", true, true}, KeypointCase{"remove", false, true},
                                           KeypointCase{"auto", true, true}, KeypointCase{"auto", false, false},
                                           KeypointCase{"keep", true, false}));

// Without keypoint options the run's flag is true, so auto removes.
TEST(DispatchDropoutKeypoints, AutoFollowsTheRunsFlagGivenToTheDispatcher) {
    for (bool remove_invisible : {true, false}) {
        // The sample is built directly and the transform applied without a pipeline, so RunOptions
        // alone supplies the remove_invisible flag.
        Sample sample;
        sample.image = ramp<uint8_t>(4, 4, 1);
        sample.keypoints = {AnnotatedKeypoint{1.5, 1.5, 0, 1, 0}};
        CoarseDropout t;
        // A 4 x 4 hole on a 4 x 4 image has both positions fixed at 0, so the keypoint at (1.5,
        // 1.5) is always covered.
        t.num_holes_range = {1, 1};
        t.hole_height_range = {4, 4};
        t.hole_width_range = {4, 4};
        RandomStream s = seed_random_stream(1);
        ASSERT_TRUE(apply_transform(Transform{t}, sample, s, RunOptions{.remove_invisible = remove_invisible}).ok());
        // The keypoint goes only when the flag passed in RunOptions is true.
        EXPECT_EQ(sample.keypoints.size(), remove_invisible ? 0u : 1u);
    }
}

}  // namespace
