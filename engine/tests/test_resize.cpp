// Resize: the sampling geometry, the float-arithmetic instances (uint16,
// int32, float32), the uint8 fixed-point linear path with its vector paths,
// and the uint8 convolution filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "ops/copy/crop_pad.hpp"
#include "ops/resize/resize.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::buffer;
using test_support::bytes_of;
using test_support::elements;

using namespace kavro;
using namespace test_support;

namespace {

constexpr Interpolation kAll[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                  Interpolation::Area, Interpolation::Lanczos};

// Whole-image resize.
ImageBuffer resize_whole(const ImageBuffer& src, uint64_t out_h, uint64_t out_w, Interpolation interp) {
    return resize_image(src, {0, 0, src.width(), src.height()}, {out_h, out_w}, interp);
}

// Deterministic pseudo-random bytes.
ImageBuffer noise_u8(uint64_t h, uint64_t w, uint64_t c, uint64_t seed) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {h, w, c});
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& v : b.span<uint8_t>()) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        v = static_cast<uint8_t>(s >> 24);
    }
    return b;
}

// ---- Sampling geometry -------------------------------------------------------

struct NearestCase {
    uint64_t n, m;
    std::vector<uint64_t> expected;
};

class NearestIndices : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestIndices, MapPixelCentres) {
    EXPECT_EQ(build_nearest_indices(GetParam().n, GetParam().m), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestIndices,
                         ::testing::Values(NearestCase{2, 4, {0, 0, 1, 1}}, NearestCase{4, 2, {1, 3}},
                                           NearestCase{3, 2, {0, 2}}, NearestCase{5, 3, {0, 2, 4}},
                                           NearestCase{4, 1, {2}}, NearestCase{5, 1, {2}}));

struct TapCase {
    uint64_t n, m;
    std::vector<LinearTap> expected;
};

class LinearTaps : public ::testing::TestWithParam<TapCase> {};

TEST_P(LinearTaps, FollowTheSampleGeometry) {
    const auto taps = build_linear_taps(GetParam().n, GetParam().m);
    ASSERT_EQ(taps.size(), GetParam().expected.size());
    for (size_t i = 0; i < taps.size(); ++i) {
        EXPECT_EQ(taps[i].i0, GetParam().expected[i].i0) << i;
        EXPECT_EQ(taps[i].i1, GetParam().expected[i].i1) << i;
        EXPECT_EQ(taps[i].frac, GetParam().expected[i].frac) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinearTaps,
    ::testing::Values(TapCase{2, 4, {{0, 1, 0.0f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.0f}}},
                      TapCase{4, 2, {{0, 1, 0.5f}, {2, 3, 0.5f}}}, TapCase{8, 2, {{1, 2, 0.5f}, {5, 6, 0.5f}}},
                      TapCase{3, 2, {{0, 1, 0.25f}, {1, 2, 0.75f}}},
                      TapCase{1, 3, {{0, 0, 0.0f}, {0, 0, 0.0f}, {0, 0, 0.0f}}}, TapCase{3, 1, {{1, 2, 0.0f}}},
                      TapCase{4, 1, {{1, 2, 0.5f}}}, TapCase{5, 1, {{2, 3, 0.0f}}}));

// ---- Float-arithmetic instances ------------------------------------------------

TEST(ResizeFloat, OneRowExamples) {
    EXPECT_EQ(elements<float>(resize_whole(buffer<float>({1, 2, 1}, {0, 255}), 1, 4, Interpolation::Linear)),
              (std::vector<float>{0, 63.75f, 191.25f, 255}));
    EXPECT_EQ(elements<int32_t>(resize_whole(buffer<int32_t>({1, 2, 1}, {0, 255}), 1, 4, Interpolation::Linear)),
              (std::vector<int32_t>{0, 64, 191, 255}));
    EXPECT_EQ(elements<uint16_t>(resize_whole(buffer<uint16_t>({1, 2, 1}, {0, 255}), 1, 4, Interpolation::Linear)),
              (std::vector<uint16_t>{0, 64, 191, 255}));
    // -1.75 rounds to -2 and 0.75 to 1: halves and more away from zero.
    EXPECT_EQ(elements<int32_t>(resize_whole(buffer<int32_t>({1, 2, 1}, {-3, 2}), 1, 4, Interpolation::Linear)),
              (std::vector<int32_t>{-3, -2, 1, 2}));
}

TEST(ResizeFloat, TwoByTwoToThreeByThree) {
    const auto out = resize_whole(buffer<float>({2, 2, 1}, {0, 100, 200, 255}), 3, 3, Interpolation::Linear);
    EXPECT_EQ(elements<float>(out), (std::vector<float>{0, 50, 100, 100, 138.75f, 177.5f, 200, 227.5f, 255}));
}

TEST(ResizeFloat, NonFiniteTapsGiveNaNEvenAtWeightZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto out = elements<float>(resize_whole(buffer<float>({1, 2, 1}, {0, inf}), 1, 4, Interpolation::Linear));
    for (float v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(ResizeFloat, ExtremeIntegersSurvive) {
    const int32_t hi = std::numeric_limits<int32_t>::max(), lo = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(elements<int32_t>(resize_whole(buffer<int32_t>({1, 2, 1}, {hi, hi}), 1, 3, Interpolation::Linear)),
              (std::vector<int32_t>{hi, hi, hi}));
    EXPECT_EQ(elements<int32_t>(resize_whole(buffer<int32_t>({1, 2, 1}, {lo, lo}), 1, 3, Interpolation::Linear)),
              (std::vector<int32_t>{lo, lo, lo}));
    EXPECT_EQ(elements<uint16_t>(resize_whole(buffer<uint16_t>({1, 2, 1}, {65535, 65535}), 3, 5, Interpolation::Linear)),
              std::vector<uint16_t>(15, 65535));
}

// Every blend of the float-arithmetic path written out from its formula:
// horizontal blends of both tap rows, then the vertical blend, each step
// rounded to float.
template <class T>
std::vector<float> linear_oracle(const ImageBuffer& src, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1,
                                 uint64_t oh, uint64_t ow) {
    const uint64_t w = src.width(), c = src.channels();
    const auto in = src.span<const T>();
    const auto tx = build_linear_taps(x1 - x0, ow), ty = build_linear_taps(y1 - y0, oh);
    auto at = [&](uint64_t y, uint64_t x, uint64_t ch) { return static_cast<float>(in[(y * w + x) * c + ch]); };
    auto mix = [](float a, float b, float t) {
        const float d = b - a;
        const float p = d * t;
        return p + a;
    };
    std::vector<float> out;
    for (uint64_t i = 0; i < oh; ++i)
        for (uint64_t j = 0; j < ow; ++j)
            for (uint64_t ch = 0; ch < c; ++ch) {
                const uint64_t r0 = y0 + ty[i].i0, r1 = y0 + ty[i].i1, c0 = x0 + tx[j].i0, c1 = x0 + tx[j].i1;
                const float a = mix(at(r0, c0, ch), at(r0, c1, ch), tx[j].frac);
                const float b = mix(at(r1, c0, ch), at(r1, c1, ch), tx[j].frac);
                out.push_back(mix(a, b, ty[i].frac));
            }
    return out;
}

TEST(ResizeFloat, MatchesTheFormulaOnARectangle) {
    ImageBuffer src = ImageBuffer::allocate(ImageDtype::Float32, {9, 11, 3});
    float k = -7.25f;
    for (auto& v : src.span<float>()) v = (k = k * 1.37f + 3.1f, std::fmod(k, 500.0f));
    for (auto [oh, ow] : {std::pair<uint64_t, uint64_t>{13, 4}, {2, 17}, {5, 5}, {1, 1}}) {
        EXPECT_EQ(elements<float>(resize_image(src, {2, 1, 9, 8}, {oh, ow}, Interpolation::Linear)),
                  linear_oracle<float>(src, 2, 1, 9, 8, oh, ow))
            << oh << "x" << ow;
    }
}

// Random float32 values with NaNs, infinities, negative zeros and
// subnormals mixed in.
ImageBuffer noise_f32(uint64_t h, uint64_t w, uint64_t c, uint64_t seed) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Float32, {h, w, c});
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(), -0.0f, 1e-41f};
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& v : b.span<float>()) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        v = (s & 63) == 0 ? specials[(s >> 8) % std::size(specials)]
                          : static_cast<float>(static_cast<double>(s >> 11) * 0x1.0p-53 * 600.0 - 300.0);
    }
    return b;
}

