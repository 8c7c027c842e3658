// The 8-bit HSV shift (against the formulas written out here), its explicit
// AVX2 kernel over every colour, the HueSaturationValue driver and the 8-bit
// round trip of float32 images.
#include "ops/color/hsv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "dispatch/photometric.hpp"
#include "ops/color/convert_u8.hpp"
#include "support/paths.hpp"
#include "support/random_images.hpp"

namespace {

using namespace kavro;
using namespace test_support;

std::vector<uint8_t> u8(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// ---- Reference: the kernel's formulas, one pixel at a time ----------------------------

// n / d rounded to the nearest integer, halves to even, in exact integers.
int64_t divide_rounded(int64_t n, int64_t d) {
    // Truncating division plus a correction from the remainder gives exact rounding with no
    // floating point. For example, 7/2 has q 3 and r 1, so 2r equals d and the odd q becomes 4.
    // For 5/2, q 2 is even and stays. Only positive divisors and non-negative numerators reach
    // this here.
    int64_t q = n / d;
    const int64_t r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
    return q;
}

// The two byte conversions the reference switches between: block-region pixels truncate toward
// zero, tail pixels round to nearest, and both clamp to [0, 255].
uint8_t truncated_byte(float x) { return static_cast<uint8_t>(std::clamp<float>(std::trunc(x), 0.0f, 255.0f)); }
uint8_t rounded_byte(float x) { return static_cast<uint8_t>(std::clamp<float>(std::nearbyint(x), 0.0f, 255.0f)); }

// Integer RGB to HSV with the same fixed-point divisors and 12-bit rounding as the kernel, then
// the shifts, then float HSV back to RGB. A one-channel pixel skips the colour part, so it keeps
// hue 0 and saturation 0 with value equal to its single channel.
std::array<uint8_t, 3> reference_pixel(int64_t r, int64_t g, int64_t b, bool colour, const HsvShift& sh,
                                       bool truncate) {
    int64_t h = 0, s = 0, v = r;
    if (colour) {
        v = std::max({r, g, b});
        const int64_t d = v - std::min({r, g, b});
        const int64_t hdiv = divide_rounded(122880, std::max<int64_t>(d, 1));
        const int64_t sdiv = divide_rounded(1044480, std::max<int64_t>(v, 1));
        // The channel holding the maximum selects the hue formula. Ties go to red first, then
        // green, matching the order of the comparisons.
        const int64_t n = v == r ? g - b : v == g ? b - r + 2 * d : r - g + 4 * d;
        if (d != 0) {
            h = (n * hdiv + 2048) >> 12;
            // Only the red-maximum case can make n negative, when blue exceeds green, so one wrap
            // by 180 brings h back into range.
            if (h < 0) h += 180;
        }
        s = v == 0 ? 0 : (d * sdiv + 2048) >> 12;
    }
    // The hue table is applied even when saturation is 0. A gray pixel's hue has no effect on its
    // output, because every sector then yields vf for each channel.
    if (sh.has_hue_lut) h = sh.hue_lut[h];
    // With keep_gray set, a pixel with saturation 0 stays gray whatever the saturation shift.
    // Shifts near the int32 limits are added in 64 bits, so they cannot overflow before the clamp.
    if (sh.sat_shift != 0 && !(sh.keep_gray && s == 0)) s = std::clamp<int64_t>(s + sh.sat_shift, 0, 255);
    if (sh.val_shift != 0) v = std::clamp<int64_t>(v + sh.val_shift, 0, 255);
    const float k = 1.0f / 255.0f;
    const float sf = static_cast<float>(s) * k;
    const float vf = static_cast<float>(v) * k;
    const float hf = static_cast<float>(h) * 0.033333335f;
    const float i = std::floor(hf);
    const float f = hf - i;
    const float p = (1.0f - sf) * vf;
    const float q = std::fma(-sf, f, 1.0f) * vf;
    const float t = std::fma(-sf, 1.0f - f, 1.0f) * vf;
    const float table[6][3] = {{vf, t, p}, {q, vf, p}, {p, vf, t}, {p, q, vf}, {t, p, vf}, {vf, p, q}};
    // A hue of 180 can come from the table (see the last entry of shift_table). It lands in sector
    // 6 and the modulo folds it back into sector 0.
    const int sector = static_cast<int>(i) % 6;
    std::array<uint8_t, 3> out;
    for (int c = 0; c < 3; ++c) {
        const float x = table[sector][c] * 255.0f;
        // On the rounded path, a gray pixel is written from vf directly rather than from the
        // sector table, so all three channels get the same byte.
        out[c] = truncate ? truncated_byte(x) : s == 0 ? rounded_byte(vf * 255.0f) : rounded_byte(x);
    }
    return out;
}

// Applies reference_pixel to every pixel of a uint8 image. Pixels whose column is below the
// largest multiple of 32 not above the width take the truncating path, and the rest round. For
// example, at width 40, columns 0 to 31 truncate and 32 to 39 round.
std::vector<uint8_t> reference_image(const ImageBuffer& src, const HsvShift& sh) {
    std::vector<uint8_t> out = elements<uint8_t>(src);
    const auto [h, w, c] = src.shape();
    const uint64_t block = w / 32 * 32;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = &out[(y * w + x) * c];
            // For four channels the fourth byte is never written. For two channels the pixel is
            // treated as gray and its second byte is left as read.
            const bool colour = c >= 3;
            const auto rgb = reference_pixel(px[0], colour ? px[1] : 0, colour ? px[2] : 0, colour, sh, x < block);
            px[0] = rgb[0];
            if (colour) {
                px[1] = rgb[1];
                px[2] = rgb[2];
            }
        }
    return out;
}

// lut defaults to true and keep_gray to true, so most entries carry a hue table even at offset 0.
HsvShift make_shift(int32_t sat, int32_t val, double hue_offset, bool lut = true, bool keep_gray = true) {
    HsvShift s;
    s.sat_shift = sat;
    s.val_shift = val;
    s.has_hue_lut = lut;
    if (lut) s.hue_lut = build_hue_lut(hue_offset);
    s.keep_gray = keep_gray;
    return s;
}

// Covers the value shift alone, the HSV round trip with no shift, mixed shifts, the int32 extremes
// (which must clamp rather than overflow), keep_gray off, value shifts beyond 255, and a hue
// offset that maps entry 0 to 180.
std::vector<HsvShift> shift_table() {
    return {
        make_shift(0, 1, 0.0, false),
        make_shift(0, 0, 0.0, true),  // identity table: only the quantisation
        make_shift(-40, 25, 37.0),
        make_shift(90, -60, -71.5),
        make_shift(2147483647, 0, 0.0, false),
        make_shift(-2147483647 - 1, -2147483647 - 1, 150.0),
        make_shift(50, 0, 0.0, false, false),  // gray pixels gain saturation
        make_shift(0, 300, 5.0),
        make_shift(0, 0, -1e-14),  // entry 0 becomes 180, which falls in sector 0
    };
}

// ---- The kernel -------------------------------------------------------------------------

TEST(ShiftHsvU8, PrimariesSitAtHues0And60And120) {
    // The hue table sends 0 to 60, 60 to 120 and 120 to 0, which should turn red into green, green
    // into blue and blue into red.
    HsvShift sh = make_shift(0, 0, 0.0);
    sh.hue_lut[0] = 60;
    sh.hue_lut[60] = 120;
    sh.hue_lut[120] = 0;
    // A width of 3 has a block region of 0, so every pixel is a tail pixel. A width of 32 makes
    // every pixel a block pixel.
    for (uint64_t w : {3u, 32u}) {  // tail and block region
        std::vector<uint8_t> px;
        for (uint64_t x = 0; x < w; ++x) {
            const int k = static_cast<int>(x % 3);
            px.insert(px.end(), {uint8_t(k == 0 ? 255 : 0), uint8_t(k == 1 ? 255 : 0), uint8_t(k == 2 ? 255 : 0)});
        }
        ImageBuffer b = buffer<uint8_t>({1, w, 3}, px);
        shift_hsv_u8(b, sh);
        const auto out = elements<uint8_t>(b);
        for (uint64_t x = 0; x < w; ++x) {
            const int k = static_cast<int>((x + 1) % 3);  // red -> green -> blue -> red
            EXPECT_EQ(out[x * 3 + k], 255) << w << " " << x;
            EXPECT_EQ(out[x * 3 + (k + 1) % 3], 0) << w << " " << x;
            EXPECT_EQ(out[x * 3 + (k + 2) % 3], 0) << w << " " << x;
        }
    }
}

TEST(ShiftHsvU8, GrayPixelsMoveOnlyByTheValueShift) {
    for (uint64_t w : {5u, 40u}) {
        ImageBuffer b = buffer<uint8_t>({1, w, 3}, std::vector<uint8_t>(w * 3, 77));
        // keep_gray is on and gray pixels have saturation 0, so the saturation shift of 100 and
        // the hue offset have no effect. Only the value moves, from 77 to 87 on every channel.
        shift_hsv_u8(b, make_shift(100, 10, 63.0));
        EXPECT_EQ(elements<uint8_t>(b), std::vector<uint8_t>(w * 3, 87)) << w;
    }
}

TEST(ShiftHsvU8, LargeValueShiftsSaturate) {
    ImageBuffer white = buffer<uint8_t>({1, 2, 3}, u8({0, 0, 0, 120, 120, 120}));
    // A black pixel has value 0 and becomes 255 after the shift, so the saturating add turns both
    // pixels white. The second image uses random pixels and a shift of -300, which drives every
    // value to 0.
    shift_hsv_u8(white, make_shift(0, 300, 0.0, false));
    EXPECT_EQ(elements<uint8_t>(white), std::vector<uint8_t>(6, 255));
    const ImageBuffer src = random_u8({3, 45, 3}, 4);
    ImageBuffer black = src.clone();
    shift_hsv_u8(black, make_shift(0, -300, 0.0, false));
    EXPECT_EQ(elements<uint8_t>(black), std::vector<uint8_t>(src.size(), 0));
}

TEST(ShiftHsvU8, BlockRegionTruncatesAndTailRounds) {
    // A pixel whose truncated and rounded bytes differ.
    const HsvShift sh = make_shift(0, 1, 0.0, false);
    std::array<uint8_t, 3> colour{};
    bool found = false;
    // The search stops at the first colour whose two rounding paths disagree. ASSERT_TRUE then
    // guards against a grid that holds no such colour.
    for (int r = 1; r < 256 && !found; r += 7)
        for (int g = 0; g < 256 && !found; g += 11) {
            const auto a = reference_pixel(r, g, 3, true, sh, true);
            const auto b = reference_pixel(r, g, 3, true, sh, false);
            if (a != b) {
                colour = {uint8_t(r), uint8_t(g), 3};
                found = true;
            }
        }
    ASSERT_TRUE(found);
    std::vector<uint8_t> px;
    for (int x = 0; x < 40; ++x) px.insert(px.end(), colour.begin(), colour.end());
    ImageBuffer b = buffer<uint8_t>({1, 40, 3}, px);
    shift_hsv_u8(b, sh);
    const auto out = elements<uint8_t>(b);
    const auto truncated = reference_pixel(colour[0], colour[1], colour[2], true, sh, true);
    const auto rounded = reference_pixel(colour[0], colour[1], colour[2], true, sh, false);
    for (int x = 0; x < 40; ++x) {
        // Width 40 gives a 32-pixel block, so columns 0 to 31 must match the truncated reference
        // and 32 to 39 the rounded one.
        const auto& want = x < 32 ? truncated : rounded;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + x * 3)) << x;
    }
}

