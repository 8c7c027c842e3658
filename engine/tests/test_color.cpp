// ColorJitter kernels and driver, RandomBrightnessContrast and RandomGamma:
// exact values on small inputs, and equal bytes on every vector path.
#include "ops/color/color_adjust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "dispatch/photometric.hpp"
#include "ops/color/color_adjust_avx2.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"
#include "support/paths.hpp"
#include "support/random_images.hpp"

namespace {

using namespace kavro;
using namespace test_support;

// A quiet NaN; in these tests it stays NaN through the float brightness kernel and the float
// brightness-contrast map, but becomes 0 in the float gamma pass and in the byte map.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Builds a byte vector from int literals so expected bytes can be written as plain numbers. Each
// int converts to uint8_t, so values outside 0..255 would wrap.
std::vector<uint8_t> u8(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// ---- uint8 brightness and contrast ------------------------------------------------

TEST(AdjustBrightnessU8, AddsHalfAndTruncates) {
    ImageBuffer b = buffer<uint8_t>({1, 6, 1}, u8({0, 3, 4, 100, 128, 255}));
    // Factor 2 doubles each byte and saturates: 3 -> 6, 100 -> 200, 128 -> 256 -> 255, 255 stays
    // 255.
    adjust_brightness_u8(b, 2.0);
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 6, 8, 200, 255, 255}));
    b = buffer<uint8_t>({1, 6, 1}, u8({0, 3, 4, 100, 128, 255}));
    adjust_brightness_u8(b, 0.5);  // 1.5 + 0.5 = 2, 2 + 0.5 -> 2, 127.5 + 0.5 = 128
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 2, 2, 50, 64, 128}));
    b = buffer<uint8_t>({1, 6, 1}, u8({0, 3, 4, 100, 128, 255}));
    // Factor 0 sends every byte to 0: x * 0 + 0.5 truncates to 0, so the half added before
    // truncation never lifts a byte to 1.
    adjust_brightness_u8(b, 0.0);
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 0, 0, 0, 0, 0}));
}

TEST(AdjustBrightnessU8, EveryChannelOfFourChannelImages) {
    ImageBuffer b = buffer<uint8_t>({1, 1, 4}, u8({10, 20, 30, 40}));
    // The fourth channel is scaled like the others (40 * 1.5 = 60): brightness treats every
    // channel alike, unlike saturation and hue.
    adjust_brightness_u8(b, 1.5);
    EXPECT_EQ(elements<uint8_t>(b), u8({15, 30, 45, 60}));
}

TEST(AdjustContrastU8, FactorZeroFillsWithMeanRoundedHalfUp) {
    ImageBuffer one = buffer<uint8_t>({1, 2, 1}, u8({127, 128}));  // mean 127.5
    // Factor 0 makes every table entry the mean, and 127.5 rounds up to 128 rather than to even.
    adjust_contrast_u8(one, 0.0);
    EXPECT_EQ(elements<uint8_t>(one), u8({128, 128}));
    // gray8 of red is 76 and of blue 29: mean 52.5; the fourth channel goes
    // through the table but takes no part in the mean.
    ImageBuffer four = buffer<uint8_t>({1, 2, 4}, u8({255, 0, 0, 200, 0, 0, 255, 7}));
    // With factor 0 the table is constant, so the fourth channel's 200 and 7 also become 53,
    // though they do not enter the mean.
    adjust_contrast_u8(four, 0.0);
    EXPECT_EQ(elements<uint8_t>(four), std::vector<uint8_t>(8, 53));
}

TEST(AdjustContrastU8, TwoChannelsUseChannelZeroMeanAndOneTable) {
    // Mean of channel 0 is 20: t = -20; 10 -> 0.5 -> 0, 30 -> 40.5 -> 40, 50 -> 80.5 -> 80.
    ImageBuffer b = buffer<uint8_t>({1, 2, 2}, u8({10, 50, 30, 10}));
    // Channel 1's bytes 50 and 10 go through the same table as channel 0's, so they come out as 80
    // and 0.
    adjust_contrast_u8(b, 2.0);
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 80, 40, 0}));
}

TEST(AdjustContrastU8, EmptyImageIsLeftAlone) {
    // A buffer of height 0 has no pixels to average. The call must return without failing, and the
    // buffer keeps its size of 0.
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {0, 5, 3});
    adjust_contrast_u8(b, 0.3);
    EXPECT_EQ(b.size(), 0u);
}

TEST(ColorKernelsU8, FactorOneLeavesBytesIdentical) {
    // Factor 1 must leave every byte as it was, for each channel count from 1 to 4. The channel
    // count doubles as the random seed.
    for (uint64_t c : {1u, 2u, 3u, 4u}) {
        const ImageBuffer src = random_u8({5, 7, c}, c);
        ImageBuffer b = src.clone();
        adjust_brightness_u8(b, 1.0);
        adjust_contrast_u8(b, 1.0);
        adjust_saturation_u8(b, 1.0);
        EXPECT_EQ(bytes_of(b), bytes_of(src)) << c;
    }
}

// ---- uint8 saturation ----------------------------------------------------------------

TEST(SaturationFixedPoint, RoundsHalfAwayAndSaturates) {
    // Each value is scaled by 4096 and rounded half away from zero: 0.5 -> 2048, 1.5 -> 2, -1.5 ->
    // -2, and 2.5 -> 3 rather than to even.
    EXPECT_EQ(saturation_fixed_point(0.5), 2048);
    EXPECT_EQ(saturation_fixed_point(1.5 / 4096), 2);
    EXPECT_EQ(saturation_fixed_point(-1.5 / 4096), -2);
    EXPECT_EQ(saturation_fixed_point(2.5 / 4096), 3);
    // NaN gives 0. Values past the 32-bit range saturate to the int32 limits instead of wrapping.
    EXPECT_EQ(saturation_fixed_point(std::nan("")), 0);
    EXPECT_EQ(saturation_fixed_point(1e300), 2147483647);
    EXPECT_EQ(saturation_fixed_point(-1e300), -2147483647 - 1);
}