std::vector<uint32_t> float_bits(const std::vector<float>& v) {
    std::vector<uint32_t> bits(v.size());
    if (!v.empty()) std::memcpy(bits.data(), v.data(), v.size() * 4);
    return bits;
}

struct FloatShape {
    uint64_t h, w, c;
    PixelRect rect;
    uint64_t out_h, out_w;
    friend std::ostream& operator<<(std::ostream& os, const FloatShape& s) {
        return os << s.h << "x" << s.w << "x" << s.c << " [" << s.rect.x_min << "," << s.rect.y_min << ","
                  << s.rect.x_max << "," << s.rect.y_max << ") to " << s.out_h << "x" << s.out_w;
    }
};

class ResizeFloatPaths : public ::testing::TestWithParam<FloatShape> {};

// Output widths around the vector steps of both passes, for 1 to 5 channels,
// rectangles that end at the source's last column and row (where a step's
// lanes would read past the source) or lie inside it, shrinking and
// enlarging, with non-finite values: the bits of the formula on every path.
TEST_P(ResizeFloatPaths, LinearEqualsTheFormulaOnEveryPath) {
    const auto& s = GetParam();
    const ImageBuffer src = noise_f32(s.h, s.w, s.c, s.h * 131 + s.w * 7 + s.c);
    const auto& r = s.rect;
    const auto want = float_bits(linear_oracle<float>(src, r.x_min, r.y_min, r.x_max, r.y_max, s.out_h, s.out_w));
    for (Paths p : kAllPaths)
        run_with(p, [&] {
            EXPECT_EQ(float_bits(elements<float>(resize_image(src, r, {s.out_h, s.out_w}, Interpolation::Linear))),
                      want)
                << paths_name(p);
        });
}

