// Contrast-limited equalisation of planes, the lightness path of colour
// images, the float32 round trip and the CLAHE pass's checks.
#include "ops/color/clahe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "core/cpu.hpp"
#include "dispatch/photometric.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::elements;

using namespace kavro;

namespace {

// ---- one plane -------------------------------------------------------------

struct PlaneCase {
    const char* what;
    uint64_t H, W;
    std::vector<uint8_t> plane;
    double clip;
    uint64_t tx, ty;
    std::vector<uint8_t> want;
};

class ClahePlane : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(ClahePlane, HandComputed) {
    const PlaneCase& c = GetParam();
    EXPECT_EQ(clahe_plane(c.plane, c.H, c.W, c.clip, c.tx, c.ty), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClahePlane,
    ::testing::Values(
        // One pixel, one tile: an all-or-nothing table.
        PlaneCase{"single pixel", 1, 1, {0}, 4.0, 1, 1, {255}},
        PlaneCase{"single pixel, no clip", 1, 1, {77}, 0.0, 1, 1, {255}},
        // A constant plane without clipping tops out.
        PlaneCase{"constant", 2, 3, {9, 9, 9, 9, 9, 9}, 0.0, 1, 1, {255, 255, 255, 255, 255, 255}},
        // Area 4, scale 63.75: sums 1, 2, 3, 4 give 63.75 -> 64, 127.5 -> 128
        // (half to even), 191.25 -> 191, 255.
        PlaneCase{"equalise", 2, 2, {0, 64, 128, 255}, 0.0, 1, 1, {64, 128, 191, 255}},
        // Area 16, clip 32: limit 2. Bins 0 (10) and 200 (6) give an excess
        // of 12: no equal share, one more to bins 0, 21, .., 231. Sums 3 at
        // 0 and 14 at 200: 47.8125 -> 48 and 223.125 -> 223.
        PlaneCase{"clip and redistribute",
                  4,
                  4,
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200},
                  32.0,
                  1,
                  1,
                  {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 223, 223, 223, 223, 223, 223}},
        // 0.5 * 4 / 256 is below 1, yet the limit is 1: bin 7 keeps 1 and
        // bins 0, 85, 170 get the excess; the sum at 7 is 2: 127.5 -> 128.
        PlaneCase{"limit at least one", 2, 2, {7, 7, 7, 7}, 0.5, 1, 1, {128, 128, 128, 128}},
        // 1 x 3 on 2 x 1 tiles: padded to 4 wide and, though 1 is a multiple
        // of 1, 2 high. Tile 0 reads columns 0, 1 twice ({0, 0, 100, 100}),
        // tile 1 columns 2, 1 ({100, 100, 200, 200}). Column 0 and 1 take
        // tile 0 alone, column 2 half of each: 128, 255 and 255.
        PlaneCase{"padding", 1, 3, {0, 100, 200}, 0.0, 2, 1, {128, 255, 255}},
        // 256 tiles across a 3-wide plane: one-pixel tiles reading columns
        // 0, 1, 2, 1, 0, ...; each table is 0 below its value and 255 from it.
        PlaneCase{"grid wider than the plane", 1, 3, {0, 100, 200}, 0.0, 256, 1, {255, 255, 255}},
        PlaneCase{"grid wider than the plane, falling", 1, 3, {200, 100, 0}, 0.0, 256, 1, {255, 128, 128}},
        // Width 1 on 4 tiles across: padded to 4 x 4, every padded column is
        // column 0 and the rows read 0, 1, 2, 1, so every tile counts
        // {10, 20, 20, 30}: 63.75 -> 64, 191.25 -> 191, 255.
        PlaneCase{"width one", 3, 1, {10, 20, 30}, 0.0, 4, 1, {64, 191, 255}}));

TEST(ClahePlane, ZeroTilesCountAsOne) {
    const std::vector<uint8_t> p = {0, 64, 128, 255};
    EXPECT_EQ(clahe_plane(p, 2, 2, 0.0, 0, 0), clahe_plane(p, 2, 2, 0.0, 1, 1));
}

TEST(ClahePlane, TilesBlendBetweenTheirCentres) {
    // A 4 x 8 plane on 2 x 1 tiles, left half 0 and right half 255: the left
    // table maps everything to 255, the right one 0 to 0 and 255 to 255.
    // Column x sits at x / 4 - 0.5 tiles: up to x = 2 the left table alone
    // counts, x = 3 takes 3/4 of it for its 0s (191.25 -> 191), and the 255s
    // are 255 in both tables.
    std::vector<uint8_t> p(32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) p[y * 8 + x] = x < 4 ? 0 : 255;
    const std::vector<uint8_t> out = clahe_plane(p, 4, 8, 0.0, 2, 1);
    const std::vector<uint8_t> row = {255, 255, 255, 191, 255, 255, 255, 255};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::vector<uint8_t>(out.begin() + y * 8, out.begin() + y * 8 + 8), row);
}

