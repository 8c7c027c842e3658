// The inverse-normal table, table-driven Gaussian noise, the noise field with
// its reduced grid, and the GaussNoise driver.
#include "ops/filter/noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "core/rng.hpp"
#include "dispatch/photometric.hpp"
#include "ops/resize/resize.hpp"
#include "support/buffers.hpp"

using test_support::elements;

using namespace kavro;

namespace {

// ---- inverse normal ------------------------------------------------------------

TEST(InverseNormalCdf, MatchesKnownQuantiles) {
    // Acklam's approximation is good to a relative 1.15e-9 without refinement.
    EXPECT_NEAR(inverse_normal_cdf(0.5), 0.0, 1e-15);
    EXPECT_NEAR(inverse_normal_cdf(0.025), -1.959963984540054, 1e-8);
    EXPECT_NEAR(inverse_normal_cdf(0.975), 1.959963984540054, 1e-8);
    EXPECT_NEAR(inverse_normal_cdf(0.001), -3.090232306167814, 1e-8);
    EXPECT_NEAR(inverse_normal_cdf(1e-6), -4.753424308822899, 1e-8);
    // Exact equality rather than a tolerance: the value at 0.999 must be bit-for-bit the negation
    // of the value at 1.0 - 0.999, with both inputs computed in double.
    EXPECT_EQ(inverse_normal_cdf(0.999), -inverse_normal_cdf(1.0 - 0.999));
}

// 0.02425 and 0.97575 are the probabilities where the tail formulas hand over to the central one.
TEST(InverseNormalCdf, SeamsMeetTheCentralFormula) {
    // Both seams belong to the central formula; the tails continue it closely.
    for (double seam : {0.02425, 0.97575}) {
        const double at = inverse_normal_cdf(seam);
        // The last double below the seam and the first above it must land within 1e-8 of the
        // seam's own value, so switching formulas leaves no visible jump.
        EXPECT_NEAR(inverse_normal_cdf(std::nextafter(seam, 0.0)), at, 1e-8);
        EXPECT_NEAR(inverse_normal_cdf(std::nextafter(seam, 1.0)), at, 1e-8);
    }
}

TEST(InverseNormalTable, FirstEntryMiddleAndSymmetry) {
    // The table has one float per 16-bit index, so any 16 random bits can select an entry
    // directly.
    const std::span<const float> t = inverse_normal_table();
    ASSERT_EQ(t.size(), 65536u);
    // The end entries are the quantiles of the outermost step centres, p = 0.5/65536 and
    // 65535.5/65536, which is why they stop near ±4.3249.
    EXPECT_NEAR(t[0], -4.324919f, 1e-6);
    EXPECT_NEAR(t[65535], 4.324919f, 1e-6);
    // The two middle entries sit at p = 32767.5/65536 and 32768.5/65536, just either side of 0.5,
    // so they are tiny values of opposite sign.
    EXPECT_NEAR(t[32767], -1.9124e-5f, 1e-9);
    EXPECT_NEAR(t[32768], 1.9124e-5f, 1e-9);
    for (size_t i = 0; i < t.size(); ++i) {
        // Entries i and 65535 - i come from probabilities that sum to 1, so they must be exact
        // negatives of each other.
        ASSERT_EQ(t[65535 - i], -t[i]) << i;
        if (i > 0) {
            // Entries must strictly increase; the binary_search in the fill test depends on this
            // ordering.
            ASSERT_LT(t[i - 1], t[i]) << i;
        }
        // No step centre equals 0.5, so no entry may be zero.
        ASSERT_TRUE(std::isfinite(t[i]) && t[i] != 0.0f) << i;
    }
    double sum = 0.0, sq = 0.0;
    for (float v : t) sum += v;
    for (float v : t) sq += double{v} * v;
    // Because the entries cancel in mirror pairs, the mean is zero up to the rounding of the
    // running sum.
    EXPECT_NEAR(sum / 65536, 0.0, 1e-12);
    // The RMS is just under 1 because the discrete steps cut off the tails beyond about ±4.32.
    EXPECT_NEAR(std::sqrt(sq / 65536), 0.99999, 2e-5);
}

TEST(InverseNormalTable, EntriesAtStepCentresWithEqualTails) {
    const std::span<const float> t = inverse_normal_table();
    size_t lower = 0, upper = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Step centre of entry i: i = 0 gives 0.5/65536, about 7.6e-6.
        const double p = (static_cast<double>(i) + 0.5) / 65536.0;
        // Each entry is the double quantile rounded once to float, so equality here is exact.
        ASSERT_EQ(t[i], static_cast<float>(inverse_normal_cdf(p))) << i;
        // p < 0.02425 means i + 0.5 < 0.02425 * 65536 = 1589.248, so i <= 1588, which gives 1589
        // entries; the upper end mirrors this.
        lower += p < 0.02425;
        upper += p > 0.97575;
    }
    // The entries of the lower and upper formulas: i <= 1588 at each end.
    EXPECT_EQ(lower, 1589u);
    EXPECT_EQ(upper, 1589u);
    // The lower seam falls strictly between entries 1588 and 1589.
    EXPECT_LT(t[1588], inverse_normal_cdf(0.02425));
    EXPECT_GT(t[1589], inverse_normal_cdf(0.02425));
}