const FloatShape kFloatShapes[] = {
    {5, 13, 3, {0, 0, 13, 5}, 6, 7},     {4, 5, 3, {0, 0, 5, 4}, 9, 19},     {3, 3, 3, {0, 0, 3, 3}, 1, 1},
    {7, 9, 3, {0, 0, 9, 7}, 16, 16},     {2, 8, 3, {0, 0, 8, 2}, 4, 24},     {9, 40, 3, {3, 2, 40, 9}, 9, 17},
    {3, 17, 3, {1, 0, 17, 3}, 2, 8},     {6, 7, 1, {0, 0, 7, 6}, 11, 33},    {6, 7, 2, {0, 0, 7, 6}, 3, 12},
    {6, 7, 4, {0, 0, 7, 6}, 13, 9},      {6, 35, 4, {2, 1, 35, 6}, 5, 31},   {6, 7, 5, {0, 0, 7, 6}, 4, 10},
    {1, 9, 3, {0, 0, 9, 1}, 1, 40},      {9, 1, 3, {0, 0, 1, 9}, 40, 1},     {8, 64, 3, {0, 0, 64, 8}, 4, 32},
    {5, 66, 3, {0, 0, 66, 5}, 3, 33},    {4, 30, 4, {0, 0, 30, 4}, 2, 15},   {5, 12, 3, {2, 1, 9, 4}, 6, 5},
    {3, 20, 1, {0, 0, 20, 3}, 2, 9},     {3, 6, 3, {0, 0, 6, 3}, 3, 2}};

INSTANTIATE_TEST_SUITE_P(Shapes, ResizeFloatPaths, ::testing::ValuesIn(kFloatShapes));

TEST(ResizeFloat, CubicAreaLanczosEqualLinearForWideTypes) {
    auto check = [](const ImageBuffer& src) {
        const auto linear = bytes_of(resize_image(src, {1, 0, 5, 4}, {7, 3}, Interpolation::Linear));
        for (auto interp : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos})
            EXPECT_EQ(bytes_of(resize_image(src, {1, 0, 5, 4}, {7, 3}, interp)), linear);
    };
    check(buffer<float>({4, 6, 1}, {1, 5, 9, 2, 6, 0, 3, 3, 8, 1, 7, 4, 2, 9, 5, 5, 0, 1, 8, 6, 2, 7, 3, 4}));
    check(buffer<int32_t>({4, 6, 1}, {1, 5, 9, 2, 6, 0, 3, 3, 8, 1, 7, 4, 2, 9, 5, 5, 0, 1, 8, 6, 2, 7, 3, 4}));
    check(buffer<uint16_t>({4, 6, 1}, {1, 5, 9, 2, 6, 0, 3, 3, 8, 1, 7, 4, 2, 9, 5, 5, 0, 1, 8, 6, 2, 7, 3, 4}));
}

// ---- Rectangles ------------------------------------------------------------------

// Resizing a rectangle equals resizing the same pixels cut out first: nothing
// outside the rectangle contributes, also at its right and bottom edges.
TEST(Resize, OnlyTheRectangleContributes) {
    const ImageBuffer u8 = noise_u8(12, 14, 3, 5);
    for (auto dtype : {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32}) {
        ImageBuffer src = ImageBuffer::allocate(dtype, u8.shape());
        dispatch_dtype(dtype, [&](auto tag) {
            using T = typename decltype(tag)::type;
            auto d = src.span<T>();
            auto s = u8.span<const uint8_t>();
            for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<T>(s[i]);
        });
        const ImageBuffer cut = crop_image(src, {3, 2, 10, 9});
        for (auto interp : kAll)
            for (auto [oh, ow] : {std::pair<uint64_t, uint64_t>{3, 5}, {15, 11}, {7, 2}}) {
                EXPECT_EQ(bytes_of(resize_image(src, {3, 2, 10, 9}, {oh, ow}, interp)),
                          bytes_of(resize_whole(cut, oh, ow, interp)))
                    << dtype_name(dtype) << " interp " << int(interp) << " " << oh << "x" << ow;
            }
    }
}

TEST(Resize, NearestCopiesSourcePixelsBitForBit) {
    const uint32_t nan_bits = 0x7FC12345u;
    float nan;
    std::memcpy(&nan, &nan_bits, 4);
    const auto src = buffer<float>({1, 4, 1}, {1.0f, nan, -0.0f, 4.0f});
    // 4 -> 2 takes indices 1 and 3.
    const auto out = resize_whole(src, 1, 2, Interpolation::Nearest);
    uint32_t bits;
    std::memcpy(&bits, out.data<float>(), 4);
    EXPECT_EQ(bits, nan_bits);
    EXPECT_EQ(out.data<float>()[1], 4.0f);
}

// ---- uint8 -------------------------------------------------------------------------

struct U8Case {
    uint64_t h, w, out_h, out_w;
    std::vector<uint8_t> in, expected;
};

