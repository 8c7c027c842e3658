// Normalize: standard mode on every element type with the 3-channel 8-bit
// vector path and the four statistics modes (its case and whole runs:
// test_dispatch_color.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "dispatch/photometric.hpp"
#include "ops/color/normalize.hpp"
#include "ops/color/normalize_avx2.hpp"
#include "support/buffers.hpp"
#include "support/normalize_formula.hpp"

using test_support::buffer;
using test_support::elements;
using test_support::rgb8_formula;

using namespace kavro;

namespace {

// The helper checks that normalize_standard succeeds with a same-shaped float32 result. On failure
// it records the message and returns an empty buffer, so the test continues.
ImageBuffer standard(const ImageBuffer& image, std::vector<double> mean, std::vector<double> std, double max) {
    auto r = normalize_standard(image, mean, std, max);
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message;
        return {};
    }
    EXPECT_EQ(r->dtype(), ImageDtype::Float32);
    EXPECT_EQ(r->shape(), image.shape());
    return std::move(r).value();
}

// Per-channel mean and std in units of the full range; the max argument scales them.
const std::vector<double> kMean{0.485, 0.456, 0.406};
const std::vector<double> kStd{0.229, 0.224, 0.225};

// ---- Standard mode, 3-channel 8-bit -------------------------------------------

void default_patterns(Rgb8Pattern& scale, Rgb8Pattern& offset) {
    // Rgb8Pattern covers four RGB pixels, 12 lanes, with lane k using channel k % 3. The output is
    // x * scale + offset, where offset = -mean * scale.
    for (size_t k = 0; k < 12; ++k) {
        const double m = kMean[k % 3] * 255.0;
        const double inv = 1.0 / (kStd[k % 3] * 255.0);
        scale[k] = static_cast<float>(inv);
        offset[k] = static_cast<float>(inv * -m);
    }
}

// Every byte value at every one of the 24 lane positions of a vector step, and
// a tail of 21 elements that the scalar loop finishes.
std::vector<uint8_t> every_byte_at_every_lane() {
    std::vector<uint8_t> v(24 * 256 + 21);
    // With i = 24b + l the value is 25b + l modulo 256. Since 25 and 256 share no factor, each
    // lane l takes all 256 byte values across the 256 blocks.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i / 24 + i);
    return v;
}

TEST(NormalizeRgb8, DefaultRecordOnBlackAndWhite) {
    const ImageBuffer img = buffer<uint8_t>({1, 2, 3}, {0, 0, 0, 255, 255, 255});
    // A max of 255 scales the mean and std to byte units.
    const std::vector<float> out = elements<float>(standard(img, kMean, kStd, 255.0));
    // (0 - 0.485*255) / (0.229*255) and (255 - 0.485*255) / (0.229*255).
    EXPECT_NEAR(out[0], -2.1179039, 1e-6);
    EXPECT_NEAR(out[3], 2.2489083, 1e-6);
    EXPECT_NEAR(out[1], -2.0357143, 1e-6);  // (0 - 116.28) / 57.12
    EXPECT_NEAR(out[5], 2.64, 1e-6);        // (255 - 103.53) / 57.375
    Rgb8Pattern scale{}, offset{};
    default_patterns(scale, offset);
    // rgb8_formula is the float scale-and-offset reference; equality must hold bit for bit, not
    // just approximately.
    EXPECT_EQ(out, rgb8_formula({0, 0, 0, 255, 255, 255}, scale, offset));
}

TEST(NormalizeRgb8, VectorPathEqualsTheScalarFormulaForEveryByteAndPhase) {
    const std::vector<uint8_t> src = every_byte_at_every_lane();
    Rgb8Pattern scale{}, offset{};
    default_patterns(scale, offset);
    const std::vector<float> want = rgb8_formula(src, scale, offset);

    std::vector<float> fast(src.size());
    // The default dispatch may choose a vector kernel.
    normalize_rgb8(src, fast, scale, offset);
    EXPECT_EQ(fast, want);

    std::vector<float> portable(src.size());
    {
        // While this guard lives, dispatch reports that SIMD kernels and AVX2 variants are off, so
        // the portable code runs.
        ForcePortablePathsForTesting portable_only;
        EXPECT_FALSE(simd_kernels_allowed());
        EXPECT_FALSE(use_avx2_twins());
        normalize_rgb8(src, portable, scale, offset);
    }
    EXPECT_EQ(portable, want);

    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    // 6165 / 24 * 24 = 6144: the AVX2 kernel is called directly on whole 24-element steps only.
    const size_t bulk = src.size() / 24 * 24;
    std::vector<float> avx(bulk);
    // The kernel is expected to return 0 for this whole-step length.
    EXPECT_EQ(normalize_rgb8_avx2(src.data(), avx.data(), bulk, scale, offset), 0u);
    EXPECT_EQ(avx, std::vector<float>(want.begin(), want.begin() + bulk));
}

// ---- Standard mode, other paths ------------------------------------------------

