// CoarseDropout through its dispatch case and whole runs: the hole draws and
// their record, the fill of every buffer, the private fill streams, and how
// boxes and keypoints follow the holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "dispatch/dispatch.hpp"
#include "dispatch/dropout_holes.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/dropout_holes.hpp"
#include "support/pipelines.hpp"

using test_support::build;
using test_support::elements;
using test_support::Hole;
using test_support::ramp;
using test_support::random_value;
using test_support::with_holes_set;
using test_support::with_random_fill;

using namespace kavro;

namespace {

// ---- Replay of the draws, written out from the raw stream outputs -----------

struct Replay {
    std::vector<Hole> holes;
    uint64_t fill_seed = 0;
    RandomStream after;  // the sample's stream after the application
};

// `gates` outputs go to probability gates before the transform's own draws.
Replay replay_dropout(uint64_t sample_seed, int gates, uint64_t n_lo, uint64_t n_hi, F64Pair hr, F64Pair wr,
                      uint64_t H, uint64_t W) {
    RandomStream s = seed_random_stream(sample_seed);
    for (int i = 0; i < gates; ++i) next_u64(s);
    const uint64_t xn = next_u64(s);
    const uint64_t n = n_hi > n_lo ? n_lo + mulhi(xn, n_hi - n_lo + 1) : n_lo;
    const bool pixel = hr.hi >= 1.0;
    const auto side = [&](F64Pair r, uint64_t S) -> uint64_t {
        const uint64_t x = next_u64(s);
        if (pixel) {
            const auto a = static_cast<int64_t>(std::trunc(r.lo));
            const auto b = static_cast<int64_t>(std::trunc(std::min(r.hi, static_cast<double>(S))));
            return b > a ? static_cast<uint64_t>(a) + mulhi(x, static_cast<uint64_t>(b - a + 1))
                         : static_cast<uint64_t>(a);
        }
        const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
        const double f = r.lo == r.hi ? r.lo : r.lo + (r.hi - r.lo) * u;
        const double p = static_cast<double>(S) * f;
        return p <= 0.0 ? 0 : static_cast<uint64_t>(p);
    };
    Replay out;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t h = std::min(side(hr, H), H);
        const uint64_t w = std::min(side(wr, W), W);
        const uint64_t y = mulhi(next_u64(s), H - h + 1);
        const uint64_t x = mulhi(next_u64(s), W - w + 1);
        out.holes.push_back({x, y, x + w, y + h});
    }
    out.fill_seed = next_u64(s);
    out.after = s;
    return out;
}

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
    return R"({"transforms": [{"type": "CoarseDropout", "p": 1.0)" + (fields.empty() ? "" : ", " + fields) + "}" +
           tail + "]" + params + "}";
}

SampleOutput run(const std::string& spec, SampleInput in, uint64_t seed) {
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
    std::string name;
    U64Pair count;
    F64Pair height_range;
    F64Pair width_range;
    uint64_t H, W;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class DispatchDropoutDraws : public ::testing::TestWithParam<DrawCase> {};

// The record equals a replay of the draws, and the transform after it sees the
// stream just past 1 + 4n + 1 outputs.
TEST_P(DispatchDropoutDraws, RecordReplaysTheDrawsAndConsumesOnePlusFourNPlusOne) {
    const DrawCase& c = GetParam();
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  R"("num_holes_range": [%llu, %llu], "hole_height_range": [%.17g, %.17g], "hole_width_range": [%.17g, %.17g])",
                  static_cast<unsigned long long>(c.count.lo), static_cast<unsigned long long>(c.count.hi),
                  c.height_range.lo, c.height_range.hi, c.width_range.lo, c.width_range.hi);
    const std::string spec = dropout_spec(fields, R"(, {"type": "RandomRotate90", "p": 1.0})");
    for (uint64_t seed : {7ull, 99ull, 123456789ull}) {
        SampleInput in;
        in.image = ramp<uint8_t>(c.H, c.W, 1);
        const SampleOutput out = run(spec, std::move(in), seed);
        ASSERT_TRUE(out.applied.has_value());
        // Root gate and the dropout's gate come first.
        Replay want = replay_dropout(seed, 2, c.count.lo, c.count.hi, c.height_range, c.width_range, c.H, c.W);
        EXPECT_EQ(recorded_holes(out), want.holes) << c.name << " seed " << seed;
        for (const Hole& h : want.holes) {
            EXPECT_LE(h[2], c.W);
            EXPECT_LE(h[3], c.H);
        }
        next_u64(want.after);  // the rotation's gate
        const uint64_t factor = next_u64(want.after) >> 62;
        ASSERT_EQ(out.applied->size(), 2u);
        EXPECT_EQ(out.applied->at(1).params.find("factor")->as_u64(), factor) << c.name << " seed " << seed;
    }
}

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