class ResizeU8Linear : public ::testing::TestWithParam<U8Case> {};

TEST_P(ResizeU8Linear, FixedPointExamples) {
    const auto& p = GetParam();
    EXPECT_EQ(elements<uint8_t>(resize_whole(buffer<uint8_t>({p.h, p.w, 1}, p.in), p.out_h, p.out_w,
                                             Interpolation::Linear)),
              p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeU8Linear,
    ::testing::Values(U8Case{1, 2, 1, 4, {0, 255}, {0, 64, 191, 255}},
                      // The middle value 0.5 rounds up.
                      U8Case{1, 2, 1, 3, {0, 1}, {0, 1, 1}}, U8Case{1, 4, 1, 2, {10, 20, 30, 40}, {15, 35}},
                      U8Case{2, 2, 3, 3, {0, 100, 200, 255}, {0, 50, 100, 100, 139, 178, 200, 228, 255}}));

// The fixed-point path written out from its formula, output by output.
std::vector<uint8_t> fixed_point_oracle(const ImageBuffer& src, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1,
                                        uint64_t oh, uint64_t ow) {
    const uint64_t w = src.width(), c = src.channels();
    const auto in = src.span<const uint8_t>();
    const auto tx = build_linear_taps(x1 - x0, ow), ty = build_linear_taps(y1 - y0, oh);
    auto w0 = [](float f) {
        const float r = 1.0f - f;
        return static_cast<int32_t>(std::nearbyint(r * 2048.0f));
    };
    auto w1 = [](float f) { return static_cast<int32_t>(std::nearbyint(f * 2048.0f)); };
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < oh; ++i)
        for (uint64_t j = 0; j < ow; ++j)
            for (uint64_t ch = 0; ch < c; ++ch) {
                auto row = [&](uint64_t r) {
                    return w0(tx[j].frac) * in[(r * w + x0 + tx[j].i0) * c + ch] +
                           w1(tx[j].frac) * in[(r * w + x0 + tx[j].i1) * c + ch];
                };
                const int32_t a = row(y0 + ty[i].i0), b = row(y0 + ty[i].i1);
                const int32_t v =
                    ((((a >> 4) * w0(ty[i].frac)) >> 16) + (((b >> 4) * w1(ty[i].frac)) >> 16) + 2) >> 2;
                out.push_back(static_cast<uint8_t>(std::clamp(v, 0, 255)));
            }
    return out;
}

struct Shape {
    uint64_t h, w, c, out_h, out_w;
    friend std::ostream& operator<<(std::ostream& os, const Shape& s) {
        return os << s.h << "x" << s.w << "x" << s.c << " to " << s.out_h << "x" << s.out_w;
    }
};

// Widths that are not multiples of 8, steps whose gathers would pass the end
// of the buffer, disjoint downscale rows, one-pixel outputs, and every channel
// count the variants single out.
const Shape kShapes[] = {{5, 13, 3, 6, 7},  {4, 5, 3, 9, 19},   {3, 3, 3, 1, 1},  {7, 9, 3, 16, 16},
                         {2, 8, 3, 4, 24},  {31, 40, 3, 9, 17}, {10, 3, 3, 7, 33}, {6, 7, 1, 11, 5},
                         {6, 7, 2, 3, 12},  {6, 7, 4, 13, 9},   {6, 7, 5, 4, 10}, {1, 9, 3, 1, 40},
                         {9, 1, 3, 40, 1}};

class ResizeU8Paths : public ::testing::TestWithParam<Shape> {};

TEST_P(ResizeU8Paths, LinearEqualsTheFormulaOnEveryPath) {
    const auto& s = GetParam();
    const ImageBuffer src = noise_u8(s.h, s.w, s.c, s.h * 131 + s.w * 7 + s.c);
    const auto expected = fixed_point_oracle(src, 0, 0, s.w, s.h, s.out_h, s.out_w);
    for (Paths p : kAllPaths)
        run_with(p, [&] {
            EXPECT_EQ(elements<uint8_t>(resize_whole(src, s.out_h, s.out_w, Interpolation::Linear)), expected)
                << paths_name(p);
            EXPECT_EQ(elements<uint8_t>(resize_linear_u8(src, {0, 0, s.w, s.h}, {s.out_h, s.out_w})), expected);
        });
}

