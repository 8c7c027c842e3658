// ToGray: the gray of each method on both element types, the pass-through,
// and the failures in their order.
#include "ops/color/gray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/photometric.hpp"
#include "ops/color/gray_avx2.hpp"
#include "support/paths.hpp"
#include "support/random_images.hpp"

namespace {

using namespace kavro;
using namespace test_support;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// The lowest finite float. The Max method is expected to return it when every channel is NaN.
constexpr float kLowest = -3.4028235e38f;

// A one-pixel uint8 case. The pixel's length is the input channel count, and the expected gray is
// repeated in every output channel.
struct GrayU8Case {
    const char* label;
    GrayMethod method;
    std::vector<uint8_t> pixel;
    uint8_t gray;
};

class GrayU8 : public testing::TestWithParam<GrayU8Case> {};

TEST_P(GrayU8, OnePixel) {
    const auto& k = GetParam();
    // Every case is checked with 1, 3 and 4 output channels, and all of them must hold the same
    // gray.
    for (uint64_t n : {1u, 3u, 4u}) {
        ImageBuffer b = buffer<uint8_t>({1, 1, k.pixel.size()}, k.pixel);
        // {1, 1} is the output height and width that the size limit is checked against.
        ASSERT_TRUE(convert_to_gray(b, n, k.method, {1, 1}).ok());
        EXPECT_EQ(b.shape(), (Shape3{1, 1, n}));
        EXPECT_EQ(elements<uint8_t>(b), std::vector<uint8_t>(n, k.gray));
    }
}

// Desaturation is (min + max) / 2 floored, so {10, 20, 31} gives 20 and {10, 20, 30, 250} gives
// 130. Average truncates, so 11 / 4 = 2.75 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrayU8,
    testing::Values(
        // (9798 * 255 + 16384) >> 15 = 76; the fourth channel takes no part.
        GrayU8Case{"weighted_red", GrayMethod::WeightedAverage, {255, 0, 0}, 76},
        GrayU8Case{"weighted_white", GrayMethod::WeightedAverage, {255, 255, 255}, 255},
        GrayU8Case{"weighted_ignores_fourth", GrayMethod::WeightedAverage, {0, 0, 0, 255}, 0},
        GrayU8Case{"weighted_one_channel", GrayMethod::WeightedAverage, {93}, 93},
        GrayU8Case{"desaturation_floors", GrayMethod::Desaturation, {10, 20, 31}, 20},
        GrayU8Case{"desaturation_two", GrayMethod::Desaturation, {10, 13}, 11},
        GrayU8Case{"desaturation_fourth_counts", GrayMethod::Desaturation, {10, 20, 30, 250}, 130},
        GrayU8Case{"average_truncates", GrayMethod::Average, {10, 11}, 10},
        GrayU8Case{"average_four", GrayMethod::Average, {1, 2, 3, 5}, 2},
        GrayU8Case{"max_fourth_counts", GrayMethod::Max, {3, 9, 4, 200}, 200}),
    [](const testing::TestParamInfo<GrayU8Case>& i) { return std::string(i.param.label); });

struct GrayF32Case {
    const char* label;
    GrayMethod method;
    std::vector<float> pixel;
    float gray;  // NaN: expect NaN
};

class GrayF32 : public testing::TestWithParam<GrayF32Case> {};

TEST_P(GrayF32, OnePixel) {
    const auto& k = GetParam();
    ImageBuffer b = buffer<float>({1, 1, k.pixel.size()}, k.pixel);
    // Every float case writes two output channels, and both must equal the expected gray.
    ASSERT_TRUE(convert_to_gray(b, 2, k.method, {1, 1}).ok());
    ASSERT_EQ(b.shape(), (Shape3{1, 1, 2}));
    for (float v : elements<float>(b)) {
        if (std::isnan(k.gray)) {
            EXPECT_TRUE(std::isnan(v));
        } else {
            EXPECT_EQ(v, k.gray);
        }
    }
}