TEST(ShiftHsvU8, FewChannelsShiftTheValueAndExtraChannelsStay) {
    const HsvShift sh = make_shift(70, -20, 33.0);
    // A single channel acts as the value. With the shift of -20, 5 clamps to 0, 100 becomes 80 and
    // 255 becomes 235.
    ImageBuffer one = buffer<uint8_t>({1, 3, 1}, u8({5, 100, 255}));
    shift_hsv_u8(one, sh);
    EXPECT_EQ(elements<uint8_t>(one), u8({0, 80, 235}));
    // With two channels only the first byte is shifted, and the second (9 and 200) comes back
    // unchanged.
    ImageBuffer two = buffer<uint8_t>({1, 2, 2}, u8({5, 9, 100, 200}));
    shift_hsv_u8(two, sh);
    EXPECT_EQ(elements<uint8_t>(two), u8({0, 9, 80, 200}));
    const ImageBuffer src = random_u8({2, 36, 4}, 12);
    ImageBuffer four = src.clone();
    shift_hsv_u8(four, sh);
    const auto in = elements<uint8_t>(src), out = elements<uint8_t>(four);
    // Checks that the fourth byte of each four-channel pixel, starting at index 3 and stepping by
    // 4, is untouched.
    for (size_t i = 3; i < in.size(); i += 4) EXPECT_EQ(out[i], in[i]);
}

