// The dispatcher cases of the colour family: draws in their order and number,
// the applied records, and the driver run on the image and then on every
// additional image, stopping at the first failure; CLAHE through whole runs;
// Normalize's float32 images and its statistics modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "dispatch/cases.hpp"
#include "dispatch/dispatch.hpp"
#include "ops/color/clahe.hpp"
#include "ops/color/color_adjust.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"
#include "ops/color/normalize.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/normalize_formula.hpp"
#include "support/random_images.hpp"
#include "support/runs.hpp"
#include "support/streams.hpp"

using test_support::outputs_between;

namespace {

using namespace kavro;
using namespace test_support;

// An image and two additional images of other element types and channel counts.
Sample three_image_sample(uint64_t image_channels = 3, uint64_t extra_channels = 1) {
    // The three buffers differ in element type and channel count, so each case is run on a uint8
    // image, a float32 image and a second uint8 image whose channel count a test can change to
    // force a failure.
    Sample s;
    s.image = random_u8({4, 5, image_channels}, 1);
    s.extra_images.push_back(random_f32({4, 5, 3}, 2));
    s.extra_images.push_back(random_u8({4, 5, extra_channels}, 3));
    // Recording must be on: with it off, records() gives null and only_record stops the test with
    // an internal error.
    s.applied = AppliedList::on();
    return s;
}

const AppliedRecord& only_record(const Sample& s) {
    const auto* records = s.applied.records();
    // Both a missing list and a count other than one are errors, so every caller also checks that
    // the case pushed exactly one record, including on the failing paths.
    if (records == nullptr || records->size() != 1) internal_error("expected exactly one applied record");
    return records->front();
}

// Runs `driver` on clones of the sample's buffers: what the case should give.
template <class F>
std::vector<std::vector<unsigned char>> expected_bytes(const Sample& s, F driver) {
    std::vector<std::vector<unsigned char>> out;
    // The driver changes its buffer in place, so it works on clones and leaves the sample's own
    // buffers untouched for the dispatch_case call that follows.
    ImageBuffer b = s.image.clone();
    // EXPECT rather than ASSERT, because an ASSERT macro cannot return from a function that
    // returns a vector.
    EXPECT_TRUE(driver(b).ok());
    out.push_back(bytes_of(b));
    // The image comes first and then the additional images in list order, the same order
    // actual_bytes uses, so the two vectors compare buffer by buffer.
    for (const auto& e : s.extra_images) {
        ImageBuffer x = e.clone();
        EXPECT_TRUE(driver(x).ok());
        out.push_back(bytes_of(x));
    }
    return out;
}

std::vector<std::vector<unsigned char>> actual_bytes(const Sample& s) {
    std::vector<std::vector<unsigned char>> out{bytes_of(s.image)};
    for (const auto& e : s.extra_images) out.push_back(bytes_of(e));
    return out;
}

TEST(DispatchColorJitter, DrawsFourFactorsThenShufflesTheOrder) {
    ColorJitter t;
    t.brightness = {0.5, 1.5};
    t.contrast = {0.7, 0.9};
    t.saturation = {1.1, 1.6};
    t.hue = {-0.2, 0.3};
    Sample s = three_image_sample();
    // start stays fixed so that outputs_between can count the draws, and mirror replays the draws
    // the case is expected to make.
    const RandomStream start = seed_random_stream(11);
    RandomStream stream = start;
    RandomStream mirror = start;
    const double bf = draw_uniform_f64(mirror, 0.5, 1.5);
    const double cf = draw_uniform_f64(mirror, 0.7, 0.9);
    const double sf = draw_uniform_f64(mirror, 1.1, 1.6);
    const double hs = draw_uniform_f64(mirror, -0.2, 0.3);
    std::array<uint64_t, 4> order{0, 1, 2, 3};
    // Shuffling four codes takes three draws, one fewer than the length, so with the four factor
    // draws the case consumes seven.
    shuffle_values(mirror, order);
    // Computed before dispatch_case, while the sample still holds its original bytes.
    const auto expected = expected_bytes(
        s, [&](ImageBuffer& b) { return jitter_color(b, order, bf, cf, sf, hs); });

    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(outputs_between(start, stream), 7);
    // Equal streams prove the draws were the same ones in the same order, not just the same
    // number.
    EXPECT_EQ(stream, mirror);
    const AppliedRecord& r = only_record(s);
    EXPECT_EQ(r.name, "ColorJitter");
    // The record holds the drawn factors themselves and the shuffled order as an array of codes.
    EXPECT_EQ(r.params, ParamValue::object({{"brightness", bf},
                                            {"contrast", cf},
                                            {"saturation", sf},
                                            {"hue", hs},
                                            {"order", ParamValue::u64_array(order)}}));
    EXPECT_EQ(actual_bytes(s), expected);
}

TEST(DispatchColorJitter, NeutralRangesStillDrawSevenAndKeepUint8) {
    ColorJitter t;
    t.brightness = t.contrast = t.saturation = {1.0, 1.0};
    t.hue = {0.0, 0.0};
    Sample s;
    s.image = random_u8({3, 3, 3}, 9);
    const auto before = bytes_of(s.image);
    s.applied = AppliedList::on();
    const RandomStream start = seed_random_stream(5);
    RandomStream stream = start;
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(outputs_between(start, stream), 7);
    EXPECT_EQ(bytes_of(s.image), before);
    const ParamValue* order = only_record(s).params.find("order");
    ASSERT_NE(order, nullptr);
    // The order depends on the seed, so the test checks only that it is a permutation of 0 to 3.
    std::vector<uint64_t> codes;
    for (const auto& v : order->as_array()) codes.push_back(v.as_u64());
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(only_record(s).params.find("hue")->as_f64(), 0.0);
}

TEST(DispatchRandomBrightnessContrast, ContrastIsDrawnFirstAndRecordedAsAlpha) {
    RandomBrightnessContrast t;
    t.contrast_limit = {0.1, 0.2};
    t.brightness_limit = {-0.3, -0.2};
    t.brightness_by_max = false;  // each buffer brings its own mean
    Sample s = three_image_sample();
    const RandomStream start = seed_random_stream(12);
    RandomStream stream = start;
    RandomStream mirror = start;
    // Contrast is drawn before brightness. The mirror must draw in this order, or the two values
    // swap.
    const double con = draw_uniform_f64(mirror, 0.1, 0.2);
    const double bri = draw_uniform_f64(mirror, -0.3, -0.2);
    const auto expected = expected_bytes(s, [&](ImageBuffer& b) {
        return adjust_brightness_contrast(b, con, false, bri, false);
    });
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(outputs_between(start, stream), 2);
    EXPECT_EQ(only_record(s).name, "RandomBrightnessContrast");
    // alpha is the drawn contrast plus one, for example 0.15 becomes 1.15. beta is the brightness
    // as drawn.
    EXPECT_EQ(only_record(s).params, ParamValue::object({{"alpha", con + 1.0}, {"beta", bri}}));
    EXPECT_EQ(actual_bytes(s), expected);
}

TEST(DispatchHueSaturationValue, DrawsHueSatValInOrder) {
    HueSaturationValue t;
    t.hue_shift_limit = {-10.0, -5.0};
    t.sat_shift_limit = {20.0, 40.0};
    t.val_shift_limit = {1.0, 3.0};
    Sample s = three_image_sample();
    const RandomStream start = seed_random_stream(13);
    RandomStream stream = start;
    RandomStream mirror = start;
    // The three shifts are drawn in the order hue, saturation, value, one draw each.
    const double hue = draw_uniform_f64(mirror, -10.0, -5.0);
    const double sat = draw_uniform_f64(mirror, 20.0, 40.0);
    const double val = draw_uniform_f64(mirror, 1.0, 3.0);
    const auto expected = expected_bytes(
        s, [&](ImageBuffer& b) { return shift_hue_saturation_value(b, hue, sat, val); });
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(outputs_between(start, stream), 3);
    EXPECT_EQ(only_record(s).params,
              ParamValue::object({{"hue_shift", hue}, {"sat_shift", sat}, {"val_shift", val}}));
    EXPECT_EQ(actual_bytes(s), expected);
}

TEST(DispatchHueSaturationValue, StopsAtTheFirstFailingExtraImage) {
    HueSaturationValue t;
    // The last additional image gets 4 channels, which the case refuses.
    Sample s = three_image_sample(3, 4);
    const auto image_before = bytes_of(s.image);
    const auto f32_before = bytes_of(s.extra_images[0]);
    const auto u8_before = bytes_of(s.extra_images[1]);
    RandomStream stream = seed_random_stream(14);
    // The limits are left at their defaults. The test checks only the error and how far the case
    // got before it.
    const Status st = dispatch_case(t, s, stream, RunOptions{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "HueSaturationValue expects 1- or 3-channel images, got 4 channels");
    // The record was pushed and the earlier buffers were shifted.
    EXPECT_EQ(only_record(s).name, "HueSaturationValue");
    // The image and the float32 buffer were changed before the failure and are not restored.
    EXPECT_NE(bytes_of(s.image), image_before);
    EXPECT_NE(bytes_of(s.extra_images[0]), f32_before);
    // The failing 4-channel buffer itself keeps its bytes.
    EXPECT_EQ(bytes_of(s.extra_images[1]), u8_before);
}

TEST(DispatchRandomGamma, RecordsThePercentQuotient) {
    RandomGamma t;
    // Equal bounds of 100 still take one draw, and the recorded gamma is the draw divided by 100,
    // here 1.0.
    t.gamma_limit = {100.0, 100.0};
    Sample s = three_image_sample();
    const RandomStream start = seed_random_stream(15);
    RandomStream stream = start;
    const auto expected = expected_bytes(s, [&](ImageBuffer& b) { return adjust_gamma(b, 1.0); });
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(outputs_between(start, stream), 1);
    EXPECT_EQ(only_record(s).params, ParamValue::object({{"gamma", 1.0}}));
    EXPECT_EQ(actual_bytes(s), expected);

    t.gamma_limit = {80.0, 120.0};
    // The mirror and stream2 start from the same seed, so the mirror's first draw is the value the
    // case draws. For example, 110 would be recorded as 1.1.
    RandomStream mirror = seed_random_stream(16);
    const double g = draw_uniform_f64(mirror, 80.0, 120.0) / 100.0;
    Sample s2 = three_image_sample();
    RandomStream stream2 = seed_random_stream(16);
    ASSERT_TRUE(dispatch_case(t, s2, stream2, RunOptions{}).ok());
    EXPECT_EQ(only_record(s2).params, ParamValue::object({{"gamma", g}}));
}

TEST(DispatchToGray, DrawsNothingAndConvertsEveryImage) {
    ToGray t;
    t.num_output_channels = 2;
    t.method = GrayMethod::Max;
    Sample s = three_image_sample();
    const auto expected =
        expected_bytes(s, [&](ImageBuffer& b) { return convert_to_gray(b, 2, GrayMethod::Max, {4, 5}); });
    const RandomStream start = seed_random_stream(17);
    RandomStream stream = start;
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    // ToGray takes no draw, so the stream is left exactly where it started.
    EXPECT_EQ(stream, start);
    EXPECT_EQ(only_record(s).name, "ToGray");
    EXPECT_EQ(only_record(s).params, ParamValue::object());
    EXPECT_EQ(actual_bytes(s), expected);
    // The float32 extra image takes the requested two output channels and keeps its element type.
    EXPECT_EQ(s.extra_images[0].shape(), (Shape3{4, 5, 2}));
    EXPECT_EQ(s.extra_images[0].dtype(), ImageDtype::Float32);
}

TEST(DispatchToGray, TwoChannelExtraFailsAfterTheImageIsConverted) {
    ToGray t;  // 3 channels, weighted_average
    // The default settings give 3 output channels by weighted average. The 2-channel second extra
    // image is refused.
    Sample s = three_image_sample(3, 2);
    RandomStream stream = seed_random_stream(18);
    const Status st = dispatch_case(t, s, stream, RunOptions{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "ToGray: weighted_average needs 3 channels, got 2");
    EXPECT_EQ(only_record(s).name, "ToGray");
    EXPECT_EQ(s.extra_images[1].channels(), 2u);
    // The image and the first extra image were already gray.
    const auto img = elements<uint8_t>(s.image);
    // Each pixel of the converted image holds three equal values, so the loop steps by 3 and
    // compares each triple.
    for (size_t i = 0; i < img.size(); i += 3) EXPECT_TRUE(img[i] == img[i + 1] && img[i] == img[i + 2]);
    // The float32 extra image keeps 3 channels because the default output has 3, and it was
    // converted before the failure.
    EXPECT_EQ(s.extra_images[0].channels(), 3u);
}

TEST(DispatchColorTransforms, RunThroughAPipelineInOrderWithRecords) {
    const char* spec = R"({"transforms": [
        {"type": "ColorJitter", "p": 1.0},
        {"type": "RandomBrightnessContrast", "p": 1.0},
        {"type": "HueSaturationValue", "p": 1.0},
        {"type": "RandomGamma", "p": 1.0},
        {"type": "ToGray", "p": 1.0}]})";
    auto pipeline = build_pipeline_from_json(spec, 3);
    ASSERT_TRUE(pipeline.ok()) << format_core_error(pipeline.error());
    // Each call builds fresh inputs with the same arguments and seed 99, so two runs must give the
    // same bytes.
    auto run = [&] {
        SampleInput in;
        in.image = random_u8({6, 33, 3}, 40);
        in.extra_images.push_back(random_f32({6, 33, 3}, 41));
        auto out = run_sample(*pipeline.value(), std::move(in), 99, true);
        // internal_error rather than ASSERT, since the lambda returns a value.
        if (!out.ok()) internal_error(format_core_error(out.error()));
        return std::move(out).value();
    };
    const SampleOutput a = run();
    ASSERT_TRUE(a.applied.has_value());
    std::vector<std::string> names;
    // Every transform has p 1.0, so all five are recorded in spec order.
    for (const auto& r : *a.applied) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ColorJitter", "RandomBrightnessContrast", "HueSaturationValue",
                                               "RandomGamma", "ToGray"}));
    // ToGray's default keeps 3 channels, so the image shape is unchanged after the whole chain.
    EXPECT_EQ(a.image.shape(), (Shape3{6, 33, 3}));
    EXPECT_EQ(a.extra_images.at(0).dtype(), ImageDtype::Float32);
    const SampleOutput b = run();
    EXPECT_EQ(bytes_of(a.image), bytes_of(b.image));
    EXPECT_EQ(bytes_of(a.extra_images[0]), bytes_of(b.extra_images[0]));
}