// The weighted expectation repeats the float expression in the same order, because exact equality
// depends on the rounding. Desaturation caps 2 at 1 and skips NaN channels. With all channels NaN
// it gives 0, while average propagates NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrayF32,
    testing::Values(
        GrayF32Case{"weighted_not_clamped", GrayMethod::WeightedAverage, {2, 2, 2}, (0.299f * 2 + 0.587f * 2) + 0.114f * 2},
        GrayF32Case{"weighted_one_channel", GrayMethod::WeightedAverage, {-3}, -3},
        GrayF32Case{"weighted_nan", GrayMethod::WeightedAverage, {kNaNf, kNaNf, kNaNf}, kNaNf},
        GrayF32Case{"desaturation_clamps", GrayMethod::Desaturation, {2, 2, 2}, 1},
        GrayF32Case{"desaturation_mid", GrayMethod::Desaturation, {0.25f, 0.5f, 0.75f, 0.5f}, 0.5f},
        GrayF32Case{"desaturation_skips_nan", GrayMethod::Desaturation, {kNaNf, 0.25f, 0.75f}, 0.5f},
        GrayF32Case{"desaturation_all_nan", GrayMethod::Desaturation, {kNaNf, kNaNf, kNaNf}, 0},
        GrayF32Case{"average_not_clamped", GrayMethod::Average, {1, 2, 3, 6}, 3},
        GrayF32Case{"average_nan", GrayMethod::Average, {kNaNf, kNaNf, kNaNf}, kNaNf},
        GrayF32Case{"max_skips_nan", GrayMethod::Max, {0.5f, kNaNf, 7}, 7},
        GrayF32Case{"max_all_nan", GrayMethod::Max, {kNaNf, kNaNf, kNaNf}, kLowest}),
    [](const testing::TestParamInfo<GrayF32Case>& i) { return std::string(i.param.label); });

// The weighted gray of (2, 2, 2) differs from 2 only by rounding in the weight sum.
TEST(GrayF32Kernel, WeightedGrayOfTwoIsAboutTwo) {
    ImageBuffer b = buffer<float>({1, 1, 3}, {2, 2, 2});
    ASSERT_TRUE(convert_to_gray(b, 1, GrayMethod::WeightedAverage, {1, 1}).ok());
    EXPECT_NEAR(elements<float>(b)[0], 2.0f, 1e-6f);
}

// One channel to one returns before the size check: 5000000 x 5000000 is accepted and the storage
// pointer is unchanged.
TEST(ApplyToGray, OneChannelToOneIsUntouchedWithoutSizeCheck) {
    for (GrayMethod m : {GrayMethod::WeightedAverage, GrayMethod::Desaturation, GrayMethod::Average, GrayMethod::Max}) {
        ImageBuffer b = buffer<float>({1, 2, 1}, {1.5f, -2.0f});
        const void* before = b.storage();
        ASSERT_TRUE(convert_to_gray(b, 1, m, {5000000, 5000000}).ok());
        EXPECT_EQ(b.storage(), before);
        EXPECT_EQ(elements<float>(b), (std::vector<float>{1.5f, -2.0f}));
    }
}

TEST(ApplyToGray, OneChannelToThreeCopiesForEveryMethod) {
    for (GrayMethod m : {GrayMethod::WeightedAverage, GrayMethod::Desaturation, GrayMethod::Average, GrayMethod::Max}) {
        ImageBuffer u = buffer<uint8_t>({1, 2, 1}, {7, 200});
        ASSERT_TRUE(convert_to_gray(u, 3, m, {1, 2}).ok());
        EXPECT_EQ(elements<uint8_t>(u), (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));
        ImageBuffer f = buffer<float>({1, 2, 1}, {1.5f, 0.25f});
        ASSERT_TRUE(convert_to_gray(f, 3, m, {1, 2}).ok());
        const float first = m == GrayMethod::Desaturation ? 1.0f : 1.5f;
        EXPECT_EQ(elements<float>(f), (std::vector<float>{first, first, first, 0.25f, 0.25f, 0.25f}));
    }
}