TEST(NormalizeStandard, OtherChannelCountsUseThe64BitTable) {
    // A one-value mean and std apply to every channel for these counts.
    for (uint64_t C : {1u, 2u, 4u}) {
        std::vector<uint8_t> v(256 * C);
        // 256 pixels, each byte value repeated across all C channels.
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i / C);
        const std::vector<float> out = elements<float>(standard(buffer<uint8_t>({16, 16, C}, v), {0.5}, {0.25}, 255.0));
        const double m = 0.5 * 255.0, inv = 1.0 / (0.25 * 255.0);
        // The reference is computed in double and rounded to float once.
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(out[i], static_cast<float>((v[i] - m) * inv)) << C << " " << i;
        EXPECT_FLOAT_EQ(out[0], -2.0f);                 // (0 - 127.5) / 63.75
        EXPECT_FLOAT_EQ(out[v.size() - 1], 2.0f);       // (255 - 127.5) / 63.75
    }
}

TEST(NormalizeStandard, Float32CentresOnMeanAndStd) {
    const std::vector<float> out =
        elements<float>(standard(buffer<float>({1, 3, 1}, {0.0f, 0.5f, 1.0f}), {0.5}, {0.5}, 1.0));
    // With max 1.0, the mean and std apply as given: (x - 0.5) / 0.5.
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 1.0f}));
}

TEST(NormalizeStandard, WiderIntegerTypesRoundOnceAtTheEnd) {
    // uint16 is exact in 64 bits: (65535 - 1) * 1.
    EXPECT_EQ(elements<float>(standard(buffer<uint16_t>({1, 1, 1}, {65535}), {1}, {1}, 1.0)), (std::vector<float>{65534.0f}));
    // int32 is read as float32 first: 16777217 becomes 16777216, minus 1.
    EXPECT_EQ(elements<float>(standard(buffer<int32_t>({1, 1, 1}, {16777217}), {1}, {1}, 1.0)),
              (std::vector<float>{16777215.0f}));
    // Per-channel coefficients follow the element's channel.
    EXPECT_EQ(elements<float>(standard(buffer<uint16_t>({1, 2, 2}, {10, 10, 10, 10}), {0, 2}, {1, 4}, 1.0)),
              (std::vector<float>{10.0f, 2.0f, 10.0f, 2.0f}));
}

struct ChannelErrorCase {
    uint64_t channels;
    std::vector<double> mean;
    std::vector<double> std;
    std::string message;
};

class NormalizeChannelErrors : public ::testing::TestWithParam<ChannelErrorCase> {};

TEST_P(NormalizeChannelErrors, NameTheFirstListThatDoesNotFit) {
    const ChannelErrorCase& c = GetParam();
    const ImageBuffer img = ImageBuffer::allocate(ImageDtype::Uint8, {2, 2, c.channels}, ImageBuffer::Init::Zeroed);
    auto r = normalize_standard(img, c.mean, c.std, 255.0);
    ASSERT_FALSE(r.ok());
    // named<Normalize> supplies the message's subject prefix.
    const Status st = named<Normalize>(err(r.error()));
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidParameter);
    EXPECT_EQ(st.error().message, c.message);
}

// mean is checked before std, and a one-value list fits any channel count. In the last case mean
// {0.1} passes, so std is the list that gets named.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeChannelErrors,
    ::testing::Values(
        ChannelErrorCase{1, kMean, kStd, "Normalize: mean has 3 values but the image has 1 channels"},
        ChannelErrorCase{4, kMean, kStd, "Normalize: mean has 3 values but the image has 4 channels"},
        ChannelErrorCase{3, {0.1, 0.2}, {0.1, 0.2}, "Normalize: mean has 2 values but the image has 3 channels"},
        ChannelErrorCase{3, {0.1}, {0.1, 0.2}, "Normalize: std has 2 values but the image has 3 channels"}));

// ---- Statistics modes -----------------------------------------------------------

std::vector<float> by_statistics(const ImageBuffer& img, NormalizationMode mode) {
    // normalize_by_statistics returns the buffer directly rather than a result to test.
    ImageBuffer out = normalize_by_statistics(img, mode);
    EXPECT_EQ(out.dtype(), ImageDtype::Float32);
    EXPECT_EQ(out.shape(), img.shape());
    return elements<float>(out);
}

TEST(NormalizeStatistics, ConstantImagesBecomeZero) {
    const ImageBuffer img = buffer<uint8_t>({2, 2, 1}, {7, 7, 7, 7});
    const std::vector<float> zeros(4, 0.0f);
    // Each mode maps a constant image to zeros; for uint8 the added epsilon turns 0/0 into 0.
    EXPECT_EQ(by_statistics(img, NormalizationMode::Image), zeros);
    EXPECT_EQ(by_statistics(img, NormalizationMode::ImagePerChannel), zeros);
    EXPECT_EQ(by_statistics(img, NormalizationMode::MinMax), zeros);
    EXPECT_EQ(by_statistics(img, NormalizationMode::MinMaxPerChannel), zeros);
}