TEST(DispatchDropoutDraws, NoHolesRecordsAnEmptyListAndTouchesNothing) {
    const std::string spec = dropout_spec(
        R"("num_holes_range": [0, 0], "fill": 255, "fill_mask": 1)",
        "", R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xy"})");
    SampleInput in;
    in.image = ramp<uint8_t>(8, 8, 3);
    in.masks.push_back(ramp<uint8_t>(8, 8, 1));
    in.bbox_rows = {{0, 0, 8, 8}};
    in.keypoint_rows = {{4, 4, 0, 0}};
    const SampleOutput out = run(spec, std::move(in), 5);
    ASSERT_TRUE(out.applied.has_value());
    std::string json = write_applied_records_json(*out.applied);
    EXPECT_EQ(json, R"([{"name":"CoarseDropout","params":{"holes":[]}}])");
    EXPECT_EQ(elements<uint8_t>(out.image), elements<uint8_t>(ramp<uint8_t>(8, 8, 3)));
    EXPECT_EQ(elements<uint8_t>(out.masks[0]), elements<uint8_t>(ramp<uint8_t>(8, 8, 1)));
    EXPECT_EQ(out.bboxes.size(), 1u);
    EXPECT_EQ(out.keypoints.size(), 1u);
}

TEST(DispatchDropoutDraws, SampleHolesTakesFourOutputsPerHoleInTheOrderHeightWidthTopLeft) {
    RandomStream s = seed_random_stream(11);
    RandomStream r = s;
    const auto holes = sample_dropout_holes(2, true, s, {2, 5}, 20, {3, 4}, 30);
    ASSERT_EQ(holes.size(), 2u);
    for (const PixelRect& h : holes) {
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
    const SampleOutput out = run(spec, std::move(in), 2024);
    const std::vector<Hole> holes = recorded_holes(out);
    EXPECT_EQ(holes, replay_dropout(2024, 2, 2, 4, {3, 6}, {2, 8}, H, W).holes);
    ASSERT_FALSE(holes.empty());

    EXPECT_EQ(elements<uint8_t>(out.image),
              with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 3), holes, {10, 20, 20}));
    EXPECT_EQ(elements<float>(out.extra_images[0]),
              with_holes_set<float>(ramp<float>(H, W, 3), holes, {10.0f, 20.0f, 20.0f}));
    EXPECT_EQ(elements<uint8_t>(out.extra_images[1]), with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 1), holes, {10}));
    // -2.5: uint8 and uint16 add 0.5 and saturate at 0, int32 rounds away from
    // zero, float32 keeps it.
    EXPECT_EQ(elements<uint8_t>(out.masks[0]), with_holes_set<uint8_t>(ramp<uint8_t>(H, W, 1), holes, {0}));
    EXPECT_EQ(elements<uint16_t>(out.masks[1]),
              with_holes_set<uint16_t>(ramp<uint16_t>(H, W, 2), holes, {0, 0}));
    EXPECT_EQ(elements<int32_t>(out.masks[2]), with_holes_set<int32_t>(ramp<int32_t>(H, W, 1), holes, {-3}));
    EXPECT_EQ(elements<float>(out.masks[3]), with_holes_set<float>(ramp<float>(H, W, 1), holes, {-2.5f}));
}