TEST(ClahePlane, VectorBlendEqualsPortable) {
    // Widths around the eight-pixel step, grids with and without padding.
    uint64_t state = 0x1234567;
    for (auto [H, W, tx, ty, clip] : {std::tuple{9ull, 7ull, 2ull, 3ull, 2.0}, {16ull, 16ull, 8ull, 8ull, 0.0},
                                      {31ull, 45ull, 4ull, 3ull, 3.5}, {64ull, 67ull, 8ull, 8ull, 1.0},
                                      {5ull, 130ull, 256ull, 1ull, 40.0}}) {
        std::vector<uint8_t> p(H * W);
        for (auto& b : p) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>((state >> 56) & (state >> 40));  // skewed towards dark values
        }
        const std::vector<uint8_t> fast = clahe_plane(p, H, W, clip, tx, ty);
        ForcePortablePathsForTesting force;
        EXPECT_EQ(clahe_plane(p, H, W, clip, tx, ty), fast) << H << "x" << W;
    }
}

// ---- colour ------------------------------------------------------------------

TEST(ClaheColorLuts, TableEnds) {
    const ClaheColorLuts& l = clahe_color_luts();
    EXPECT_EQ(l.lab_f[0], static_cast<float>(16.0 / 116.0));
    EXPECT_EQ(l.linear_to_srgb[4096], 255.0f);
    EXPECT_EQ(l.linear_to_srgb[4097], 255.0f);
    EXPECT_EQ(l.srgb_to_linear[0], 0.0f);
    EXPECT_EQ(l.srgb_to_linear[255], 1.0f);
    EXPECT_EQ(l.lab_f[4096], 1.0f);
}

TEST(ClaheColorLuts, BuiltOnceForAllThreads) {
    std::vector<const ClaheColorLuts*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &clahe_color_luts(); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::set<const ClaheColorLuts*>(seen.begin(), seen.end()).size(), 1u);
}

ImageBuffer uniform_rgb(uint64_t H, uint64_t W, std::vector<uint8_t> px) {
    std::vector<uint8_t> v;
    for (uint64_t i = 0; i < H * W; ++i) v.insert(v.end(), px.begin(), px.end());
    return ImageBuffer::from_elements<uint8_t>({H, W, px.size()}, v);
}