TEST(NormalizeStatistics, ImageModeUsesThePopulationDeviationPlusEpsilon) {
    // Mean 127.5, deviation 127.5, divisor 127.5001.
    EXPECT_EQ(by_statistics(buffer<uint8_t>({1, 2, 1}, {0, 255}), NormalizationMode::Image),
              (std::vector<float>{static_cast<float>(-127.5 / 127.5001), static_cast<float>(127.5 / 127.5001)}));

    // 999 zeros and one 1000: mean 1, variance 999; the 1000 clamps to 20.
    std::vector<uint16_t> v(1000, 0);
    v[999] = 1000;
    // Variance (999 * 1 + 999^2) / 1000 = 999. The 1000 would map to 999 / 31.6, about 31.6, but
    // it clamps to 20.
    const std::vector<float> out = by_statistics(buffer<uint16_t>({1, 1000, 1}, v), NormalizationMode::Image);
    const double d = std::sqrt(999.0) + 1e-4;
    EXPECT_EQ(out[0], static_cast<float>(-1.0 / d));
    EXPECT_NEAR(out[0], -0.0316, 1e-4);
    EXPECT_EQ(out[999], 20.0f);
}

TEST(NormalizeStatistics, ImagePerChannelEpsilonDependsOnTheInputType) {
    // Channel 0 constant, channel 1 holding 0 and 1 (mean 0.5, deviation 0.5).
    const std::vector<float> f = by_statistics(buffer<float>({1, 2, 2}, {0.25f, 0.0f, 0.25f, 1.0f}),
                                               NormalizationMode::ImagePerChannel);
    // For float32 input, per-channel mode adds no epsilon, so a constant channel gives 0/0.
    EXPECT_TRUE(std::isnan(f[0]));  // 0 / 0 without epsilon on float32
    EXPECT_TRUE(std::isnan(f[2]));
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[3], 1.0f);

    const std::vector<float> u =
        by_statistics(buffer<uint8_t>({1, 2, 2}, {9, 0, 9, 2}), NormalizationMode::ImagePerChannel);
    // For uint8 the divisor is deviation + 1e-4, so a constant channel gives 0 / 1e-4 = 0.
    EXPECT_EQ(u[0], 0.0f);
    EXPECT_EQ(u[1], static_cast<float>(-1.0 / 1.0001));
    EXPECT_EQ(u[3], static_cast<float>(1.0 / 1.0001));
}

TEST(NormalizeStatistics, MinMaxModes) {
    // Range 10..250 maps exactly to 0 and 1; no epsilon is added here.
    EXPECT_EQ(by_statistics(buffer<uint8_t>({1, 2, 1}, {10, 250}), NormalizationMode::MinMax),
              (std::vector<float>{0.0f, 1.0f}));
    // One channel: min_max_per_channel is min_max, without epsilon.
    EXPECT_EQ(by_statistics(buffer<uint8_t>({1, 2, 1}, {10, 250}), NormalizationMode::MinMaxPerChannel),
              (std::vector<float>{0.0f, 1.0f}));
    // Three channels: each its own range plus epsilon.
    const std::vector<float> out =
        by_statistics(buffer<uint8_t>({1, 2, 3}, {10, 0, 5, 250, 100, 5}), NormalizationMode::MinMaxPerChannel);
    EXPECT_EQ(out[0], 0.0f);
    // Channel 0 spans 10..250 (range 240) and channel 1 spans 0..100, each divided by range +
    // 1e-4. Channel 2 is constant, so it gives 0.
    EXPECT_EQ(out[3], static_cast<float>(240.0 / 240.0001));
    EXPECT_EQ(out[4], static_cast<float>(100.0 / 100.0001));
    EXPECT_EQ(out[2], 0.0f);
    // min_max over all channels together: range 0 .. 250.
    EXPECT_EQ(by_statistics(buffer<uint8_t>({1, 2, 3}, {10, 0, 5, 250, 100, 5}), NormalizationMode::MinMax),
              (std::vector<float>{static_cast<float>(10.0 / 250.0), 0.0f, static_cast<float>(5.0 / 250.0), 1.0f,
                                  static_cast<float>(100.0 / 250.0), static_cast<float>(5.0 / 250.0)}));
}

TEST(NormalizeStatistics, NaNSpreadsInImageModesAndIsSkippedInMinMax) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImageBuffer img = buffer<float>({1, 3, 1}, {0.0f, nan, 2.0f});
    // The NaN enters the mean, so every output is NaN.
    for (float v : by_statistics(img, NormalizationMode::Image)) EXPECT_TRUE(std::isnan(v));
    const std::vector<float> mm = by_statistics(img, NormalizationMode::MinMax);
    // MinMax ignores the NaN when finding the range 0..2, and the NaN element itself stays NaN.
    EXPECT_EQ(mm[0], 0.0f);
    EXPECT_TRUE(std::isnan(mm[1]));
    EXPECT_EQ(mm[2], 1.0f);
}

TEST(NormalizeStatistics, ChannelGroupsHoldOneChannelEach) {
    // One singleton per index from the first argument up to, but excluding, the second; equal
    // bounds give none.
    EXPECT_EQ(make_channel_groups(0, 3), (std::vector<std::vector<uint64_t>>{{0}, {1}, {2}}));
    EXPECT_TRUE(make_channel_groups(2, 2).empty());
}

}  // namespace