TEST(ShiftHsvU8, EveryPathMatchesTheFormulasOnRandomImages) {
    const auto shifts = shift_table();
    uint64_t seed = 1000;
    // Widths 1 to 67 span tail-only images, an exact block of 32, two blocks, and blocks followed
    // by tails, for every channel count from 1 to 4. The seed is advanced before each image so
    // that no two images share their data.
    for (uint64_t c = 1; c <= 4; ++c)
        for (uint64_t w = 1; w <= 67; ++w)
            for (size_t k = 0; k < shifts.size(); ++k) {
                const ImageBuffer src = random_u8({2, w, c}, ++seed);
                const auto expected = reference_image(src, shifts[k]);
                // Every dispatch path must reproduce the reference byte for byte, not just the
                // default one.
                for (Paths p : kAllPaths) {
                    ImageBuffer b = src.clone();
                    run_with(p, [&] { shift_hsv_u8(b, shifts[k]); });
                    ASSERT_EQ(elements<uint8_t>(b), expected)
                        << "c=" << c << " w=" << w << " shift " << k << " " << paths_name(p);
                }
            }
}

TEST(ShiftHsvU8, ExplicitKernelEqualsPortableCodeOnEveryColour) {
    if (!simd_kernels_allowed()) GTEST_SKIP() << "explicit kernels are off on this machine";
    // 4096 x 4096 pixels hold every colour once; the width makes every pixel a
    // block-region pixel, which is what the explicit kernel replaces.
    std::vector<uint8_t> all(size_t{3} << 24);
    // Pixel i takes its red byte from bits 16 to 23 of i, green from bits 8 to 15 and blue from
    // bits 0 to 7, so the 2^24 pixels enumerate every RGB triple once.
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        all[3 * size_t{i}] = static_cast<uint8_t>(i >> 16);
        all[3 * size_t{i} + 1] = static_cast<uint8_t>(i >> 8);
        all[3 * size_t{i} + 2] = static_cast<uint8_t>(i);
    }
    const ImageBuffer src = buffer<uint8_t>({4096, 4096, 3}, all);
    const HsvShift shifts[] = {make_shift(0, 0, 0.0), make_shift(-40, 25, 37.0), make_shift(2147483647, -9, 91.0),
                               make_shift(50, 0, 0.0, false, false)};
    for (size_t k = 0; k < std::size(shifts); ++k) {
        ImageBuffer portable = src.clone();
        run_with(Paths::Portable, [&] { shift_hsv_u8(portable, shifts[k]); });
        ImageBuffer fast = src.clone();
        // This call runs with no run_with wrapper, so it uses whatever path the machine selects by
        // default. Both it and the TwinsOnly run must equal the Portable result.
        shift_hsv_u8(fast, shifts[k]);
        ASSERT_TRUE(bytes_of(fast) == bytes_of(portable)) << "shift " << k;
        ImageBuffer twin = src.clone();
        run_with(Paths::TwinsOnly, [&] { shift_hsv_u8(twin, shifts[k]); });
        ASSERT_TRUE(bytes_of(twin) == bytes_of(portable)) << "shift " << k;
    }
}