// The formula as written, in 64-bit integers.
uint8_t saturated_channel(int64_t gray, int64_t c, int64_t s) {
    // Blends gray and channel with weight s / 4096, adds 2048 to round, and shifts by 12. In int64
    // the product cannot overflow even at the saturated int32 limits. Under C++20 the shift floors
    // negative sums.
    const int64_t v = (gray * (4096 - s) + c * s + 2048) >> 12;
    // Results outside 0..255 are clamped, never wrapped, so an extreme factor pins channels at 0
    // or 255.
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

std::vector<uint8_t> saturation_reference(const ImageBuffer& src, double f) {
    std::vector<uint8_t> out = elements<uint8_t>(src);
    const uint64_t c = src.channels();
    // Factor 1 and images with fewer than three channels are returned unchanged, matching the
    // kernel's no-op cases.
    if (f == 1.0 || c < 3) return out;
    const int64_t s = saturation_fixed_point(f);
    for (size_t i = 0; i < out.size(); i += c) {
        // Gray is taken from the first three channels of the pixel before any of them is
        // overwritten. Only channels 0..2 are rewritten; a fourth channel keeps its byte.
        const int64_t g = gray8(out[i], out[i + 1], out[i + 2]);
        for (int k = 0; k < 3; ++k) out[i + k] = saturated_channel(g, out[i + k], s);
    }
    return out;
}

TEST(AdjustSaturationU8, HandComputedPixels) {
    // gray8(200, 100, 50) = 4086234 >> 15 = 124.
    struct Case {
        double f;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {0.5, u8({162, 112, 87})},   // (124 * 2048 + c * 2048 + 2048) >> 12
        {2.0, u8({255, 76, 0})},     // 276.5 clamps, 76.5 floors, -23.5 floors below 0
        {-1.0, u8({48, 148, 198})},  // (124 * 8192 - c * 4096 + 2048) >> 12
        {0.0, u8({124, 124, 124})},
        {1e12, u8({255, 0, 0})},  // s saturates; no wrap-around
        {-1e12, u8({0, 255, 255})},
    };
    // Each factor runs on every path in kAllPaths, so the hand-computed bytes pin the scalar code
    // and the vector code alike.
    for (const auto& k : cases) {
        for (Paths p : kAllPaths) {
            ImageBuffer b = buffer<uint8_t>({1, 1, 3}, u8({200, 100, 50}));
            run_with(p, [&] { adjust_saturation_u8(b, k.f); });
            EXPECT_EQ(elements<uint8_t>(b), k.expected) << k.f << " " << paths_name(p);
        }
    }
}

TEST(AdjustSaturationU8, WhiteStaysAndExtraChannelsKeep) {
    // Saturation 0 must keep white at 255, so gray8 of white is 255. The fourth-channel bytes 9
    // and 77 are untouched.
    ImageBuffer b = buffer<uint8_t>({1, 2, 4}, u8({255, 255, 255, 9, 200, 100, 50, 77}));
    adjust_saturation_u8(b, 0.0);
    EXPECT_EQ(elements<uint8_t>(b), u8({255, 255, 255, 9, 124, 124, 124, 77}));
    ImageBuffer two = buffer<uint8_t>({1, 2, 2}, u8({200, 100, 50, 30}));
    // Two channels give no RGB triple, so saturation is a no-op here even at factor 0.
    adjust_saturation_u8(two, 0.0);
    EXPECT_EQ(elements<uint8_t>(two), u8({200, 100, 50, 30}));
}

TEST(AdjustSaturationU8, EveryPathMatchesTheFormulaOnRandomImages) {
    // The factors include negatives and values so large that the fixed-point weight saturates.
    // Widths 1 to 67 put every tail length after the vector steps into play.
    const double factors[] = {0.0, 0.37, 0.8, 1.2, 1.9, -0.6, 600.0, 1e12, -1e12};
    uint64_t seed = 1;
    for (uint64_t c : {3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w)
            for (double f : factors) {
                // The seed is bumped before each image, so every width, channel count and factor
                // sees different bytes.
                const ImageBuffer src = random_u8({3, w, c}, ++seed);
                const auto expected = saturation_reference(src, f);
                for (Paths p : kAllPaths) {
                    ImageBuffer b = src.clone();
                    run_with(p, [&] { adjust_saturation_u8(b, f); });
                    ASSERT_EQ(elements<uint8_t>(b), expected) << "w=" << w << " c=" << c << " f=" << f << " "
                                                              << paths_name(p);
                }
            }
}

TEST(ExplicitKernels, BlendGrayEqualsTheFormulaAndReportsItsRemainder) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    // Pixel counts cover an empty run, less than one 8-pixel step, exactly one step, one step plus
    // a pixel, and a long run: 1001 pixels is 3003 bytes, 125 steps of 24 and 3 bytes left.
    for (size_t pixels : {0u, 7u, 8u, 9u, 64u, 1001u}) {
        const ImageBuffer src = random_u8({1, pixels, 3}, 100 + pixels);
        for (double f : {0.25, 1.7, -3.0, 1e12}) {
            ImageBuffer b = src.clone();
            const size_t length = pixels * 3;
            // The kernel works only on whole 24-byte groups, 8 RGB pixels, and returns how many
            // trailing bytes it left for the caller.
            const size_t left = blend_gray_rgb8_avx2(b.span<uint8_t>().data(), length, saturation_fixed_point(f));
            EXPECT_EQ(left, length % 24);
            auto expected = saturation_reference(src, f);
            // The bytes it left are untouched.
            const auto original = elements<uint8_t>(src);
            // The expected image takes the original bytes for the unprocessed tail, since the
            // kernel must not touch them.
            std::copy(original.end() - static_cast<ptrdiff_t>(left), original.end(),
                      expected.end() - static_cast<ptrdiff_t>(left));
            EXPECT_EQ(elements<uint8_t>(b), expected) << pixels << " " << f;
        }
    }
}

TEST(ExplicitKernels, SumGrayEqualsTheScalarSumAcrossBlocks) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    // 5000 steps cross the 4096-step block; all-white lanes are the largest sums.
    for (bool white : {false, true}) {
        // 5000 steps of 8 pixels give 120000 bytes, a multiple of 24, so the kernel should leave
        // nothing over.
        const size_t pixels = 5000 * 8;
        ImageBuffer b = white ? buffer<uint8_t>({1, pixels, 3}, std::vector<uint8_t>(pixels * 3, 255))
                              : random_u8({1, pixels, 3}, 77);
        const auto v = elements<uint8_t>(b);
        uint64_t expected = 0;
        for (size_t i = 0; i < v.size(); i += 3) expected += gray8(v[i], v[i + 1], v[i + 2]);
        uint64_t sum = 0;
        // The sum is passed by reference, starts at 0 and must equal the scalar total of gray8
        // over every pixel. The return value counts the bytes left unsummed.
        EXPECT_EQ(sum_gray_rgb8_avx2(v.data(), v.size(), sum), 0u);
        EXPECT_EQ(sum, expected);
    }
}