TEST(InverseNormalTable, BuiltOnceForAllThreads) {
    std::vector<const float*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and every thread is joined before the slots are read.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = inverse_normal_table().data(); });
    for (auto& th : threads) th.join();
    // A single distinct data pointer means every thread received the same table.
    EXPECT_EQ(std::set<const float*>(seen.begin(), seen.end()).size(), 1u);
}

// ---- fill ------------------------------------------------------------------------

TEST(FillGaussianNoise, FourValuesPerDrawLeastSignificantFirst) {
    const std::span<const float> t = inverse_normal_table();
    RandomStream s = seed_random_stream(42);
    // The copy replays the stream by hand, so the expected indices can be rebuilt from the same
    // words.
    RandomStream replay = s;
    std::vector<float> out(5);
    fill_gaussian_noise(s, out, 0.25f, 2.0f);
    const uint64_t w0 = next_u64(replay), w1 = next_u64(replay);
    // Five values take ceil(5/4) = 2 draws; the unused upper 48 bits of the second word are
    // dropped.
    EXPECT_EQ(s, replay);  // two draws for five values
    // Each 64-bit word yields four 16-bit indices, taken from the lowest bits upward.
    const uint64_t idx[5] = {w0 & 0xFFFF, (w0 >> 16) & 0xFFFF, (w0 >> 32) & 0xFFFF, w0 >> 48, w1 & 0xFFFF};
    // Each value is table entry times std (2.0) plus mean (0.25), computed in float.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], t[idx[i]] * 2.0f + 0.25f) << i;
}

TEST(FillGaussianNoise, DrawCountsAndConcatenation) {
    RandomStream a = seed_random_stream(7), b = seed_random_stream(7);
    std::vector<float> none;
    fill_gaussian_noise(a, none, 0.0f, 1.0f);
    // An empty output consumes nothing from the stream.
    EXPECT_EQ(a, b);  // no values, no draw
    // 8 then 5 equals 13 in one go: 8 is a multiple of 4.
    std::vector<float> first(8), second(5), whole(13);
    // Eight values use exactly two whole words with nothing left over, so the next call continues
    // where one long call would.
    fill_gaussian_noise(a, first, 0.0f, 1.0f);
    fill_gaussian_noise(a, second, 0.0f, 1.0f);
    fill_gaussian_noise(b, whole, 0.0f, 1.0f);
    EXPECT_EQ(a, b);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole);
    // 6 then 2 is not 8 in one go: the second list starts with a fresh draw.
    RandomStream c = seed_random_stream(9), d = seed_random_stream(9);
    std::vector<float> six(6), two(2), eight(8);
    // Six values use two words and waste the last two indices of the second word; the following
    // call of two starts a third word.
    fill_gaussian_noise(c, six, 0.0f, 1.0f);
    fill_gaussian_noise(c, two, 0.0f, 1.0f);
    fill_gaussian_noise(d, eight, 0.0f, 1.0f);
    // c has taken three words and d only two, so the stream states differ.
    EXPECT_NE(c, d);
    // The first six values still agree, because both runs start from the same two words.
    EXPECT_EQ(std::vector<float>(eight.begin(), eight.begin() + 6), std::vector<float>(six.begin(), six.end()));
}