// A failed conversion leaves the buffer as it was, still with 2 channels.
TEST(ApplyToGray, TwoChannelsWeightedFails) {
    ImageBuffer b = buffer<uint8_t>({1, 1, 2}, {1, 2});
    const Status s = named<ToGray>(convert_to_gray(b, 3, GrayMethod::WeightedAverage, {1, 1}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(s.error().message, "ToGray: weighted_average needs 3 channels, got 2");
    EXPECT_EQ(b.channels(), 2u);
}

// The limit is on the requested output, not the input. 1048577 is one over the side limit, 32768 *
// 32768 * 2 = 2^31 is one over the element limit, and 2^20 * 2^20 * 2^30 = 2^70 must be rejected
// rather than wrap.
TEST(ApplyToGray, OutputSizeLimit) {
    struct Case {
        uint64_t h, w, n;
        std::string dims;
    };
    const Case cases[] = {
        {1048577, 1, 3, "1048577x1x3"},
        {1, 1048577, 1, "1x1048577x1"},
        {65536, 65536, 1, "65536x65536x1"},     // 2^32 elements
        {32768, 32768, 2, "32768x32768x2"},     // exactly 2^31
        {1u << 20, 1u << 20, 1u << 30, "1048576x1048576x1073741824"},  // overflows 64 bits
    };
    for (const auto& k : cases) {
        ImageBuffer b = buffer<uint8_t>({1, 1, 3}, {1, 2, 3});
        const Status s = named<ToGray>(convert_to_gray(b, k.n, GrayMethod::Max, {k.h, k.w}));
        ASSERT_FALSE(s.ok()) << k.dims;
        EXPECT_EQ(s.error().message, "ToGray would be " + k.dims +
                                         ", over kavro' size limit (1048576 px per side, 2147483647 elements)");
        EXPECT_EQ(b.channels(), 3u);
    }
    ImageBuffer ok = buffer<uint8_t>({1, 1, 3}, {1, 2, 3});
    // 46340^2 = 2147395600 is just under 2147483647, so this output is accepted.
    EXPECT_TRUE(convert_to_gray(ok, 1, GrayMethod::Max, {46340, 46340}).ok());  // 2147395600 elements
}

TEST(ApplyToGray, OtherElementTypesFail) {
    ImageBuffer b = buffer<uint16_t>({1, 1, 3}, {1, 2, 3});
    const Status s = named<ToGray>(convert_to_gray(b, 3, GrayMethod::Max, {1, 1}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "ToGray: unsupported image dtype uint16");
}

// The explicit weighted-gray kernels (3 channels into 1 or 3) against the
// portable loop, on every width from 1 to 67, 1 to 4 channels and 1 to 4
// output channels. Float32 images carry NaN, infinities and negative zero.
TEST(ApplyToGray, EveryPathGivesTheSameBytes) {
    // 3e38 is near the float maximum, so weighted products and sums come close to overflow.
    const float specials[] = {kNaNf, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              -0.0f, 3e38f};
    uint64_t seed = 70;
    for (uint64_t c : {1u, 2u, 3u, 4u})
        for (uint64_t w = 1; w <= 67; ++w)
            for (uint64_t n : {1u, 2u, 3u, 4u}) {
                if (c == 2) continue;  // weighted_average fails on 2 channels
                // The uint8 and float images share a seed, which is incremented once per case.
                ImageBuffer images[2] = {random_u8({3, w, c}, ++seed), random_f32({3, w, c}, seed)};
                auto v = images[1].span<float>();
                // Specials are scattered from offset seed % 7 at stride 7 + seed % 5, so their
                // positions change from case to case.
                for (size_t i = seed % 7; i < v.size(); i += 7 + seed % 5) v[i] = specials[(i / 7) % 5];
                for (const ImageBuffer& src : images) {
                    const GrayMethod m = GrayMethod::WeightedAverage;
                    ImageBuffer ref = src.clone();
                    // The reference runs on the portable loop. The second conversion uses
                    // whichever kernel the CPU allows.
                    run_with(Paths::Portable, [&] { ASSERT_TRUE(convert_to_gray(ref, n, m, {3, w}).ok()); });
                    ImageBuffer b = src.clone();
                    ASSERT_TRUE(convert_to_gray(b, n, m, {3, w}).ok());
                    ASSERT_EQ(b.shape(), ref.shape());
                    // Comparing bytes makes NaN payloads and the sign of zero count, not just
                    // value equality.
                    ASSERT_EQ(bytes_of(b), bytes_of(ref))
                        << dtype_name(src.dtype()) << " w=" << w << " c=" << c << " n=" << n;
                }
            }
}

// Every triple of special values, two NaN payloads among them: a NaN gray is
// the NaN of blue's product, else green's, else red's, on every path and in
// every build.
TEST(ApplyToGray, Float32SpecialValuesGiveTheSameBytesOnEveryPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {kNaNf, -std::nanf("7"), inf, -inf, -0.0f, 0.5f};
    std::vector<float> v;
    // 6^3 = 216 triples, laid out as one row of 216 pixels.
    for (float r : values)
        for (float g : values)
            for (float b : values) v.insert(v.end(), {r, g, b});
    const ImageBuffer src = buffer<float>({1, v.size() / 3, 3}, v);
    for (uint64_t n : {1u, 3u}) {
        ImageBuffer ref = src.clone();
        run_with(Paths::Portable, [&] {
            ASSERT_TRUE(convert_to_gray(ref, n, GrayMethod::WeightedAverage, {1, v.size() / 3}).ok());
        });
        ImageBuffer b = src.clone();
        ASSERT_TRUE(convert_to_gray(b, n, GrayMethod::WeightedAverage, {1, v.size() / 3}).ok());
        EXPECT_EQ(bytes_of(b), bytes_of(ref)) << n;
    }
    // (NaN, -NaN(7), 0.5): green's NaN; (-NaN(7), 0.5, NaN): blue's;
    // (inf, -inf, 0.5): the default NaN of inf - inf.
    const auto bits = [](std::vector<float> pixel) {
        ImageBuffer b = buffer<float>({1, 1, 3}, pixel);
        EXPECT_TRUE(convert_to_gray(b, 1, GrayMethod::WeightedAverage, {1, 1}).ok());
        uint32_t u;
        std::memcpy(&u, b.storage(), 4);
        return u;
    };
    EXPECT_EQ(bits({kNaNf, -std::nanf("7"), 0.5f}), 0xFFC00007u);
    EXPECT_EQ(bits({-std::nanf("7"), 0.5f, kNaNf}), 0x7FC00000u);
    EXPECT_EQ(bits({inf, -inf, 0.5f}), 0xFFC00000u);
}

TEST(ExplicitKernels, WeightedGrayOfEveryStepAndNothingBeyond) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    // These sizes straddle the 16-pixel uint8 step and the 8-pixel float step, and include the
    // empty case.
    for (size_t pixels : {0u, 15u, 16u, 17u, 1000u}) {
        const auto u8 = elements<uint8_t>(random_u8({1, pixels, 3}, 900 + pixels));
        const auto f32 = elements<float>(random_f32({1, pixels, 3}, 900 + pixels));
        for (uint64_t n : {1u, 3u}) {
            // One extra element, with everything prefilled with 7, reveals any write past the
            // processed pixels.
            std::vector<uint8_t> out8(pixels * n + 1, 7);
            // The kernels return the pixels they left for a scalar tail: 1000 pixels leave 1000 %
            // 16 = 8 for uint8 and 0 for float.
            EXPECT_EQ(gray_rgb8_avx2(u8.data(), out8.data(), pixels, n), pixels % 16);
            std::vector<float> out32(pixels * n + 1, 7.0f);
            EXPECT_EQ(gray_rgb32f_avx2(f32.data(), out32.data(), pixels, n), pixels % 8);
            for (size_t i = 0; i < out8.size(); ++i) {
                const size_t p = i / n;
                // Only the first pixels / 16 * 16 pixels are written. For 17 pixels, pixel 16 and
                // the extra element both stay 7.
                const uint8_t want8 =
                    p < pixels / 16 * 16 ? static_cast<uint8_t>(gray8(u8[3 * p], u8[3 * p + 1], u8[3 * p + 2])) : 7;
                ASSERT_EQ(out8[i], want8) << pixels << " " << n << " " << i;
                const float want32 = p < pixels / 8 * 8 ? gray32(f32[3 * p], f32[3 * p + 1], f32[3 * p + 2]) : 7.0f;
                ASSERT_EQ(out32[i], want32) << pixels << " " << n << " " << i;
            }
        }
    }
}

TEST(ApplyToGray, EveryPixelOfALargerImage) {
    // A 3 x 11 image of 33 pixels goes to 2 output channels, and each pixel is checked against
    // gray8.
    const ImageBuffer src = random_u8({3, 11, 3}, 6);
    ImageBuffer b = src.clone();
    ASSERT_TRUE(convert_to_gray(b, 2, GrayMethod::WeightedAverage, {3, 11}).ok());
    const auto in = elements<uint8_t>(src), out = elements<uint8_t>(b);
    for (size_t p = 0; p < 33; ++p) {
        const uint8_t g = static_cast<uint8_t>(gray8(in[3 * p], in[3 * p + 1], in[3 * p + 2]));
        EXPECT_EQ(out[2 * p], g);
        EXPECT_EQ(out[2 * p + 1], g);
    }
}

}  // namespace