// Every one of the 2^24 colours, through both halves of the lightness path
// with the vector kernels and without: the same lightness, a' and b' bit for
// bit, and the same bytes back from a lightness moved by 1 to 255 levels (or
// left as it was, for every 64th pixel).
TEST(ClaheLab, EveryColourConvertsAsWithoutVectorKernels) {
    if (!simd_kernels_allowed()) GTEST_SKIP() << "explicit kernels are off";
    constexpr uint64_t kChunk = 1 << 16;  // all greens and blues of one red
    std::vector<uint8_t> rgb(3 * kChunk);
    auto bits = [](const std::vector<float>& v) {
        std::vector<uint32_t> out(v.size());
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
        return out;
    };
    for (uint64_t red = 0; red < 256; ++red) {
        for (uint64_t k = 0; k < kChunk; ++k) {
            rgb[3 * k] = static_cast<uint8_t>(red);
            rgb[3 * k + 1] = static_cast<uint8_t>(k >> 8);
            rgb[3 * k + 2] = static_cast<uint8_t>(k);
        }
        LabPlanes fast = lab_planes(rgb, 3), slow;
        test_support::run_with(test_support::Paths::TwinsOnly, [&] { slow = lab_planes(rgb, 3); });
        ASSERT_EQ(fast.lightness, slow.lightness) << "red " << red;
        ASSERT_EQ(bits(fast.a), bits(slow.a)) << "red " << red;
        ASSERT_EQ(bits(fast.b), bits(slow.b)) << "red " << red;

        std::vector<uint8_t> equalised(kChunk);
        for (uint64_t k = 0; k < kChunk; ++k)
            equalised[k] = static_cast<uint8_t>(fast.lightness[k] + (k % 64 == 0 ? 0 : 1 + (k * 37 + red) % 255));
        std::vector<uint8_t> back_fast = rgb, back_slow = rgb;
        restore_from_lab(fast, equalised, 3, back_fast);
        test_support::run_with(test_support::Paths::TwinsOnly,
                               [&] { restore_from_lab(fast, equalised, 3, back_slow); });
        ASSERT_EQ(back_fast, back_slow) << "red " << red;
    }
}

TEST(ClaheLab, UnchangedLightnessKeepsExactBytes) {
    // Pure white and (255, 255, 254) both have lightness byte 255, which a
    // constant plane keeps: the bytes stay as they were.
    for (std::vector<uint8_t> px : {std::vector<uint8_t>{255, 255, 255}, std::vector<uint8_t>{255, 255, 254}}) {
        ImageBuffer img = uniform_rgb(4, 4, px);
        const std::vector<uint8_t> before = elements<uint8_t>(img);
        ASSERT_TRUE(clahe_image(img, 2.0, 2, 2).ok());
        EXPECT_EQ(elements<uint8_t>(img), before);
    }
}

TEST(ClaheLab, BlackIsLiftedToWhite) {
    // Black has lightness 0; a constant plane equalises to 255, and with
    // a' = b' = 0 the way back gives the white point in every channel.
    ImageBuffer img = uniform_rgb(3, 3, {0, 0, 0});
    ASSERT_TRUE(clahe_image(img, 0.0, 1, 1).ok());
    EXPECT_EQ(elements<uint8_t>(img), std::vector<uint8_t>(27, 255));
}

TEST(ClaheLab, ChannelsAfterTheThirdAreCopied) {
    ImageBuffer img = uniform_rgb(2, 3, {0, 0, 0, 42});
    const ImageBuffer out = clahe_u8(img, 0.0, 1, 1);
    const std::vector<uint8_t> v = elements<uint8_t>(out);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(v[4 * k + 3], 42);
        EXPECT_EQ(v[4 * k], 255);
    }
}

TEST(ClaheU8, TwoChannelsEqualiseIndependently) {
    const std::vector<uint8_t> a = {0, 64, 128, 255}, b = {7, 7, 7, 7};
    std::vector<uint8_t> inter;
    for (int i = 0; i < 4; ++i) {
        inter.push_back(a[i]);
        inter.push_back(b[i]);
    }
    EXPECT_EQ(extract_channel_plane(inter, 1, 2), b);
    const ImageBuffer out = clahe_u8(ImageBuffer::from_elements<uint8_t>({2, 2, 2}, inter), 0.5, 1, 1);
    const std::vector<uint8_t> v = elements<uint8_t>(out);
    EXPECT_EQ(extract_channel_plane(v, 0, 2), clahe_plane(a, 2, 2, 0.5, 1, 1));
    EXPECT_EQ(extract_channel_plane(v, 1, 2), clahe_plane(b, 2, 2, 0.5, 1, 1));
}