TEST(FillGaussianNoise, StandardValuesAreTableEntriesWithinBounds) {
    const std::span<const float> t = inverse_normal_table();
    RandomStream s = seed_random_stream(3);
    std::vector<float> out(1000);
    fill_gaussian_noise(s, out, 0.0f, 1.0f);
    // With mean 0 and std 1, every value must be an exact table entry.
    for (float v : out) EXPECT_TRUE(std::binary_search(t.begin(), t.end(), v));
    fill_gaussian_noise(s, out, 10.0f, 0.5f);
    // With std 0.5, no value can stray from the mean by more than half the largest table
    // magnitude, plus a little float slack.
    for (float v : out) EXPECT_LE(std::fabs(v - 10.0f), 4.3249f * 0.5f + 1e-5f);
}

// ---- resize of the reduced grid -----------------------------------------------

// The grid is spread by the float32 linear resize of images, taken over a
// plain list of values.
TEST(ResizeLinearF32, WorkedRowsAndSquares) {
    // Output centres map back to source x = (x' + 0.5) * 2/4 - 0.5, giving -0.25, 0.25, 0.75 and
    // 1.25. Clamped to [0, 1], these give 0, 63.75, 191.25 and 255.
    EXPECT_EQ(resize_linear_f32(std::vector<float>{0, 255}, {1, 2}, 1, {1, 4}),
              (std::vector<float>{0, 63.75f, 191.25f, 255}));
    // With a 2/3 scale, centres fall at -1/6, 0.5 and 7/6, clamped to 0, 0.5 and 1. The middle
    // value is (0 + 100 + 200 + 255) / 4 = 138.75.
    EXPECT_EQ(resize_linear_f32(std::vector<float>{0, 100, 200, 255}, {2, 2}, 1, {3, 3}),
              (std::vector<float>{0, 50, 100, 100, 138.75f, 177.5f, 200, 227.5f, 255}));
    // Own size: unchanged; 1 x 1: everywhere.
    const std::vector<float> g = {1.5f, -2, 3, 4.25f, 5, 6, 7, 8, 9, 10, 11, 12};
    // Here the grid is 2 x 3 pixels of two channels, so the 12 values are interleaved per pixel.
    EXPECT_EQ(resize_linear_f32(g, {2, 3}, 2, {2, 3}), g);
    // A single pixel spreads to every output pixel, each channel separately.
    EXPECT_EQ(resize_linear_f32(std::vector<float>{2, -1}, {1, 1}, 2, {2, 2}),
              (std::vector<float>{2, -1, 2, -1, 2, -1, 2, -1}));
    // Downscale 4 -> 2 blends indices 0,1 and 2,3 half and half.
    EXPECT_EQ(resize_linear_f32(std::vector<float>{0, 10, 20, 30}, {1, 4}, 1, {1, 2}), (std::vector<float>{5, 25}));
}

// ---- noise field ------------------------------------------------------------------

TEST(NoiseField, FullResolutionIsOneFill) {
    RandomStream a = seed_random_stream(11), b = seed_random_stream(11);
    // Arguments are stream, height, width, channels, mean, std and factor. A factor of 1.0 gives a
    // field that is just 3 * 5 * 2 = 30 values from one fill.
    const std::vector<float> field = make_noise_field(a, 3, 5, 2, 0.5f, 3.0f, 1.0);
    std::vector<float> want(30);
    fill_gaussian_noise(b, want, 0.5f, 3.0f);
    EXPECT_EQ(field, want);
    EXPECT_EQ(a, b);
}

TEST(NoiseField, ReducedGridIsDrawnThenResized) {
    // 5 x 7 at 0.5: a 2 x 3 grid (2.5 and 3.5 truncated).
    RandomStream a = seed_random_stream(12), b = seed_random_stream(12);
    // The field must be the 2 x 3 x 3 grid, 18 values or five words, resized linearly to 5 x 7.
    const std::vector<float> field = make_noise_field(a, 5, 7, 3, 0.0f, 1.0f, 0.5);
    std::vector<float> grid(2 * 3 * 3);
    fill_gaussian_noise(b, grid, 0.0f, 1.0f);
    // Only the grid's values are drawn, so the stream has moved exactly as far as the 18-value
    // fill.
    EXPECT_EQ(a, b);
    const ImageBuffer resized =
        resize_image(ImageBuffer::from_elements<float>({2, 3, 3}, grid), {0, 0, 3, 2}, {5, 7}, Interpolation::Linear);
    const std::span<const float> want = resized.span<float>();
    EXPECT_EQ(field, std::vector<float>(want.begin(), want.end()));
}