TEST(AdjustContrastU8, EveryPathGivesTheSameBytes) {
    uint64_t seed = 500;
    for (uint64_t c : {1u, 2u, 3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w) {
            const ImageBuffer src = random_u8({2, w, c}, ++seed);
            ImageBuffer ref = src.clone();
            // The portable path is the reference; the default run below takes whatever path the
            // machine allows and must give the same bytes for every width and channel count.
            run_with(Paths::Portable, [&] { adjust_contrast_u8(ref, 1.37); });
            ImageBuffer b = src.clone();
            adjust_contrast_u8(b, 1.37);
            ASSERT_EQ(bytes_of(b), bytes_of(ref)) << w << " " << c;
        }
}

// ---- float32 kernels -------------------------------------------------------------------

TEST(ColorKernelsF32, BrightnessMultipliesAndClamps) {
    ImageBuffer b = buffer<float>({1, 5, 1}, {-0.5f, 0.25f, 0.75f, 1.5f, kNaNf});
    // Values are multiplied and then clamped to [0, 1]; -0.5 becomes 0 and 1.5 becomes 1, while
    // NaN passes through as NaN.
    adjust_brightness_f32(b, 1.0f);  // factor 1 still clamps
    auto v = elements<float>(b);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.25f);
    EXPECT_EQ(v[2], 0.75f);
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_TRUE(std::isnan(v[4]));
    // From 0.25 and 0.75, doubling gives 0.5 and 1.5, and the second is clamped to 1.
    adjust_brightness_f32(b, 2.0f);
    v = elements<float>(b);
    EXPECT_EQ(v[1], 0.5f);
    EXPECT_EQ(v[2], 1.0f);
}

TEST(ColorKernelsF32, ContrastBlendsWithTheMeanOfChannelZero) {
    // Two channels: the mean comes from channel 0 (0.25, 0.75 -> 0.5); t = 0.25.
    ImageBuffer b = buffer<float>({1, 2, 2}, {0.25f, 2.0f, 0.75f, -1.0f});
    // Alpha 0.5 with t = (1 - 0.5) * 0.5 = 0.25: 0.25 -> 0.375, 0.75 -> 0.625, 2.0 -> 1.25 clamped
    // to 1, -1.0 -> -0.25 clamped to 0. Channel 1 takes part in the map but not in the mean.
    adjust_contrast_f32(b, 0.5);
    EXPECT_EQ(elements<float>(b), (std::vector<float>{0.375f, 1.0f, 0.625f, 0.0f}));
}

TEST(ColorKernelsF32, ContrastMeanIsTheGrayOfThreeChannels) {
    const std::vector<float> px = {0.2f, 0.4f, 0.9f, 0.5f, 0.1f, 0.3f, 0.0f, 0.7f};
    ImageBuffer b = buffer<float>({1, 2, 4}, px);
    adjust_contrast_f32(b, 1.5);
    // The expected mean is the average of each pixel's gray32 over the first three channels. It is
    // summed in double from -0.0 and narrowed to float only after the division; the exact-equality
    // check requires the kernel to give the same bits.
    const double sum = -0.0 + static_cast<double>(gray32(0.2f, 0.4f, 0.9f)) + static_cast<double>(gray32(0.1f, 0.3f, 0.0f));
    const float m = static_cast<float>(sum / 2.0);
    const float t = (1.0f - 1.5f) * m;
    std::vector<float> expected;
    // Every element, the fourth channel included, takes x * 1.5 + t and is clamped to [0, 1].
    for (float x : px) expected.push_back(std::min(1.0f, std::max(0.0f, x * 1.5f + t)));
    EXPECT_EQ(elements<float>(b), expected);
}

TEST(ColorKernelsF32, SaturationZeroGivesTheClampedGray) {
    ImageBuffer b = buffer<float>({1, 2, 4}, {0.2f, 0.4f, 0.9f, 5.0f, 2.0f, 2.0f, 2.0f, -1.0f});
    adjust_saturation_f32(b, 0.0);
    // The second pixel's gray of 2.0 is clamped to 1. Channel 3 keeps 5.0 and -1.0 unclamped,
    // since saturation only writes channels 0..2.
    const float g = gray32(0.2f, 0.4f, 0.9f) * 1.0f;
    EXPECT_EQ(elements<float>(b), (std::vector<float>{g, g, g, 5.0f, 1.0f, 1.0f, 1.0f, -1.0f}));
    ImageBuffer two = buffer<float>({1, 1, 2}, {2.0f, -1.0f});
    adjust_saturation_f32(two, 0.0);
    // With two channels saturation does nothing, so even out-of-range values stay as they are.
    EXPECT_EQ(elements<float>(two), (std::vector<float>{2.0f, -1.0f}));
}

// h is the hue shift in turns; in and out are one pixel before and after the shift.
struct HueCase {
    double h;
    std::vector<float> in, out;
};