TEST(ClaheImage, Float32GoesThroughBytes) {
    // 0.5 -> 128 (127.5 away from zero), -3 -> 0, 7 -> 255, NaN -> 0; then
    // equalised as the bytes {128, 0, 255, 0} are, and back as k / 255.
    ImageBuffer f = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{0.5f, -3.0f, 7.0f, std::nanf("")});
    ASSERT_TRUE(clahe_image(f, 0.0, 1, 1).ok());
    EXPECT_EQ(f.dtype(), ImageDtype::Float32);
    EXPECT_EQ(elements<float>(f), (std::vector<float>{191.0f / 255.0f, 128.0f / 255.0f, 1.0f, 128.0f / 255.0f}));
}

TEST(ClaheImage, OtherElementTypesFail) {
    ImageBuffer u16 = ImageBuffer::from_elements<uint16_t>({1, 1, 1}, std::vector<uint16_t>{5});
    const Status st = clahe_image(u16, 1.0, 8, 8);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message, "unsupported image dtype uint16");
    EXPECT_EQ(u16.at<uint16_t>(0, 0, 0), 5);
    ImageBuffer i32 = ImageBuffer::from_elements<int32_t>({1, 1, 1}, std::vector<int32_t>{5});
    EXPECT_EQ(clahe_image(i32, 1.0, 8, 8).error().message, "unsupported image dtype int32");
}

// ---- the CLAHE pass -------------------------------------------------------------

// The kernel run over a sample as the transform runs it: the image, then each
// additional image.
Status clahe_pass(Sample& sample, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    return apply_photometric<CLAHE>(
        sample, [&](ImageBuffer& b) { return equalize_clahe(b, clip_limit, tiles_x, tiles_y); });
}

TEST(ApplyClahe, ChannelCountIsCheckedPerBufferInOrder) {
    Sample four;
    four.image = uniform_rgb(2, 2, {0, 0, 0, 0});
    const Status st = clahe_pass(four, 2.0, 8, 8);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message, "CLAHE expects 1- or 3-channel images, got 4 channels");
    EXPECT_EQ(elements<uint8_t>(four.image), std::vector<uint8_t>(16, 0));

    // The image is equalised before a 2-channel additional image fails.
    Sample s;
    s.image = uniform_rgb(2, 2, {0, 0, 0});
    s.extra_images.push_back(ImageBuffer::from_elements<uint8_t>({2, 2, 2}, std::vector<uint8_t>(8, 3)));
    const Status st2 = clahe_pass(s, 0.0, 1, 1);
    ASSERT_FALSE(st2.ok());
    EXPECT_EQ(st2.error().message, "CLAHE expects 1- or 3-channel images, got 2 channels");
    EXPECT_EQ(elements<uint8_t>(s.image), std::vector<uint8_t>(12, 255));
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), std::vector<uint8_t>(8, 3));
}

TEST(ApplyClahe, ImageAndEveryExtraImage) {
    const std::vector<uint8_t> p = {0, 64, 128, 255};
    Sample s;
    s.image = ImageBuffer::from_elements<uint8_t>({2, 2, 1}, p);
    s.extra_images.push_back(ImageBuffer::from_elements<uint8_t>({2, 2, 1}, p));
    s.extra_images.push_back(
        ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{0, 64 / 255.0f, 128 / 255.0f, 1}));
    ASSERT_TRUE(clahe_pass(s, 0.0, 1, 1).ok());
    const std::vector<uint8_t> want = {64, 128, 191, 255};
    EXPECT_EQ(elements<uint8_t>(s.image), want);
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), want);
    const std::vector<float> f = elements<float>(s.extra_images[1]);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f[i], static_cast<float>(want[i]) / 255.0f);
}

}  // namespace