// ---- Hue table ----------------------------------------------------------------------------

TEST(BuildHueLut, WrapsAt180) {
    // For an offset of 90, entry 0 maps to 90 and entry 179 to 269 minus 180, which is 89. An
    // offset of -90 also sends 0 to 90, and sends 100 to 10.
    const auto half = build_hue_lut(90.0);
    EXPECT_EQ(half[0], 90);
    EXPECT_EQ(half[179], 89);
    const auto back = build_hue_lut(-90.0);
    EXPECT_EQ(back[0], 90);
    EXPECT_EQ(back[100], 10);
    const auto small = build_hue_lut(0.4);
    const auto below = build_hue_lut(-0.4);
    // The expected entries show that an offset of 0.4 leaves every entry in place, while -0.4
    // moves every entry down by one, with 0 wrapping to 179.
    for (int i = 0; i < 180; ++i) {
        EXPECT_EQ(small[i], i);
        EXPECT_EQ(below[i], i == 0 ? 179 : i - 1);
    }
    // Offsets are taken modulo 180, so 200 behaves like 20 and -20 sends 10 to 170.
    EXPECT_EQ(build_hue_lut(200.0), build_hue_lut(20.0));
    EXPECT_EQ(build_hue_lut(-20.0)[10], 170);
    EXPECT_EQ(build_hue_lut(-1e-14)[0], 180);  // -1e-14 + 180 rounds to 180
}