TEST_P(ResizeU8Paths, FiltersGiveTheSameBytesOnEveryPath) {
    const auto& s = GetParam();
    const ImageBuffer src = noise_u8(s.h, s.w, s.c, s.w * 977 + s.c);
    for (auto interp : {Interpolation::Nearest, Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos}) {
        std::vector<unsigned char> first;
        for (Paths p : kAllPaths)
            run_with(p, [&] {
                const auto got = bytes_of(resize_whole(src, s.out_h, s.out_w, interp));
                if (first.empty()) first = got;
                EXPECT_EQ(got, first) << "interp " << int(interp) << " " << paths_name(p);
            });
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ResizeU8Paths, ::testing::ValuesIn(kShapes));

// The explicit kernels of the linear path (16-bit rows, windowed horizontal
// passes, rows computed in pairs) against the path without them, over a sweep
// of channel counts, rectangles and scale factors in both directions. Rows of
// fewer than 16 bytes and more than 15 channels take the path without them
// anyway; they are in the sweep to pin the boundary.
TEST(ResizeU8, LinearKernelsEqualThePathWithoutThem) {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    auto next = [&](uint64_t n) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s % n;
    };
    const uint64_t channels[] = {1, 2, 3, 4, 5, 8, 15, 16};
    const double factors[] = {1.0 / 11, 0.25, 1.0 / 3, 0.37, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 7.3};
    auto scaled = [&](uint64_t n) {
        const double f = next(4) == 0 ? 0.05 + 0.01 * static_cast<double>(next(900)) : factors[next(11)];
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::lround(static_cast<double>(n) * f)));
    };
    for (int round = 0; round < 600; ++round) {
        const uint64_t c = channels[round % 8];
        const uint64_t h = 1 + next(40), w = 1 + next(round % 5 == 0 ? 300 : 70);
        // Half the rectangles reach the right and bottom edges, where the
        // last window ends with the source buffer.
        const bool to_edge = round % 2 == 0;
        const uint64_t x0 = next(w), y0 = next(h);
        const uint64_t x1 = to_edge ? w : x0 + 1 + next(w - x0), y1 = to_edge ? h : y0 + 1 + next(h - y0);
        const uint64_t oh = scaled(y1 - y0), ow = scaled(x1 - x0);
        ImageBuffer src = noise_u8(h, w, c, static_cast<uint64_t>(round) + 1);
        if (round % 7 == 3)  // the largest row values: every byte 255
            for (auto& v : src.span<uint8_t>()) v = 255;
        if (round % 7 == 5) {  // steps between 0 and 255 from pixel to pixel
            auto bytes = src.span<uint8_t>();
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = ((i / c) % 2 == 0) ? 0 : 255;
        }
        const auto fast = bytes_of(resize_image(src, {x0, y0, x1, y1}, {oh, ow}, Interpolation::Linear));
        std::vector<unsigned char> plain, portable;
        run_with(Paths::TwinsOnly,
                 [&] { plain = bytes_of(resize_image(src, {x0, y0, x1, y1}, {oh, ow}, Interpolation::Linear)); });
        run_with(Paths::Portable,
                 [&] { portable = bytes_of(resize_image(src, {x0, y0, x1, y1}, {oh, ow}, Interpolation::Linear)); });
        ASSERT_EQ(fast, plain) << h << "x" << w << "x" << c << " [" << x0 << "," << y0 << "," << x1 << "," << y1
                               << ") to " << oh << "x" << ow;
        ASSERT_EQ(portable, plain) << h << "x" << w << "x" << c;
    }
}

// Halving, a strong shrink of a one-channel row (one element per window) and
// a strong enlargement, on whole images and on rectangles off the origin.
TEST(ResizeU8, LinearKernelsEqualTheFormulaAtTheExtremes) {
    struct Case {
        uint64_t h, w, c, x0, y0, x1, y1, oh, ow;
    };
    const Case cases[] = {{64, 64, 3, 0, 0, 64, 64, 32, 32},    {64, 64, 1, 0, 0, 64, 64, 32, 32},
                          {64, 64, 4, 0, 0, 64, 64, 32, 32},    {3, 400, 1, 0, 0, 400, 3, 2, 7},
                          {5, 200, 3, 13, 1, 199, 5, 3, 5},     {4, 9, 4, 1, 1, 9, 4, 37, 61},
                          {6, 20, 1, 3, 2, 20, 6, 50, 97},      {9, 30, 3, 0, 0, 30, 9, 9, 30}};
    for (const Case& k : cases) {
        const ImageBuffer src = noise_u8(k.h, k.w, k.c, k.w * 31 + k.c);
        EXPECT_EQ(elements<uint8_t>(resize_image(src, {k.x0, k.y0, k.x1, k.y1}, {k.oh, k.ow}, Interpolation::Linear)),
                  fixed_point_oracle(src, k.x0, k.y0, k.x1, k.y1, k.oh, k.ow))
            << k.h << "x" << k.w << "x" << k.c << " to " << k.oh << "x" << k.ow;
    }
}