// ---- CLAHE -------------------------------------------------------------------------

TEST(DispatchClahe, OneDrawRecordAndAllBuffers) {
    // The image and the extra image are built from the same 120 ramp bytes as single-channel 12 x
    // 10 planes.
    const std::vector<uint8_t> bytes = ramp_bytes(12 * 10);
    std::vector<ImageBuffer> extra;
    extra.push_back(ImageBuffer::from_elements<uint8_t>({12, 10, 1}, bytes));
    const SampleOutput out =
        run_images(R"({"transforms": [{"type": "CLAHE", "clip_limit": [2, 3], "tile_grid_size": [3, 2], "p": 1},
                                      {"type": "CLAHE", "clip_limit": [1, 4], "p": 1}]})",
                   ImageBuffer::from_elements<uint8_t>({12, 10, 1}, bytes), std::move(extra));
    RandomStream r = replay_after_gates();
    // The first CLAHE draws its clip limit once from [2, 3]. That one value serves both buffers.
    const double clip = draw_uniform_f64(r, 2.0, 3.0);
    EXPECT_EQ(record(out, 0).name, "CLAHE");
    EXPECT_EQ(record(out, 0).params, ParamValue::object({{"clip_limit", ParamValue(clip)}}));
    const double second = probe_clip(r);
    EXPECT_EQ(record(out, 1).params.find("clip_limit")->as_f64(), second);
    const std::vector<uint8_t> once = clahe_plane(bytes, 12, 10, clip, 3, 2);
    // The second CLAHE sets no tile grid, so the expected plane uses 8 x 8 tiles, and it runs on
    // the first one's output.
    const std::vector<uint8_t> twice = clahe_plane(once, 12, 10, second, 8, 8);
    EXPECT_EQ(elements<uint8_t>(out.image), twice);
    // Both buffers started equal and got the same parameters, so both must match the
    // twice-equalized plane.
    EXPECT_EQ(elements<uint8_t>(out.extra_images[0]), twice);
}