// ---- HueSaturationValue driver ------------------------------------------------------------

TEST(ApplyHueSaturationValue, ChannelCountIsCheckedFirst) {
    // The channel counts 2 and 4 are rejected even with all-zero shifts. This shows the channel
    // check runs before the all-zero shortcut.
    for (uint64_t c : {2u, 4u}) {
        ImageBuffer b = random_u8({1, 2, c}, c);
        const Status s = named<HueSaturationValue>(shift_hue_saturation_value(b, 0.0, 0.0, 0.0));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().kind, CoreError::Kind::InvalidInput);
        EXPECT_EQ(s.error().message, "HueSaturationValue expects 1- or 3-channel images, got " + std::to_string(c) +
                                         " channels");
    }
}

TEST(ApplyHueSaturationValue, AllZeroLeavesFloat32BitsAlone) {
    const ImageBuffer src = buffer<float>({1, 2, 3}, {0.1f, -0.5f, 7.0f, std::nanf(""), 0.3f, 1.0f});
    ImageBuffer b = src.clone();
    // -0.0 counts as zero, and the unchanged bytes include the NaN's bit pattern, so the image is
    // never converted on this road.
    ASSERT_TRUE(shift_hue_saturation_value(b, 0.0, -0.0, 0.0).ok());
    EXPECT_EQ(bytes_of(b), bytes_of(src));
    // No dtype check on that road either.
    ImageBuffer wide = buffer<uint16_t>({1, 1, 3}, {1, 2, 3});
    EXPECT_TRUE(shift_hue_saturation_value(wide, 0.0, 0.0, 0.0).ok());
}

TEST(ApplyHueSaturationValue, ShiftsAsTheKernel) {
    const ImageBuffer src = random_u8({3, 37, 3}, 21);
    ImageBuffer b = src.clone();
    ASSERT_TRUE(shift_hue_saturation_value(b, -20.0, 17.9, -5.5).ok());
    // Arguments are in the order hue, saturation, value. The fractional shifts are cut toward
    // zero, so 17.9 becomes 17 and -5.5 becomes -5.
    EXPECT_EQ(elements<uint8_t>(b), reference_image(src, make_shift(17, -5, -20.0)));
    // sat 0.3 converts to 0 but the pixels still pass through HSV.
    ImageBuffer q = src.clone();
    ASSERT_TRUE(shift_hue_saturation_value(q, 0.0, 0.3, 0.0).ok());
    const auto quantised = reference_image(src, make_shift(0, 0, 0.0, false));
    EXPECT_EQ(elements<uint8_t>(q), quantised);
    // Guards the test itself: it confirms the HSV round trip really alters these random pixels, so
    // the equality above is not trivially met.
    EXPECT_NE(quantised, elements<uint8_t>(src));
}

TEST(ApplyHueSaturationValue, OneChannelIgnoresHueAndSaturation) {
    const ImageBuffer src = random_u8({2, 9, 1}, 5);
    ImageBuffer b = src.clone();
    ASSERT_TRUE(shift_hue_saturation_value(b, 40.0, 90.0, 0.0).ok());
    EXPECT_EQ(bytes_of(b), bytes_of(src));
    // A float32 image still takes the 8-bit round trip.
    ImageBuffer f = buffer<float>({1, 4, 1}, {0.5f, 1.5f, -0.2f, 0.25f});
    ASSERT_TRUE(shift_hue_saturation_value(f, 40.0, 0.0, 0.0).ok());
    // The expected values follow from scaling by 255, rounding and clamping, then dividing by 255.
    // So 0.5 gives 128/255, 1.5 clamps to 1, -0.2 clamps to 0, and 0.25 gives 63.75, which rounds
    // to 64/255.
    EXPECT_EQ(elements<float>(f), (std::vector<float>{128.0f / 255.0f, 1.0f, 0.0f, 64.0f / 255.0f}));
}