TEST(ShiftHueF32, TurnsTheHexcone) {
    // Half a turn takes red to cyan, a third to green and minus a third to blue. A gray pixel has
    // no hue to turn.
    const HueCase cases[] = {
        {0.5, {1, 0, 0}, {0, 1, 1}},
        {1.0 / 3.0, {1, 0, 0}, {0, 1, 0}},
        {-1.0 / 3.0, {1, 0, 0}, {0, 0, 1}},
        {0.25, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},  // gray: unchanged
        {0.5, {0.0f, 1.0f, 0.0f, 0.3f}, {1.0f, 0.0f, 1.0f, 0.3f}},  // channel 3 stays
    };
    for (const auto& k : cases) {
        const uint64_t c = k.in.size();
        ImageBuffer b = buffer<float>({1, 1, c}, k.in);
        shift_hue_f32(b, k.h);
        EXPECT_EQ(elements<float>(b), k.out) << k.h;
    }
}

TEST(ShiftHueF32, NoOpForZeroShiftOrFewChannels) {
    ImageBuffer b = buffer<float>({1, 1, 3}, {2.0f, -1.0f, 0.5f});
    // A zero shift returns early: the out-of-range values 2.0 and -1.0 are not clamped.
    shift_hue_f32(b, 0.0);
    EXPECT_EQ(elements<float>(b), (std::vector<float>{2.0f, -1.0f, 0.5f}));
    ImageBuffer two = buffer<float>({1, 1, 2}, {0.2f, 0.9f});
    shift_hue_f32(two, 0.5);
    EXPECT_EQ(elements<float>(two), (std::vector<float>{0.2f, 0.9f}));
}

// ---- ColorJitter driver ----------------------------------------------------------------

constexpr std::array<uint64_t, 4> kNaturalOrder{0, 1, 2, 3};

// The order lists step indices: 0 brightness, 1 contrast, 2 saturation, 3 hue, with factors passed
// in that order. Putting contrast at factor 0 first or second changes the mean it fills with.
TEST(ApplyColorJitter, OrderDecidesWhichMeanContrastSees) {
    ImageBuffer a = buffer<uint8_t>({1, 2, 1}, u8({100, 200}));
    ASSERT_TRUE(jitter_color(a, {0, 1, 2, 3}, 2.0, 0.0, 1.0, 0.0).ok());
    EXPECT_EQ(elements<uint8_t>(a), u8({228, 228}));  // brightened to 200, 255: mean 227.5
    ImageBuffer b = buffer<uint8_t>({1, 2, 1}, u8({100, 200}));
    ASSERT_TRUE(jitter_color(b, {1, 0, 2, 3}, 2.0, 0.0, 1.0, 0.0).ok());
    EXPECT_EQ(elements<uint8_t>(b), u8({255, 255}));  // 150, 150 then doubled
}

TEST(ApplyColorJitter, HueOnUint8GoesThroughTheHsvTable) {
    // Red has hue 0; +0.5 turn maps it to 90, cyan. A row this short is all
    // tail: rounded bytes.
    ImageBuffer b = buffer<uint8_t>({1, 2, 3}, u8({255, 0, 0, 40, 40, 40}));
    // The uint8 hue step uses an HSV table. The check below builds it directly with
    // build_hue_lut(90.0) and shift_hsv_u8 and must get the same bytes, so half a turn corresponds
    // to 90 on the table's scale.
    ASSERT_TRUE(jitter_color(b, kNaturalOrder, 1.0, 1.0, 1.0, 0.5).ok());
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 255, 255, 40, 40, 40}));
    ImageBuffer same = buffer<uint8_t>({1, 2, 3}, u8({255, 0, 0, 40, 40, 40}));
    HsvShift shift;
    shift.has_hue_lut = true;
    shift.hue_lut = build_hue_lut(90.0);
    shift_hsv_u8(same, shift);
    EXPECT_EQ(bytes_of(same), bytes_of(b));
}

TEST(ApplyColorJitter, SaturationAndHueSkipImagesBelowThreeChannels) {
    for (uint64_t c : {1u, 2u}) {
        // For 1 and 2 channels, saturation 0.2 and hue 0.4 must be skipped. Brightness and
        // contrast at 1 leave the bytes, so the whole call is a no-op.
        const ImageBuffer src = random_u8({3, 5, c}, 40 + c);
        ImageBuffer b = src.clone();
        ASSERT_TRUE(jitter_color(b, {2, 3, 0, 1}, 1.0, 1.0, 0.2, 0.4).ok());
        EXPECT_EQ(bytes_of(b), bytes_of(src));
        ImageBuffer bright = src.clone();
        // With brightness 1.5, the result must equal brightness alone: the skipped steps leave no
        // trace, whatever the order.
        ASSERT_TRUE(jitter_color(bright, {2, 3, 0, 1}, 1.5, 1.0, 0.2, 0.4).ok());
        ImageBuffer expected = src.clone();
        adjust_brightness_u8(expected, 1.5);
        EXPECT_EQ(bytes_of(bright), bytes_of(expected));
    }
}

TEST(ApplyColorJitter, NeutralFactorsKeepUint8AndClampFloat32) {
    const ImageBuffer src = random_u8({4, 9, 3}, 3);
    ImageBuffer b = src.clone();
    // For uint8, neutral factors in any order give the same bytes. The float32 call still clamps
    // into [0, 1], because the float brightness kernel clamps even at factor 1.
    ASSERT_TRUE(jitter_color(b, {3, 2, 1, 0}, 1.0, 1.0, 1.0, 0.0).ok());
    EXPECT_EQ(bytes_of(b), bytes_of(src));
    ImageBuffer f = buffer<float>({1, 2, 3}, {-0.5f, 0.5f, 1.5f, 0.25f, 0.25f, 0.25f});
    ASSERT_TRUE(jitter_color(f, kNaturalOrder, 1.0, 1.0, 1.0, 0.0).ok());
    for (float x : elements<float>(f)) EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << x;
}