// A rectangle exactly twice the output on both axes: every output byte is
// (its four source bytes + 2) >> 2, on every path, for whole images and
// rectangles off the origin, odd output sizes and one to four channels. One
// more source pixel on either axis, or a halving on one axis only, is no such
// average and keeps the general formula.
TEST(ResizeU8, LinearHalvingAveragesFourBytes) {
    struct Case {
        uint64_t h, w, c, x0, y0, oh, ow;
    };
    const Case cases[] = {{64, 64, 3, 0, 0, 32, 32}, {14, 38, 1, 0, 0, 7, 19},  {15, 39, 2, 1, 1, 7, 19},
                          {22, 67, 3, 3, 0, 11, 31}, {9, 200, 4, 0, 1, 4, 99},  {6, 18, 3, 0, 0, 3, 9},
                          {4, 130, 1, 2, 2, 1, 64},  {31, 50, 3, 0, 1, 15, 25}, {2, 16, 4, 0, 0, 1, 8}};
    for (const Case& k : cases) {
        const ImageBuffer src = noise_u8(k.h, k.w, k.c, k.w * 53 + k.c);
        const PixelRect rect{k.x0, k.y0, k.x0 + 2 * k.ow, k.y0 + 2 * k.oh};
        const auto in = src.span<const uint8_t>();
        std::vector<uint8_t> want;
        for (uint64_t i = 0; i < k.oh; ++i)
            for (uint64_t j = 0; j < k.ow; ++j)
                for (uint64_t ch = 0; ch < k.c; ++ch) {
                    unsigned sum = 2;
                    for (uint64_t dy : {0u, 1u})
                        for (uint64_t dx : {0u, 1u})
                            sum += in[((k.y0 + 2 * i + dy) * k.w + k.x0 + 2 * j + dx) * k.c + ch];
                    want.push_back(static_cast<uint8_t>(sum >> 2));
                }
        ASSERT_EQ(want, fixed_point_oracle(src, rect.x_min, rect.y_min, rect.x_max, rect.y_max, k.oh, k.ow));
        for (Paths p : kAllPaths)
            run_with(p, [&] {
                EXPECT_EQ(elements<uint8_t>(resize_image(src, rect, {k.oh, k.ow}, Interpolation::Linear)), want)
                    << k.h << "x" << k.w << "x" << k.c << " " << paths_name(p);
            });
        // Near misses: one column or row more, or only one axis halved.
        for (const auto& [r, oh, ow] :
             {std::tuple{PixelRect{0, 0, 2 * k.ow + 1, 2 * k.oh}, k.oh, k.ow},
              std::tuple{PixelRect{0, 0, 2 * k.ow, 2 * k.oh - 1}, k.oh, k.ow},
              std::tuple{PixelRect{0, 0, 2 * k.ow, 2 * k.oh}, 2 * k.oh, k.ow},
              std::tuple{PixelRect{0, 0, 2 * k.ow, 2 * k.oh}, k.oh, 2 * k.ow - 1}}) {
            if (r.x_max > k.w || r.y_max > k.h || r.y_max == 0) continue;
            EXPECT_EQ(elements<uint8_t>(resize_image(src, r, {oh, ow}, Interpolation::Linear)),
                      fixed_point_oracle(src, r.x_min, r.y_min, r.x_max, r.y_max, oh, ow))
                << k.h << "x" << k.w << "x" << k.c << " near miss to " << oh << "x" << ow;
        }
    }
}

// Beyond 2^22 output pixels on an axis, the sample positions 2i + 0.5 no
// longer fit a float and round to whole pixels: a rectangle twice the output
// is then no average, and every path keeps the general formula.
TEST(ResizeU8, LinearHalvingOfVeryLongRowsKeepsTheFormula) {
    const uint64_t ow = (uint64_t{1} << 22) + 3;
    const ImageBuffer src = noise_u8(2, 2 * ow, 1, 5);
    auto run = [&] { return bytes_of(resize_image(src, {0, 0, 2 * ow, 2}, {1, ow}, Interpolation::Linear)); };
    const auto got = run();
    std::vector<unsigned char> general;
    run_with(Paths::TwinsOnly, [&] { general = run(); });
    EXPECT_TRUE(got == general);
}

TEST(ResizeU8, LinearOnARectangleEqualsTheFormula) {
    const ImageBuffer src = noise_u8(20, 23, 3, 77);
    for (auto [oh, ow] : {std::pair<uint64_t, uint64_t>{9, 30}, {31, 8}, {4, 4}})
        EXPECT_EQ(elements<uint8_t>(resize_image(src, {5, 3, 21, 19}, {oh, ow}, Interpolation::Linear)),
                  fixed_point_oracle(src, 5, 3, 21, 19, oh, ow));
}

TEST(ResizeU8, LinearToTheRectanglesOwnSizeIsACopy) {
    const ImageBuffer src = noise_u8(9, 10, 3, 3);
    EXPECT_EQ(bytes_of(resize_image(src, {2, 1, 8, 7}, {6, 6}, Interpolation::Linear)),
              bytes_of(crop_image(src, {2, 1, 8, 7})));
}

TEST(ResizeU8, FiveChannelsFallBackToLinear) {
    const ImageBuffer src = noise_u8(7, 9, 5, 11);
    const auto linear = bytes_of(resize_whole(src, 12, 4, Interpolation::Linear));
    for (auto interp : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos}) {
        EXPECT_FALSE(resize_with_filter(src, {0, 0, 9, 7}, {12, 4}, interp).has_value());
        EXPECT_EQ(bytes_of(resize_whole(src, 12, 4, interp)), linear);
    }
}