TEST(NoiseField, TinyFactorsAndNaNGiveOneValuePerChannel) {
    // Both 0.01 (50 * 0.01 truncates to 0) and NaN end up as a 1 x 1 grid: one value per channel,
    // replicated everywhere.
    for (double f : {0.01, std::nan("")}) {
        RandomStream a = seed_random_stream(13), b = seed_random_stream(13);
        const std::vector<float> field = make_noise_field(a, 50, 50, 2, 0.0f, 1.0f, f);
        std::vector<float> one(2);
        fill_gaussian_noise(b, one, 0.0f, 1.0f);
        ASSERT_EQ(field.size(), 5000u);
        // Elements are interleaved by channel, so element i carries channel i % 2's value.
        for (size_t i = 0; i < field.size(); ++i) ASSERT_EQ(field[i], one[i % 2]) << i;
    }
}

// ---- driver -----------------------------------------------------------------------

TEST(GaussNoiseDriver, ReplaysTheTableFromTheSeed) {
    const uint64_t seed = 0xDEADBEEF;
    // A 4 x 3 image with 3 channels holds 36 bytes; i * 7 wraps modulo 256.
    std::vector<uint8_t> src(4 * 3 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    ImageBuffer img = ImageBuffer::from_elements<uint8_t>({4, 3, 3}, src);
    RandomStream noise_stream = seed_random_stream(seed);
    // mean 0.1 and std 0.2 are given in units of the full range; per_channel is true and the
    // factor is 1.0.
    ASSERT_TRUE(add_gaussian_noise(img, noise_stream, true, 0.1, 0.2, 1.0).ok());
    RandomStream s = seed_random_stream(seed);
    const std::span<const float> t = inverse_normal_table();
    // For uint8 the parameters are scaled by 255 in double, then narrowed to float before use.
    const float std32 = static_cast<float>(255.0 * 0.2), mean32 = static_cast<float>(0.1 * 255.0);
    std::vector<uint8_t> want(src.size());
    uint64_t word = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        // The replay takes a fresh word every four elements and picks the 16-bit slice for
        // position i % 4, exactly as the fill does.
        if (i % 4 == 0) word = next_u64(s);
        const float n = t[(word >> (16 * (i % 4))) & 0xFFFF] * std32 + mean32;
        // Adding 0.5 and then clamping before the truncating cast rounds half up and saturates to
        // 0..255.
        const float v = (static_cast<float>(src[i]) + n) + 0.5f;
        want[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    EXPECT_EQ(elements<uint8_t>(img), want);
}

struct RoundCase {
    // The starting byte.
    uint8_t e;
    double mean;  // in units of the full range
    // The byte expected after noise with std 0.
    uint8_t want;
};

class GaussNoiseU8Rounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(GaussNoiseU8Rounding, HalfUpAndSaturating) {
    const RoundCase& c = GetParam();
    ImageBuffer img = ImageBuffer::from_elements<uint8_t>({1, 1, 1}, std::vector<uint8_t>{c.e});
    RandomStream noise_stream = seed_random_stream(1);
    ASSERT_TRUE(add_gaussian_noise(img, noise_stream, true, c.mean, 0.0, 1.0).ok());
    EXPECT_EQ(img.at<uint8_t>(0, 0, 0), c.want);
}

// The cases are: a half rounds up; a negative result saturates to 0; a full-range mean saturates
// to 255, and a negative one to 0.
INSTANTIATE_TEST_SUITE_P(Cases, GaussNoiseU8Rounding,
                         ::testing::Values(RoundCase{99, 0.5 / 255, 100}, RoundCase{0, -0.7 / 255, 0},
                                           RoundCase{254, 0.6 / 255, 255}, RoundCase{77, 0.0, 77},
                                           RoundCase{200, 1.0, 255}, RoundCase{10, -1.0, 0}));

TEST(GaussNoiseDriver, ZeroNoiseKeepsBytesButClampsFloats) {
    const std::vector<uint8_t> bytes = {0, 1, 128, 254, 255, 9};
    ImageBuffer u = ImageBuffer::from_elements<uint8_t>({1, 2, 3}, bytes);
    RandomStream noise_stream = seed_random_stream(5);
    // A byte e plus 0 plus 0.5 truncates back to e, so zero noise leaves uint8 untouched.
    ASSERT_TRUE(add_gaussian_noise(u, noise_stream, true, 0.0, 0.0, 1.0).ok());
    EXPECT_EQ(elements<uint8_t>(u), bytes);
    ImageBuffer f = ImageBuffer::from_elements<float>({1, 2, 3}, std::vector<float>{-0.5f, 0.25f, 1.5f, 1.0f, 0.0f,
                                                                                     std::nanf("")});
    noise_stream = seed_random_stream(5);
    // Float images are clamped to [0, 1]: -0.5 becomes 0 and 1.5 becomes 1, while NaN passes
    // through the clamp unchanged.
    ASSERT_TRUE(add_gaussian_noise(f, noise_stream, true, 0.0, 0.0, 1.0).ok());
    const std::vector<float> got = elements<float>(f);
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 5), (std::vector<float>{0.0f, 0.25f, 1.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(std::isnan(got[5]));
}

TEST(GaussNoiseDriver, PerChannelFalseMovesChannelsTogether) {
    // Gray pixels stay gray: one value per pixel for all three channels.
    std::vector<float> src(6 * 5 * 3);
    // Every pixel is gray, so any difference between its channels would show up.
    for (size_t k = 0; k < 30; ++k) src[3 * k] = src[3 * k + 1] = src[3 * k + 2] = 0.5f;
    ImageBuffer img = ImageBuffer::from_elements<float>({6, 5, 3}, src);
    RandomStream noise_stream = seed_random_stream(99);
    // per_channel false draws one noise value per pixel; a float image takes mean and std
    // unscaled.
    ASSERT_TRUE(add_gaussian_noise(img, noise_stream, false, 0.0, 0.1, 1.0).ok());
    // The values are those of a one-channel field drawn from the same seed.
    RandomStream s = seed_random_stream(99);
    // A one-channel field of 6 x 5 = 30 values from the same seed is the reference.
    const std::vector<float> field = make_noise_field(s, 6, 5, 1, 0.0f, 0.1f, 1.0);
    const std::vector<float> got = elements<float>(img);
    for (size_t k = 0; k < 30; ++k)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(got[3 * k + c], std::clamp(0.5f + field[k], 0.0f, 1.0f));
}

TEST(GaussNoiseDriver, SameSeedSamePatternAcrossBuffers) {
    // Same shape: same pattern. Another channel count with per_channel: the
    // pattern of its own field, laid over its own channels.
    ImageBuffer a = ImageBuffer::from_elements<float>({3, 4, 2}, std::vector<float>(24, 0.5f));
    ImageBuffer b = ImageBuffer::from_elements<float>({3, 4, 2}, std::vector<float>(24, 0.5f));
    ImageBuffer c = ImageBuffer::from_elements<float>({3, 4, 1}, std::vector<float>(12, 0.5f));
    for (ImageBuffer* x : {&a, &b, &c}) {
        // Each buffer gets a fresh stream from the same seed.
        RandomStream noise_stream = seed_random_stream(8);
        ASSERT_TRUE(add_gaussian_noise(*x, noise_stream, true, 0.0, 0.05, 1.0).ok());
    }
    // Identical shapes give identical noise.
    EXPECT_EQ(elements<float>(a), elements<float>(b));
    const std::vector<float> ca = elements<float>(a), cc = elements<float>(c);
    // c's field is 12 values and a's is 24 from the same draws, so a's first 12 elements equal all
    // of c, even though they fall on different pixels.
    EXPECT_EQ(std::vector<float>(ca.begin(), ca.begin() + 12), cc);
}

TEST(GaussNoiseDriver, OtherElementTypesFailUnchanged) {
    ImageBuffer u16 = ImageBuffer::from_elements<uint16_t>({1, 2, 1}, std::vector<uint16_t>{3, 4});
    RandomStream noise_stream = seed_random_stream(1);
    // named<GaussNoise> fills the message's subject with the transform name.
    const Status st = named<GaussNoise>(add_gaussian_noise(u16, noise_stream, true, 0.0, 0.5, 1.0));
    ASSERT_FALSE(st.ok());
    // The kind is InvalidInput, and the buffer is left unchanged.
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message, "GaussNoise: unsupported image dtype uint16");
    EXPECT_EQ(elements<uint16_t>(u16), (std::vector<uint16_t>{3, 4}));
    ImageBuffer i32 = ImageBuffer::from_elements<int32_t>({1, 1, 1}, std::vector<int32_t>{-5});
    noise_stream = seed_random_stream(1);
    // The kernel leaves the subject open for the transform's name.
    EXPECT_EQ(add_gaussian_noise(i32, noise_stream, false, 0.0, 0.5, 0.5).error().message,
              "{}: unsupported image dtype int32");
}

}  // namespace