TEST(ApplyColorJitter, Float32StepsAreTheFloatKernelsInOrder) {
    const ImageBuffer src = random_f32({3, 5, 3}, 8);
    ImageBuffer b = src.clone();
    // Order {3, 1, 0, 2} runs hue, contrast, brightness and saturation. The driver must match the
    // float kernels called by hand in that order, brightness narrowed to float.
    ASSERT_TRUE(jitter_color(b, {3, 1, 0, 2}, 1.1, 0.9, 1.3, -0.2).ok());
    ImageBuffer e = src.clone();
    shift_hue_f32(e, -0.2);
    adjust_contrast_f32(e, 0.9);
    adjust_brightness_f32(e, static_cast<float>(1.1));
    adjust_saturation_f32(e, 1.3);
    EXPECT_EQ(bytes_of(b), bytes_of(e));
}

TEST(ApplyColorJitter, OtherElementTypesFailUnchanged) {
    ImageBuffer b = buffer<uint16_t>({1, 1, 3}, {1, 2, 3});
    // named<ColorJitter> prefixes the transform name to the message. The failing call leaves the
    // uint16 data untouched.
    const Status s = named<ColorJitter>(jitter_color(b, kNaturalOrder, 2.0, 1.0, 1.0, 0.0));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(s.error().message, "ColorJitter: unsupported image dtype uint16");
    EXPECT_EQ(elements<uint16_t>(b), (std::vector<uint16_t>{1, 2, 3}));
}

// ---- RandomBrightnessContrast -------------------------------------------------------------

TEST(MeanPixelValue, AllElementsOfEveryChannel) {
    // The mean runs over every element of every channel: (1 + 2 + 3 + 4) / 4 = 2.5, (0.25 - 1) / 2
    // = -0.375, and an empty buffer gives 0.
    EXPECT_EQ(mean_pixel_value(buffer<uint8_t>({1, 2, 2}, u8({1, 2, 3, 4}))), 2.5);
    EXPECT_EQ(mean_pixel_value(buffer<float>({2, 1, 1}, {0.25f, -1.0f})), -0.375);
    EXPECT_EQ(mean_pixel_value(ImageBuffer::allocate(ImageDtype::Uint8, {0, 3, 3})), 0.0);
}

TEST(ApplyBrightnessContrast, ZeroDrawsKeepUint8AndClampFloat32) {
    const ImageBuffer src = random_u8({3, 7, 3}, 9);
    ImageBuffer b = src.clone();
    // With contrast 0 and brightness 0, uint8 bytes come back identical. Float32 is still clamped:
    // -0.5 and -inf go to 0, 1.5 to 1.
    ASSERT_TRUE(adjust_brightness_contrast(b, 0.0, true, 0.0, false).ok());
    EXPECT_EQ(bytes_of(b), bytes_of(src));
    ImageBuffer f = buffer<float>({1, 4, 1}, {-0.5f, 0.3f, 1.5f, -kInff});
    ASSERT_TRUE(adjust_brightness_contrast(f, 0.0, true, 0.0, false).ok());
    EXPECT_EQ(elements<float>(f), (std::vector<float>{0.0f, 0.3f, 1.0f, 0.0f}));
}

TEST(ApplyBrightnessContrast, Float32NaNElementStaysNaN) {
    ImageBuffer f = buffer<float>({1, 2, 1}, {kNaNf, 0.5f});
    // Alpha is 1 + 0.5 and beta 0.1 with a maximum of 1 for float, so 0.5 maps to 0.85 while NaN
    // stays NaN.
    ASSERT_TRUE(adjust_brightness_contrast(f, 0.5, true, 0.1, false).ok());
    const auto v = elements<float>(f);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_EQ(v[1], static_cast<float>(0.5 * 1.5 + 0.1));
}

TEST(ApplyBrightnessContrast, SafeRangeWithPositiveAlphaLimitsAlpha) {
    // alpha 1.2, beta 25.5: beta stays, alpha = min(1.2, 229.5 / 255) = 0.9;
    // then i * 0.9f + 25.5f truncated.
    ImageBuffer b = buffer<uint8_t>({1, 4, 1}, u8({0, 1, 100, 255}));
    ASSERT_TRUE(adjust_brightness_contrast(b, 0.2, true, 0.1, true).ok());
    const float a = static_cast<float>(0.9);
    const auto t = [&](int i) { return static_cast<uint8_t>(static_cast<float>(i) * a + 25.5f); };
    // 0 -> 25.5 -> 25, 1 -> 26.4 -> 26, 100 -> 115.5 -> 115. The 255 entry is computed in float
    // the same way, since 255 * 0.9f + 25.5f may not land exactly on 255.
    EXPECT_EQ(elements<uint8_t>(b), (std::vector<uint8_t>{25, 26, 115, t(255)}));
}

TEST(ApplyBrightnessContrast, SafeRangeWithNegativeAlphaLimitsBeta) {
    // alpha -0.5, beta 300 -> 255; alpha stays since -0.5 > -1: 255 - i / 2 truncated.
    ImageBuffer b = buffer<uint8_t>({1, 4, 1}, u8({0, 1, 100, 255}));
    ASSERT_TRUE(adjust_brightness_contrast(b, -1.5, true, 300.0 / 255.0, true).ok());
    // With alpha -0.5 and beta 255: 0 -> 255, 1 -> 254.5 -> 254, 100 -> 205, 255 -> 127.5 -> 127.
    EXPECT_EQ(elements<uint8_t>(b), u8({255, 254, 205, 127}));
}

TEST(ApplyBrightnessContrast, BrightnessByMeanUsesEveryChannel) {
    ImageBuffer b = buffer<uint8_t>({1, 1, 3}, u8({30, 60, 90}));  // mean 60: beta 30
    // When by_max is false, beta is brightness times the mean of all elements: 0.5 * 60 = 30. Each
    // channel rises by 30.
    ASSERT_TRUE(adjust_brightness_contrast(b, 0.0, false, 0.5, false).ok());
    EXPECT_EQ(elements<uint8_t>(b), u8({60, 90, 120}));
    ImageBuffer black = buffer<uint8_t>({2, 2, 3}, std::vector<uint8_t>(12, 0));
    // An all-black image has mean 0, so beta is 0 and the bytes stay 0 whatever the brightness
    // factor.
    ASSERT_TRUE(adjust_brightness_contrast(black, 0.0, false, 0.9, false).ok());
    EXPECT_EQ(elements<uint8_t>(black), std::vector<uint8_t>(12, 0));
}