TEST(ResizeU8, FiltersKeepAConstantImage) {
    for (uint64_t c = 1; c <= 4; ++c) {
        ImageBuffer src = ImageBuffer::allocate(ImageDtype::Uint8, {17, 23, c});
        for (auto& v : src.span<uint8_t>()) v = 201;
        for (auto interp : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos})
            for (auto [oh, ow] : {std::pair<uint64_t, uint64_t>{5, 7}, {40, 51}, {17, 9}, {3, 23}}) {
                const auto out = elements<uint8_t>(resize_whole(src, oh, ow, interp));
                for (uint8_t v : out) ASSERT_NEAR(v, 201, 1) << int(interp) << " " << oh << "x" << ow;
            }
    }
}

// Each filter's own shape shows on small inputs: the box filter averages
// whole source pixels when halving, Catmull-Rom passes through the samples
// and overshoots at a step, Lanczos-3 reaches further.
TEST(ResizeU8, FilterShapes) {
    const auto halved = elements<uint8_t>(
        resize_whole(buffer<uint8_t>({1, 4, 1}, {10, 20, 30, 41}), 1, 2, Interpolation::Area));
    EXPECT_EQ(halved, (std::vector<uint8_t>{15, 36}));  // 35.5 rounds half up

    const auto step = buffer<uint8_t>({1, 8, 1}, {0, 0, 0, 0, 200, 200, 200, 200});
    const auto cubic = elements<uint8_t>(resize_whole(step, 1, 16, Interpolation::Cubic));
    const auto lanczos = elements<uint8_t>(resize_whole(step, 1, 16, Interpolation::Lanczos));
    const auto linear = elements<uint8_t>(resize_whole(step, 1, 16, Interpolation::Linear));
    EXPECT_EQ(cubic.front(), 0);
    EXPECT_EQ(cubic.back(), 200);
    EXPECT_NE(cubic, linear);
    EXPECT_NE(lanczos, cubic);
    // Overshoot below the dark side is clamped to 0, above the light side it
    // shows as values over 200.
    EXPECT_GT(*std::max_element(cubic.begin(), cubic.end()), 200);
    EXPECT_GT(*std::max_element(lanczos.begin(), lanczos.end()), 200);

    // Two and four channels are filtered alike: no alpha premultiplication.
    ImageBuffer rgba = noise_u8(6, 5, 4, 9);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba.span<uint8_t>()[i] = 0;
    ImageBuffer rgb1 = ImageBuffer::allocate(ImageDtype::Uint8, {6, 5, 1});
    for (size_t i = 0; i < 30; ++i) rgb1.span<uint8_t>()[i] = rgba.span<const uint8_t>()[4 * i];
    const auto four = elements<uint8_t>(resize_whole(rgba, 9, 8, Interpolation::Lanczos));
    const auto one = elements<uint8_t>(resize_whole(rgb1, 9, 8, Interpolation::Lanczos));
    for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(four[4 * i], one[i]) << i;
}

}  // namespace

// ---- The convolution filters against a slow reference ------------------------

double reference_filter(Interpolation f, double x) {
    if (f == Interpolation::Area) return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    if (f == Interpolation::Cubic) {  // Catmull-Rom
        x = std::fabs(x);
        if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
        if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
        return 0.0;
    }
    if (!(x > -3.0 && x < 3.0)) return 0.0;  // Lanczos-3
    auto sinc = [](double t) {
        const double pt = 3.14159265358979323846 * t;
        return t == 0.0 ? 1.0 : std::sin(pt) / pt;
    };
    return sinc(x) * sinc(x / 3.0);
}

// The 14-bit weights of m outputs over n source pixels as a dense m x n
// matrix: the filter, stretched by the shrink factor, at the distance from
// each output centre (i + 0.5)·n/m to each source centre; each row divided
// by its sum, rounded, and its rounding error added to its first largest
// weight.
std::vector<std::vector<int64_t>> reference_weights(Interpolation f, uint64_t n, uint64_t m) {
    const double scale = static_cast<double>(n) / static_cast<double>(m);
    const double stretch = std::max(scale, 1.0);
    std::vector<std::vector<int64_t>> rows(m, std::vector<int64_t>(n));
    for (uint64_t i = 0; i < m; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * scale;
        std::vector<double> v(n);
        double total = 0.0;
        for (uint64_t k = 0; k < n; ++k) total += v[k] = reference_filter(f, (k + 0.5 - centre) / stretch);
        int64_t sum = 0;
        uint64_t largest = 0;
        for (uint64_t k = 0; k < n; ++k) {
            rows[i][k] = std::lround(v[k] / total * 16384);
            sum += rows[i][k];
            if (rows[i][k] > rows[i][largest]) largest = k;
        }
        rows[i][largest] += 16384 - sum;
    }
    return rows;
}

// A plane of bytes: value(y, x, c).
struct Plane {
    uint64_t h, w, c;
    std::vector<int64_t> v;
    int64_t& at(uint64_t y, uint64_t x, uint64_t ch) { return v[(y * w + x) * c + ch]; }
};