TEST(DispatchClahe, ChannelCountFailsTheSample) {
    auto p = build_pipeline_from_json(R"({"transforms": [{"type": "CLAHE", "p": 1}]})", 1);
    ASSERT_TRUE(p.ok());
    SampleInput in;
    in.image = ImageBuffer::allocate(ImageDtype::Uint8, {4, 4, 3}, ImageBuffer::Init::Zeroed);
    // The 3-channel image is accepted. The 2-channel extra image fails the whole sample as
    // InvalidInput.
    in.extra_images.push_back(ImageBuffer::allocate(ImageDtype::Uint8, {4, 4, 2}, ImageBuffer::Init::Zeroed));
    auto out = run_sample(*p.value(), std::move(in), kRunSeed, false);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(out.error().message, "CLAHE expects 1- or 3-channel images, got 2 channels");
}

// ---- Normalize ---------------------------------------------------------------------

TEST(DispatchNormalize, EveryImageBecomesFloat32AndMasksStay) {
    Sample sample;
    sample.image = buffer<uint8_t>({1, 2, 3}, {0, 0, 0, 255, 255, 255});
    sample.extra_images.push_back(buffer<float>({1, 2, 3}, {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));
    sample.masks.push_back(buffer<uint8_t>({1, 2, 1}, {3, 4}));
    sample.applied = AppliedList::on();
    Normalize t;
    // With max_pixel_value 1.0, mean 0.5 and std 0.5, the formula (x / 1.0 - 0.5) / 0.5 becomes 2x
    // - 1, which gives the scale and offset below.
    t.mean = {0.5};
    t.std = {0.5};
    t.max_pixel_value = 1.0;
    RandomStream s = seed_random_stream(1);
    const RandomStream before = s;
    ASSERT_TRUE(apply_transform(Transform{t}, sample, s, RunOptions{}).ok());
    EXPECT_EQ(s, before);  // no draw
    Rgb8Pattern scale{}, offset{};
    for (size_t k = 0; k < 12; ++k) {
        scale[k] = 2.0f;
        offset[k] = -1.0f;
    }
    EXPECT_EQ(elements<float>(sample.image), rgb8_formula({0, 0, 0, 255, 255, 255}, scale, offset));
    // For the float32 extra image, 2 * 0.5 - 1 = 0 and 2 * 1.0 - 1 = 1.
    EXPECT_EQ(elements<float>(sample.extra_images[0]), (std::vector<float>{0, 0, 0, 1, 1, 1}));
    ASSERT_EQ(sample.masks[0].dtype(), ImageDtype::Uint8);
    // Masks are not normalized: they keep uint8 and their values.
    EXPECT_EQ(sample.masks[0].span<uint8_t>()[1], 4);
    // Normalize records no parameters.
    EXPECT_EQ(write_applied_records_json(*sample.applied.records()), R"([{"name":"Normalize","params":{}}])");
}

TEST(DispatchNormalize, AFailingExtraImageLeavesTheEarlierBuffersReplaced) {
    Sample sample;
    sample.image = buffer<uint8_t>({1, 1, 3}, {1, 2, 3});
    sample.extra_images.push_back(buffer<uint8_t>({1, 1, 1}, {4}));
    sample.applied = AppliedList::on();
    RandomStream s = seed_random_stream(1);
    // The default mean has 3 values, which fits the 3-channel image but not the 1-channel extra
    // image.
    Status st = apply_transform(Transform{Normalize{}}, sample, s, RunOptions{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(format_core_error(st.error()), "invalid parameter: Normalize: mean has 3 values but the image has 1 channels");
    // The image was already converted to float32 before the extra image failed, and the one record
    // stays.
    EXPECT_EQ(sample.image.dtype(), ImageDtype::Float32);
    EXPECT_EQ(sample.extra_images[0].dtype(), ImageDtype::Uint8);
    EXPECT_EQ(sample.applied.records()->size(), 1u);
}

TEST(DispatchNormalize, StatisticsModesThroughARunAndNoDraws) {
    auto p = build_pipeline_from_json(
        R"({"transforms": [{"type": "Normalize", "normalization": "min_max"}, {"type": "RandomRotate90", "p": 1}]})", 1);
    ASSERT_TRUE(p.ok());
    SampleInput in;
    in.image = buffer<uint8_t>({1, 2, 1}, {10, 250});
    in.extra_images.push_back(buffer<float>({1, 2, 1}, {1.0f, 3.0f}));
    // The int32 mask must come through with its element type unchanged.
    in.masks.push_back(buffer<int32_t>({1, 2, 1}, {5, 6}));
    auto r = run_sample(**p, std::move(in), 42, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->image.dtype(), ImageDtype::Float32);
    EXPECT_EQ(r->extra_images[0].dtype(), ImageDtype::Float32);
    EXPECT_EQ(r->masks[0].dtype(), ImageDtype::Int32);
    // Gates: root, Normalize, RandomRotate90; then the rotation's own draw.
    RandomStream s = seed_random_stream(42);
    // Skips the three gate draws, so the next draw is RandomRotate90's. Its top two bits, taken by
    // the shift of 62, give the factor 0 to 3.
    for (int i = 0; i < 3; ++i) next_u64(s);
    EXPECT_EQ(r->applied->at(1).params.find("factor")->as_u64(), next_u64(s) >> 62);
    // Every buffer by its own range: 0 and 1 in both, whatever the rotation.
    std::vector<float> a = elements<float>(r->image), b = elements<float>(r->extra_images[0]);
    // The rotation may reorder the pixels, so the values are sorted before comparing.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(b, (std::vector<float>{0.0f, 1.0f}));
}

}  // namespace