TEST(ApplyBrightnessContrast, OtherElementTypesFail) {
    ImageBuffer b = buffer<int32_t>({1, 1, 1}, {5});
    const Status s = named<RandomBrightnessContrast>(adjust_brightness_contrast(b, 0.1, true, 0.1, false));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "RandomBrightnessContrast: unsupported image dtype int32");
}

// The explicit kernels against the portable pass on random images of every
// width from 1 to 67 and 1 to 4 channels, so that both the 32-byte steps and
// the bytes left for the portable code are seen. Draws include a NaN table
// (infinite alpha, 0 * inf) and alphas that overflow.
TEST(ApplyBrightnessContrast, EveryPathGivesTheSameBytes) {
    // One random draw as the transform passes it: contrast and brightness factors, whether
    // brightness scales by the maximum or the mean, and whether the safe range applies.
    struct Draw {
        double contrast, brightness;
        bool by_max, safe;
    };
    const Draw draws[] = {{-0.04, 0.04, true, true},  {0.3, -0.2, false, false}, {-1.7, 0.5, true, false},
                          {0.2, 0.1, false, true},    {-1.5, 1.2, true, true},   {1e300, 0.0, true, false},
                          {1e38, -0.5, true, false},  {-1e40, 0.3, false, false}};
    uint64_t seed = 900;
    for (uint64_t c : {1u, 2u, 3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w)
            for (const Draw& d : draws) {
                const ImageBuffer src = random_u8({3, w, c}, ++seed);
                ImageBuffer ref = src.clone();
                // The reference uses the portable pass. The second call, on whatever path the
                // machine takes, must give identical bytes for every draw, width and channel
                // count.
                run_with(Paths::Portable, [&] {
                    ASSERT_TRUE(adjust_brightness_contrast(ref, d.contrast, d.by_max, d.brightness, d.safe).ok());
                });
                ImageBuffer b = src.clone();
                ASSERT_TRUE(adjust_brightness_contrast(b, d.contrast, d.by_max, d.brightness, d.safe).ok());
                ASSERT_EQ(bytes_of(b), bytes_of(ref)) << w << " " << c << " " << d.contrast << " " << d.brightness;
            }
}

// The float32 map on every path against the portable one, bit for bit, on
// random values mixed with NaNs (with payloads and signs), infinities, -0.0,
// denormals and values far outside [0, 1], for widths 1 to 67 so that both the
// 8-value steps and the values left for the portable code are seen. Factors
// include infinities, zeros of both signs, denormals and NaN.
TEST(ApplyBrightnessContrast, Float32EveryPathGivesTheSameBits) {
    // Reinterprets a 32-bit pattern as a float, so NaN payloads, signs and denormals can be listed
    // exactly.
    const auto bits = [](uint32_t u) { return std::bit_cast<float>(u); };
    const float specials[] = {kNaNf,          -kNaNf,           bits(0x7fc12345u), bits(0xffa00001u),
                              bits(0x7f800001u), kInff,          -kInff,            -0.0f,
                              0.0f,           bits(0x00000001u), bits(0x807fffffu), bits(0x00400000u),
                              1.0f,           -1.0f,            3e38f,             -7.5f};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> factors[] = {
        {1.0, 0.0},    {0.9, 0.05},   {-0.5, 1.0},  {1.3, -0.2}, {0.0, 0.0},   {-0.0, -0.0}, {inf, 0.0},
        {-inf, 0.5},   {2.0, inf},    {0.5, -inf},  {1e300, 1e300}, {4.9e-324, -4.9e-324}, {1e-310, 0.3},
        {-1e40, 0.25}, {nan, 0.1},    {1.1, nan}};
    uint64_t seed = 2100;
    for (uint64_t c : {1u, 3u})
        for (uint64_t w = 1; w <= 67; ++w) {
            TestRng rng{++seed};
            std::vector<float> v(2 * w * c);
            for (float& x : v) {
                const uint64_t r = rng.next();
                // One value in four comes from the specials table, picked by higher bits of the
                // same draw. The rest come from rng.unit() scaled by 1.6 and moved down by 0.3.
                x = (r & 3) == 0 ? specials[(r >> 8) % std::size(specials)]
                                 : static_cast<float>(rng.unit() * 1.6 - 0.3);
            }
            const ImageBuffer src = buffer<float>({2, w, c}, v);
            for (const auto& [alpha, beta] : factors) {
                ImageBuffer ref = src.clone();
                // The portable result is the reference for every factor pair. Each path in
                // kAllPaths must reproduce its bits, NaN payloads included.
                run_with(Paths::Portable, [&] { adjust_brightness_contrast_f32(ref, alpha, beta); });
                for (Paths p : kAllPaths) {
                    ImageBuffer b = src.clone();
                    run_with(p, [&] { adjust_brightness_contrast_f32(b, alpha, beta); });
                    ASSERT_EQ(bytes_of(b), bytes_of(ref))
                        << w << " " << c << " " << alpha << " " << beta << " " << paths_name(p);
                }
            }
        }
}

TEST(MeanPixelValue, EveryPathGivesTheExactSum) {
    uint64_t seed = 1300;
    for (uint64_t c : {1u, 2u, 3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w) {
            // The expected mean is the exact integer sum divided by the element count. Every path
            // must give that double exactly, not merely close to it.
            const ImageBuffer src = random_u8({3, w, c}, ++seed);
            uint64_t sum = 0;
            for (uint8_t x : elements<uint8_t>(src)) sum += x;
            const double expected = static_cast<double>(sum) / static_cast<double>(3 * w * c);
            for (Paths p : kAllPaths) {
                double m = 0;
                run_with(p, [&] { m = mean_pixel_value(src); });
                ASSERT_EQ(m, expected) << w << " " << c << " " << paths_name(p);
            }
        }
    // More than 2^20 bytes of 255: the portable sum's partial sums start over
    // in blocks and must not wrap.
    const size_t n = (size_t{1} << 20) + 77;
    // At 255 per byte the total is about 2.7e8, so a narrow partial sum left to run over the whole
    // buffer would wrap. The mean must still come out as exactly 255.
    const ImageBuffer white = buffer<uint8_t>({1, n, 1}, std::vector<uint8_t>(n, 255));
    for (Paths p : kAllPaths) {
        double m = 0;
        run_with(p, [&] { m = mean_pixel_value(white); });
        EXPECT_EQ(m, 255.0) << paths_name(p);
    }
}

// The two forms of every byte map: in place, and from one run into another.
// Only the whole steps are written; the rest of the destination keeps its
// filler.
template <class Kernel>
void map_both_ways(const std::vector<uint8_t>& src, Kernel kernel, const std::function<uint8_t(uint8_t)>& want,
                   const std::string& what) {
    // Bytes covered by whole 32-byte steps: for 1299 bytes that is 1280, and the kernel must
    // return the 19 it left.
    const size_t done = src.size() / 32 * 32;
    std::vector<uint8_t> in_place = src;
    EXPECT_EQ(kernel(in_place.data(), in_place.data(), in_place.size()), src.size() - done) << what;
    // The filler 0xA5 shows which output bytes the out-of-place form did not write.
    std::vector<uint8_t> apart(src.size(), 0xA5);
    EXPECT_EQ(kernel(src.data(), apart.data(), src.size()), src.size() - done) << what;
    for (size_t i = 0; i < src.size(); ++i) {
        // In place, the tail keeps the source bytes; apart, it keeps the filler. Only the first
        // done bytes may carry the mapped value.
        ASSERT_EQ(in_place[i], i < done ? want(src[i]) : src[i]) << what << " in place, byte " << i;
        ASSERT_EQ(apart[i], i < done ? want(src[i]) : 0xA5) << what << " apart, byte " << i;
    }
}

TEST(ExplicitKernels, LookupBytesIsTheTableForEveryByte) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    // Every byte value several times over, at every position of a step.
    std::vector<uint8_t> src(256 * 5 + 19);
    // Within each block of 256, i * 37 takes every residue once because 37 is odd, and i / 256 is
    // constant there. So each full block holds every byte value once, in a scrambled order.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + i / 256);
    // Random tables, and tables whose rows repeat or whose halves are
    // equal, where the differences between rows the kernel builds are zero.
    std::vector<std::array<uint8_t, 256>> tables;
    TestRng rng{41};
    for (int round = 0; round < 20; ++round) {
        std::array<uint8_t, 256> t;
        // The top byte of each draw fills one table entry.
        for (auto& v : t) v = static_cast<uint8_t>(rng.next() >> 56);
        tables.push_back(t);
    }
    std::array<uint8_t, 256> t;
    // Rows of 16 repeat every 16 entries, so the differences between rows are zero.
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 16 * 7);
    tables.push_back(t);
    // The upper half of this table equals the lower half.
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 128 + 3);
    tables.push_back(t);
    // A constant table makes every difference zero.
    t.fill(0xC3);
    tables.push_back(t);
    for (size_t k = 0; k < tables.size(); ++k) {
        const auto& table = tables[k];
        map_both_ways(
            src, [&](const uint8_t* in, uint8_t* out, size_t n) { return lookup_bytes_avx2(in, out, n, table); },
            [&](uint8_t x) { return table[x]; }, "table " + std::to_string(k));
    }
}