// Each image starts a fresh stream from the recorded fill seed; masks without
// fill_mask keep their values whatever the image fill is.
TEST(DispatchDropoutFill, RandomFillsReplayFromTheFillSeedInEveryImage) {
    const uint64_t H = 10, W = 12;
    for (const char* mode : {"random", "random_uniform"}) {
        const std::string spec = dropout_spec(std::string(R"("num_holes_range": [2, 3], "hole_height_range": [2, 5], "hole_width_range": [2, 5], "fill": ")") + mode + "\"");
        SampleInput in;
        in.image = ramp<uint8_t>(H, W, 3);
        in.extra_images.push_back(ramp<uint8_t>(H, W, 3));
        in.extra_images.push_back(ramp<uint8_t>(H, W, 1));
        in.extra_images.push_back(ramp<float>(H, W, 3));
        in.masks.push_back(ramp<uint8_t>(H, W, 1));
        const SampleOutput out = run(spec, std::move(in), 77);
        const Replay want = replay_dropout(77, 2, 2, 3, {2, 5}, {2, 5}, H, W);
        ASSERT_EQ(recorded_holes(out), want.holes);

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
                const ImageBuffer cur = ImageBuffer::from_elements<uint8_t>({H, W, 3}, v);
                v = with_holes_set<uint8_t>(cur, {h}, colour);
            }
            EXPECT_EQ(elements<uint8_t>(out.image), v);
        }
        // Same element type and channel count: the same fill.
        EXPECT_EQ(elements<uint8_t>(out.extra_images[0]), elements<uint8_t>(out.image)) << mode;
        EXPECT_EQ(elements<uint8_t>(out.masks[0]), elements<uint8_t>(ramp<uint8_t>(H, W, 1))) << mode;
    }
}

// ---- Boxes ---------------------------------------------------------------------

struct BoxRunCase {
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
    const SampleOutput out = run(dropout_spec(fields, "", params), std::move(in), 31);
    ASSERT_EQ(out.bboxes.size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) return;
    const Hole h = recorded_holes(out).at(0);
    AnnotationRow want{0, 0, 20, 10};
    if (c.handling == "shrink" && !c.full_cover) {
        // Uncovered columns [0, x1) and [x2, 20): a bound moves only where the
        // uncovered pixels stop short of the edge.
        if (h[0] == 0) want[0] = static_cast<double>(h[2]);
        if (h[2] == 20) want[2] = static_cast<double>(h[0]);
    }
    EXPECT_EQ(out.bboxes[0], want) << c.name;
}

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
    in.keypoint_rows = {{x1, y1, 0, 0}, {x2 - 0.001, y2 - 0.001, 0, 0}, {x2, y1, 0, 0}, {x1, y2, 0, 0}};
    const SampleOutput out = run(spec, std::move(in), seed);
    ASSERT_EQ(recorded_holes(out).at(0), h);
    const std::vector<uint64_t> all{0, 1, 2, 3};
    const std::vector<uint64_t> outside{2, 3};
    EXPECT_EQ(out.keypoint_ids, c.removed ? outside : all);
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchDropoutKeypoints,
                         ::testing::Values(KeypointCase{"remove", true, true}, KeypointCase{"remove", false, true},
                                           KeypointCase{"auto", true, true}, KeypointCase{"auto", false, false},
                                           KeypointCase{"keep", true, false}));

// Without keypoint options the run's flag is true, so auto removes.
TEST(DispatchDropoutKeypoints, AutoFollowsTheRunsFlagGivenToTheDispatcher) {
    for (bool remove_invisible : {true, false}) {
        Sample sample;
        sample.image = ramp<uint8_t>(4, 4, 1);
        sample.keypoints = {AnnotatedKeypoint{1.5, 1.5, 0, 1, 0}};
        CoarseDropout t;
        t.num_holes_range = {1, 1};
        t.hole_height_range = {4, 4};
        t.hole_width_range = {4, 4};
        RandomStream s = seed_random_stream(1);
        ASSERT_TRUE(apply_transform(Transform{t}, sample, s, RunOptions{.remove_invisible = remove_invisible}).ok());
        EXPECT_EQ(sample.keypoints.size(), remove_invisible ? 0u : 1u);
    }
}

}  // namespace