TEST(ApplyHueSaturationValue, Float32GrayHalfComesBackAs128Over255) {
    ImageBuffer f = buffer<float>({1, 1, 3}, {0.5f, 0.5f, 0.5f});
    // 0.5 times 255 is 127.5, which rounds away from zero to 128. The pixel is gray, so the
    // saturation shift does not move it, and the result returns as float32.
    ASSERT_TRUE(shift_hue_saturation_value(f, 0.0, 10.0, 0.0).ok());
    EXPECT_EQ(f.dtype(), ImageDtype::Float32);
    EXPECT_EQ(elements<float>(f), std::vector<float>(3, 128.0f / 255.0f));
}

TEST(ApplyHueSaturationValue, Float32FollowsTheUint8Kernel) {
    const ImageBuffer src = random_f32({3, 41, 3}, 33);
    ImageBuffer f = src.clone();
    ASSERT_TRUE(shift_hue_saturation_value(f, 12.0, -30.0, 8.0).ok());
    // The expected result is built in three steps: convert the float image to uint8, apply the
    // reference kernel, then divide each byte by 255.
    ImageBuffer u = convert_f32_to_u8_image(src);
    const auto expected = reference_image(u, make_shift(-30, 8, 12.0));
    std::vector<float> want;
    for (uint8_t k : expected) want.push_back(static_cast<float>(k) / 255.0f);
    EXPECT_EQ(elements<float>(f), want);
}

TEST(ApplyHueSaturationValue, OtherElementTypesFailWithoutName) {
    ImageBuffer b = buffer<int32_t>({1, 1, 3}, {1, 2, 3});
    const Status s = named<HueSaturationValue>(shift_hue_saturation_value(b, 1.0, 0.0, 0.0));
    ASSERT_FALSE(s.ok());
    // This message carries no operation name, unlike the channel-count error, even though both
    // pass through named<HueSaturationValue>.
    EXPECT_EQ(s.error().message, "unsupported image dtype int32");
}

// ---- 8-bit round trip ---------------------------------------------------------------------

TEST(EightBitRoundTrip, Float32ToUint8RoundsHalfAwayAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    const ImageBuffer f = buffer<float>({1, 7, 1}, {0.5f, 0.25f, -0.1f, 1.2f, std::nanf(""), inf, -inf});
    // NaN becomes 0, positive infinity 255 and negative infinity 0. 0.25 times 255 is 63.75, which
    // gives 64.
    EXPECT_EQ(elements<uint8_t>(convert_f32_to_u8_image(f)), u8({128, 64, 0, 255, 0, 255, 0}));
    // Every product near a half step, and a spread of values, agree with
    // rounding half away and saturating.
    std::vector<float> xs;
    // For each half step (k + 0.5)/255, with k running two steps past both ends of the byte range,
    // this collects every float from two below the half step to two above it. The products with
    // 255 therefore straddle each rounding boundary.
    for (int k = -2; k <= 257; ++k) {
        const float half = (static_cast<float>(k) + 0.5f) / 255.0f;
        for (float x = std::nextafter(std::nextafter(half, -1.0f), -1.0f); x <= std::nextafter(std::nextafter(half, 2.0f), 2.0f);
             x = std::nextafter(x, 2.0f))
            xs.push_back(x);
    }
    TestRng rng{5};
    // The random values are scaled by 1.5 and shifted by -0.25, so the spread extends past both 0
    // and 1 and exercises the clamping as well as the rounding.
    for (int i = 0; i < 100000; ++i) xs.push_back(static_cast<float>(rng.unit() * 1.5 - 0.25));
    const auto converted = elements<uint8_t>(convert_f32_to_u8_image(buffer<float>({1, xs.size(), 1}, xs)));
    for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_EQ(converted[i], round_saturate<uint8_t>(xs[i] * 255.0f)) << xs[i];
    const ImageBuffer u = buffer<uint8_t>({1, 3, 1}, u8({0, 51, 255}));
    // The reverse conversion divides each byte by 255, so 51 comes back as 51/255.
    EXPECT_EQ(elements<float>(convert_u8_to_f32_image(u)), (std::vector<float>{0.0f, 51.0f / 255.0f, 1.0f}));
}

}  // namespace