// Factors up to 2^20 in size leave the bound at 255 to the packs; larger ones
// (infinities and NaN among them) take it first: both sides of that line.
TEST(ExplicitKernels, ScaleShiftBytesIsTheBrightnessContrastTable) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    std::vector<uint8_t> ramp(256 + 32 + 5);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    const float inf = std::numeric_limits<float>::infinity();
    const float narrow = 1048576.0f;
    // wide is the next float above 2^20, the smallest factor on the far side of the line named
    // above.
    const float wide = std::nextafter(narrow, inf);
    const std::pair<float, float> ab[] = {
        {1.0f, 0.0f},     {0.9f, 25.5f},   {-0.5f, 255.0f},   {1.2f, -30.7f},   {3e38f, 3e38f},   {-3e38f, 1.0f},
        {inf, 0.0f},      {-inf, 0.0f},    {0.0f, kNaNf},     {kNaNf, 3.0f},    {1e-3f, -0.999f}, {2.0f, -1e10f},
        {0.5f, 1e10f},    {narrow, 0.0f},  {-narrow, narrow}, {narrow, -narrow}, {wide, 0.0f},     {0.5f, -wide},
        {-narrow, wide}, {0.0f, 255.5f}, {1.6e7f, 0.0f}, {0.0f, 3e9f}};
    for (const auto& [a, c] : ab) {
        const auto want = [a, c](uint8_t x) {
            float v = static_cast<float>(x) * a + c;
            // The comparison is false for NaN, so a NaN result becomes 0 before the upper clamp;
            // the order of the two clamps matters.
            v = v > 0.0f ? v : 0.0f;  // a NaN becomes 0
            v = v < 255.0f ? v : 255.0f;
            // After clamping, the float is truncated to a byte.
            return static_cast<uint8_t>(v);
        };
        map_both_ways(
            ramp, [&](const uint8_t* in, uint8_t* out, size_t n) { return scale_shift_bytes_avx2(in, out, n, a, c); },
            want, std::to_string(a) + " " + std::to_string(c));
    }
}