// One pass along y (or along x): each output sums its weighted sources from
// 2^13, shifts right by 14 and clamps to 0..255.
Plane reference_pass(Plane& in, const std::vector<std::vector<int64_t>>& wt, bool along_y) {
    Plane out{along_y ? wt.size() : in.h, along_y ? in.w : wt.size(), in.c, {}};
    out.v.resize(out.h * out.w * out.c);
    for (uint64_t y = 0; y < out.h; ++y)
        for (uint64_t x = 0; x < out.w; ++x)
            for (uint64_t ch = 0; ch < in.c; ++ch) {
                int64_t acc = 8192;
                const auto& row = wt[along_y ? y : x];
                for (uint64_t k = 0; k < row.size(); ++k)
                    acc += row[k] * (along_y ? in.at(k, x, ch) : in.at(y, k, ch));
                out.at(y, x, ch) = std::clamp<int64_t>(acc >> 14, 0, 255);
            }
    return out;
}

// The crop box resized through byte images: an axis that keeps its length
// gets no pass, and the vertical pass goes first when it shrinks.
std::vector<uint8_t> reference_filter_resize(const ImageBuffer& src, const PixelRect& r, PixelSize out,
                                             Interpolation f) {
    const auto s = src.span<const uint8_t>();
    Plane p{r.height(), r.width(), src.channels(), {}};
    for (uint64_t y = r.y_min; y < r.y_max; ++y)
        for (uint64_t x = r.x_min; x < r.x_max; ++x)
            for (uint64_t ch = 0; ch < p.c; ++ch) p.v.push_back(s[(y * src.width() + x) * p.c + ch]);
    const bool vertical_first = out.height < p.h;
    if (vertical_first) p = reference_pass(p, reference_weights(f, p.h, out.height), true);
    if (out.width != p.w) p = reference_pass(p, reference_weights(f, p.w, out.width), false);
    if (out.height != p.h) p = reference_pass(p, reference_weights(f, p.h, out.height), true);
    return {p.v.begin(), p.v.end()};
}

struct FilterCase {
    uint64_t h, w;
    PixelRect rect;
    PixelSize out;
};

void PrintTo(const FilterCase& k, std::ostream* os) {
    *os << k.h << "x" << k.w << " [" << k.rect.x_min << "," << k.rect.y_min << "," << k.rect.x_max << ","
        << k.rect.y_max << ") to " << k.out.height << "x" << k.out.width;
}

class FilterResize : public ::testing::TestWithParam<FilterCase> {};

// Every path (explicit kernels, twins, portable), every filter and 1 to 4
// channels give the reference's bytes; halving by the box filter among them.
TEST_P(FilterResize, EqualsTheReferenceOnEveryPath) {
    const FilterCase& k = GetParam();
    for (uint64_t c = 1; c <= 4; ++c) {
        const ImageBuffer src = noise_u8(k.h, k.w, c, k.h * 131 + k.w * 7 + c);
        for (auto f : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos}) {
            const std::vector<uint8_t> expected = reference_filter_resize(src, k.rect, k.out, f);
            for (Paths p : kAllPaths)
                run_with(p, [&] {
                    const auto out = resize_with_filter(src, k.rect, k.out, f);
                    ASSERT_TRUE(out.has_value());
                    ASSERT_EQ(elements<uint8_t>(*out), expected)
                        << "x" << c << " interpolation " << static_cast<int>(f) << " " << paths_name(p);
                });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterResize,
    ::testing::Values(
        // Halving along x, along y, and both, whole and from crop boxes.
        FilterCase{6, 20, {0, 0, 20, 6}, {6, 10}}, FilterCase{7, 25, {3, 1, 23, 6}, {5, 10}},
        FilterCase{20, 7, {0, 0, 7, 20}, {10, 7}}, FilterCase{23, 9, {2, 2, 7, 20}, {9, 5}},
        FilterCase{18, 26, {0, 0, 26, 18}, {9, 13}}, FilterCase{21, 71, {1, 2, 67, 20}, {9, 33}},
        FilterCase{3, 100, {0, 0, 100, 3}, {3, 50}}, FilterCase{64, 2, {0, 0, 2, 64}, {32, 1}},
        // Halving one axis while the other grows or shrinks otherwise.
        FilterCase{5, 14, {0, 0, 14, 5}, {9, 7}}, FilterCase{30, 11, {0, 0, 11, 30}, {15, 4}},
        // Shrinking by 4 and by 8, and by other factors; enlarging.
        FilterCase{16, 32, {0, 0, 32, 16}, {4, 8}}, FilterCase{40, 24, {0, 0, 24, 40}, {5, 3}},
        FilterCase{23, 31, {0, 0, 31, 23}, {10, 12}}, FilterCase{9, 9, {0, 0, 9, 9}, {1, 1}},
        FilterCase{3, 100, {0, 0, 100, 3}, {3, 37}}, FilterCase{5, 7, {0, 0, 7, 5}, {13, 17}},
        FilterCase{3, 50, {0, 0, 50, 3}, {3, 101}}, FilterCase{12, 40, {5, 3, 38, 12}, {4, 70}},
        // Square crop boxes away from the diagonal, so both axes share their
        // weights at different offsets.
        FilterCase{30, 27, {2, 5, 24, 27}, {7, 7}}, FilterCase{20, 31, {9, 1, 20, 12}, {23, 23}}));