// Whether the 32-bit float map x * f + b gives the same table as the 64-bit
// one x * f + shift + 0.5 of the ColorJitter steps.
bool float_map_gives_the_table(double f, double shift) {
    for (int i = 0; i < 256; ++i) {
        // The 64-bit map adds shift and 0.5 to i * f, as the ColorJitter table has it.
        const auto want = trunc_saturate<uint8_t>((static_cast<double>(i) * f + shift) + 0.5);
        // The 32-bit map narrows f and shift + 0.5 to float first. It matches only if all 256
        // entries agree after truncation and saturation.
        if (trunc_saturate<uint8_t>(static_cast<float>(i) * static_cast<float>(f) + static_cast<float>(shift + 0.5)) !=
            want)
            return false;
    }
    return true;
}

// The brightness and contrast steps on every path, on buffers of their own
// and on borrowed ones (read in place, written to new storage), for factors
// whose 32-bit float map gives the step's table (the map is computed) and
// factors whose map does not (the table is looked up). A borrowed source
// stays as it was.
TEST(ColorKernelsU8, BrightnessAndContrastEveryPathEveryKindOfBuffer) {
    // Some factors have a 32-bit map that gives the table and some do not. The asserts below fix
    // which side 1.37, 1.38 and 0.21 are on, so both the computed and the looked-up branch run.
    const double factors[] = {1.37, 0.5, 2.0, 1.38, 0.21, -0.7, 40.0};
    ASSERT_TRUE(float_map_gives_the_table(1.37, 0.0));
    ASSERT_FALSE(float_map_gives_the_table(1.38, 0.0));  // 75 * 1.38 + 0.5 is 104 in 64 bits, not in 32
    ASSERT_FALSE(float_map_gives_the_table(0.21, 0.0));
    uint64_t seed = 2100;
    for (uint64_t c : {1u, 3u, 4u})
        for (uint64_t w : {1u, 10u, 11u, 21u, 67u})
            for (double f : factors)
                for (bool contrast : {false, true}) {
                    const auto step = [&](ImageBuffer& b) {
                        if (contrast) adjust_contrast_u8(b, f);
                        else adjust_brightness_u8(b, f);
                    };
                    const ImageBuffer src = random_u8({3, w, c}, ++seed);
                    const std::vector<uint8_t> before = elements<uint8_t>(src);
                    ImageBuffer ref = src.clone();
                    run_with(Paths::Portable, [&] { step(ref); });
                    for (Paths p : kAllPaths)
                        for (bool borrowed : {false, true}) {
                            // A borrowed buffer shares src's storage. The step must write new
                            // storage, leave the result unborrowed and keep src's bytes, which the
                            // check after the loop confirms.
                            ImageBuffer b = borrowed ? ImageBuffer::borrow(src.dtype(), src.shape(), src.storage())
                                                     : src.clone();
                            run_with(p, [&] { step(b); });
                            EXPECT_FALSE(b.is_borrowed());
                            ASSERT_EQ(bytes_of(b), bytes_of(ref))
                                << (contrast ? "contrast " : "brightness ") << f << " " << w << "x" << c << " "
                                << paths_name(p) << (borrowed ? " borrowed" : "");
                        }
                    ASSERT_EQ(elements<uint8_t>(src), before);
                }
}

// ---- RandomGamma ----------------------------------------------------------------------------

TEST(ApplyGamma, Uint8GammaOneIsNotTheIdentity) {
    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    ImageBuffer b = buffer<uint8_t>({1, 256, 1}, ramp);
    ASSERT_TRUE(adjust_gamma(b, 1.0).ok());
    // With gamma 1 the table differs from the identity at exactly these 24 inputs, each one lower
    // by 1. Every other input maps to itself.
    const int lowered[] = {33, 37, 41, 45, 49, 53, 57, 61, 66, 74, 82, 90,
                           98, 106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
    std::vector<uint8_t> expected = ramp;
    for (int i : lowered) expected[i] = static_cast<uint8_t>(i - 1);
    EXPECT_EQ(elements<uint8_t>(b), expected);
}

TEST(ApplyGamma, Uint8GammaTwo) {
    ImageBuffer b = buffer<uint8_t>({1, 4, 1}, u8({0, 16, 128, 255}));
    ASSERT_TRUE(adjust_gamma(b, 2.0).ok());
    // The bytes agree with 255 * (x / 255)^2 taken to an integer: 16 gives about 1.004 and 128
    // about 64.25. 0 and 255 stay fixed.
    EXPECT_EQ(elements<uint8_t>(b), u8({0, 1, 64, 255}));
}

TEST(ApplyGamma, EveryPathGivesTheSameBytes) {
    uint64_t seed = 1700;
    for (uint64_t c : {1u, 2u, 3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w)
            for (double g : {0.8, 1.0, 1.37, 2.0}) {
                const ImageBuffer src = random_u8({3, w, c}, ++seed);
                ImageBuffer ref = src.clone();
                run_with(Paths::Portable, [&] { ASSERT_TRUE(adjust_gamma(ref, g).ok()); });
                ImageBuffer b = src.clone();
                ASSERT_TRUE(adjust_gamma(b, g).ok());
                ASSERT_EQ(bytes_of(b), bytes_of(ref)) << w << " " << c << " " << g;
            }
}

TEST(ApplyGamma, Float32NonPositiveValuesGiveZero) {
    ImageBuffer b = buffer<float>({1, 5, 1}, {-0.5f, -0.0f, kNaNf, 0.25f, 4.0f});
    ASSERT_TRUE(adjust_gamma(b, 0.5).ok());
    // Negative values, -0.0 and NaN all give 0. Positive values are raised to the power with no
    // upper clamp: 0.25 -> 0.5, 4.0 -> 2.0.
    EXPECT_EQ(elements<float>(b), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f, 2.0f}));
}

TEST(ApplyGamma, OtherElementTypesFail) {
    ImageBuffer b = buffer<uint16_t>({1, 1, 1}, {5});
    // The failing call names RandomGamma in the message and leaves the uint16 element at 5.
    const Status s = named<RandomGamma>(adjust_gamma(b, 1.1));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "RandomGamma: unsupported image dtype uint16");
    EXPECT_EQ(elements<uint16_t>(b), (std::vector<uint16_t>{5}));
}

}  // namespace
