// The affine warp of uint16, int32 and float32: quarter turns, half-pixel
// shifts, the fill, far and NaN positions, the float32 bilinear pixel rules and
// the nearest index from the fixed-point sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/border.hpp"
#include "core/numeric.hpp"
#include "ops/flip.hpp"
#include "ops/warp.hpp"
#include "ops/warp_affine_detail.hpp"
#include "support/buffers.hpp"
#include "support/warps.hpp"

using test_support::Values;
using test_support::bytes_of;
using test_support::elements;
using test_support::patterned;
using test_support::kAllDtypes;
using test_support::splitmix;

using namespace kavro;

namespace {

using test_support::affine;
using test_support::kModes;
using test_support::kNaN;
using test_support::kNaNf;

// ---- Quarter turns -----------------------------------------------------------------

// The inverse of a quarter turn counter-clockwise of an H x W image, in
// continuous coordinates (the forward maps of the geometric ops).
AffineMatrix quarter_turn_inverse(int k, uint64_t h, uint64_t w) {
    const double H = static_cast<double>(h), W = static_cast<double>(w);
    switch (k) {
        case 1: return {0, -1, W, 1, 0, 0};   // forward (0, 1, 0; -1, 0, W)
        case 2: return {-1, 0, W, 0, -1, H};  // its own inverse
        default: return {0, 1, 0, -1, 0, H};  // forward (0, -1, H; 1, 0, 0)
    }
}

TEST(AffineWarp, QuarterTurnsWithNearestEqualTheQuarterTurnKernel) {
    for (ImageDtype d : kAllDtypes)
        for (uint64_t c : {1, 3, 5}) {
            const ImageBuffer src = patterned(d, {5, 8, c}, Values::AnyBits);
            for (int k = 1; k <= 3; ++k) {
                const uint64_t oh = k == 2 ? 5 : 8, ow = k == 2 ? 8 : 5;
                const ImageBuffer out = affine(src, quarter_turn_inverse(k, 5, 8), oh, ow, Interpolation::Nearest,
                                                    BorderMode::Constant, std::vector<double>{1.0});
                EXPECT_EQ(bytes_of(out), bytes_of(rotate90_image(src, static_cast<uint8_t>(k))))
                    << dtype_name(d) << " c=" << c << " k=" << k;
            }
        }
}

// ---- The affine warp of uint16, int32 and float32 ---------------------------------

TEST(AffineWarp, HalfPixelShiftWithNearestTakesTheNextColumn) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 4, 1}, std::vector<uint16_t>{10, 11, 12, 13});
    const AffineMatrix inv{1, 0, 0.5, 0, 1, 0};
    EXPECT_EQ(elements<uint16_t>(affine(src, inv, 1, 4, Interpolation::Nearest, BorderMode::Constant, {5})),
              (std::vector<uint16_t>{11, 12, 13, 5}));
    EXPECT_EQ(elements<uint16_t>(affine(src, inv, 1, 4, Interpolation::Nearest, BorderMode::Reflect101, {5})),
              (std::vector<uint16_t>{11, 12, 13, 12}));
}

TEST(AffineWarp, OutsideTapsTakeTheUnconvertedFill) {
    // uint16 fill 0.9 over a zero column: at sx = -0.5 the tap blends 0.9 in
    // (0.45 stores 0); below -1 the whole pixel is the fill pixel, 1.
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 2, 1}, std::vector<uint16_t>{0, 0});
    EXPECT_EQ(elements<uint16_t>(affine(src, {1, 0, -0.5, 0, 1, 0}, 1, 1, Interpolation::Linear,
                                             BorderMode::Constant, {0.9})),
              std::vector<uint16_t>{0});
    EXPECT_EQ(elements<uint16_t>(affine(src, {1, 0, -1.5, 0, 1, 0}, 1, 1, Interpolation::Linear,
                                             BorderMode::Constant, {0.9})),
              std::vector<uint16_t>{1});
}

TEST(AffineWarp, FillPassesThroughAFloat) {
    const ImageBuffer src = ImageBuffer::from_elements<int32_t>({1, 1, 3}, std::vector<int32_t>{0, 0, 0});
    const AffineMatrix away{1, 0, 10, 0, 1, 0};
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
        EXPECT_EQ(elements<int32_t>(affine(src, away, 1, 1, interp, BorderMode::Constant, {16777217, 2.5, -2.5})),
                  (std::vector<int32_t>{16777216, 3, -3}));
}

TEST(AffineWarp, BilinearBaseIndexComesFromTheBiasedTruncation) {
    // sx = 3 - 2^-40: the biased sum rounds up to 3, so x0 = 3 with a tiny
    // negative fraction, not x0 = 2 with a fraction near 1.
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 6, 1}, std::vector<float>{0, 0, 0, 1, 1e9f, 0,  //
                                                                                            0, 0, 0, 1, 1e9f, 0});
    const ImageBuffer out =
        affine(src, {1, 0, 3.0 - 0x1p-40, 0, 1, 0}, 1, 1, Interpolation::Linear, BorderMode::Constant, {0});
    const float fx = static_cast<float>(-0x1p-40);
    const float top = 1.0f + (1e9f - 1.0f) * fx;
    EXPECT_EQ(elements<float>(out)[0], top + (top - top) * 0.0f);
}

TEST(AffineWarp, FarPositionsAreClampedBeforeFolding) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({1, 7, 1}, std::vector<float>{0, 1, 2, 3, 4, 5, 6});
    const float want = static_cast<float>(2000000 % 7);
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
        EXPECT_EQ(elements<float>(affine(src, {1, 0, 1e9, 0, 1, 0}, 1, 1, interp, BorderMode::Wrap, {}))[0], want);
}

TEST(AffineWarp, NaNMatrixGivesFillOrNaNBlend) {
    const AffineMatrix bad{kNaN, 0, 0, 0, 1, 0};
    const ImageBuffer f = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(elements<float>(affine(f, bad, 1, 2, Interpolation::Linear, BorderMode::Constant, {6})),
              (std::vector<float>{6, 6}));
    for (float v : elements<float>(affine(f, bad, 1, 2, Interpolation::Linear, BorderMode::Replicate, {6})))
        EXPECT_TRUE(std::isnan(v));
    const ImageBuffer i = ImageBuffer::from_elements<int32_t>({2, 2, 1}, std::vector<int32_t>{1, 2, 3, 4});
    EXPECT_EQ(elements<int32_t>(affine(i, bad, 1, 2, Interpolation::Linear, BorderMode::Replicate, {6})),
              (std::vector<int32_t>{0, 0}));
    // Nearest: the NaN step becomes 0, so every column samples the row start.
    EXPECT_EQ(elements<int32_t>(affine(i, bad, 1, 2, Interpolation::Nearest, BorderMode::Replicate, {6})),
              (std::vector<int32_t>{1, 1}));
}

// The float32 affine warp with bilinear sampling, pixel by pixel from its
// rules: each position from its own indices, the biased truncation, each tap
// folded on its own, outside taps the channel fill values.
std::vector<float> affine_f32_reference(const ImageBuffer& src, const AffineMatrix& m, uint64_t oh, uint64_t ow,
                                        BorderMode mode, const std::vector<float>& fill) {
    const auto [h, w, c] = src.shape();
    const auto in = src.span<float>();
    auto tap = [&](int64_t x, int64_t y, uint64_t k) {
        const FoldedIndex fx = fold_index(x, w, mode), fy = fold_index(y, h, mode);
        return fx && fy ? in[(*fy * w + *fx) * c + k] : fill[k];
    };
    const auto s = warp_detail::make_affine_setup(m);
    std::vector<float> out;
    for (uint64_t j = 0; j < oh; ++j) {
        const double bx = m.b * static_cast<double>(j) + s.kx, by = m.e * static_cast<double>(j) + s.ky;
        for (uint64_t i = 0; i < ow; ++i) {
            const double sx = std::clamp(m.a * static_cast<double>(i) + bx, -2000000.0, 2000000.0);
            const double sy = std::clamp(m.d * static_cast<double>(i) + by, -2000000.0, 2000000.0);
            const int64_t x0 = trunc_saturate<int64_t>(sx + 2097152.0) - 2097152;
            const int64_t y0 = trunc_saturate<int64_t>(sy + 2097152.0) - 2097152;
            const float fx = static_cast<float>(sx - static_cast<double>(x0));
            const float fy = static_cast<float>(sy - static_cast<double>(y0));
            const bool block_outside = mode == BorderMode::Constant &&
                                       (x0 < -1 || x0 >= static_cast<int64_t>(w) || y0 < -1 || y0 >= static_cast<int64_t>(h));
            for (uint64_t k = 0; k < c; ++k) {
                if (block_outside) {
                    out.push_back(fill[k]);
                    continue;
                }
                const float p00 = tap(x0, y0, k), p01 = tap(x0 + 1, y0, k);
                const float p10 = tap(x0, y0 + 1, k), p11 = tap(x0 + 1, y0 + 1, k);
                const float top = p00 + (p01 - p00) * fx;
                const float bottom = p10 + (p11 - p10) * fx;
                out.push_back(top + (bottom - top) * fy);
            }
        }
    }
    return out;
}

TEST(AffineWarp, FloatBilinearFollowsThePixelRules) {
    const AffineMatrix mats[] = {{0.8660254037844387, -0.5, 4.3, 0.5, 0.8660254037844387, -3.1},
                                 {1, 0.7, -5, 0.2, 1, 1.5},
                                 {0.37, 0, -0.2, 0, 2.3, -4},
                                 {1.1, 0.2, -14.5, -0.3, 0.9, 11.25}};
    const std::vector<double> fill = {0.25, -7.5, 3e38};
    for (uint64_t c = 1; c <= 4; ++c) {
        std::vector<float> fill_values;
        for (uint64_t k = 0; k < c; ++k) fill_values.push_back(static_cast<float>(fill[std::min<uint64_t>(k, 2)]));
        for (Shape3 shape : {Shape3{13, 21, c}, Shape3{2, 7, c}}) {
            // Values in [-2, 2], with NaNs (signs and payloads), infinities and
            // huge values mixed in: the bottom-right pixels are read too.
            ImageBuffer src = ImageBuffer::allocate(ImageDtype::Float32, shape);
            uint64_t r = c * 977 + shape[0];
            const float specials[] = {kNaNf, -std::nanf("7"), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 3e38f, -0.0f};
            for (float& v : src.span<float>()) {
                const uint64_t z = splitmix(r);
                v = z % 16 == 0 ? specials[(z >> 8) % 6] : static_cast<float>(static_cast<double>(z >> 11) * 0x1p-51 - 2.0);
            }
            for (const AffineMatrix& m : mats)
                for (BorderMode mode : kModes) {
                    const auto want = affine_f32_reference(src, m, 17, 37, mode, fill_values);
                    const auto got = elements<float>(affine(src, m, 17, 37, Interpolation::Linear, mode, fill));
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t e = 0; e < got.size(); ++e) {
                        // Which NaN an operation on two returns is the compiler's
                        // choice of operand order; every other value is exact.
                        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
                        ASSERT_EQ(std::bit_cast<uint32_t>(got[e]), std::bit_cast<uint32_t>(want[e]))
                            << "x" << c << " " << shape[0] << "x" << shape[1] << " mode " << int(mode) << " element "
                            << e;
                    }
                }
        }
    }
}

TEST(AffineWarp, NearestFollowsTheFixedPointSum) {
    // With a = 1/3 the 32.32 step is 1431655765, a little short of a third:
    // far along the row the index lags the per-pixel float rounding. The
    // offset puts every third position on a whole pixel.
    const uint64_t w = 3 * 1024 * 8;
    std::vector<int32_t> ramp(w);
    for (uint64_t x = 0; x < w; ++x) ramp[x] = static_cast<int32_t>(x);
    const ImageBuffer src = ImageBuffer::from_elements<int32_t>({1, w, 1}, ramp);
    const AffineMatrix inv{1.0 / 3.0, 0, -1.0 / 6.0, 0, 1, 0};
    const auto got = elements<int32_t>(affine(src, inv, 1, w, Interpolation::Nearest, BorderMode::Replicate, {}));
    const auto s = warp_detail::make_affine_setup(inv);
    ASSERT_EQ(s.step_x, 1431655765);
    bool differs = false;
    for (uint64_t i = 0; i < w; ++i) {
        const int64_t X0 = warp_detail::fixed_row_start(s.kx, true);
        const int64_t want = ((X0 + static_cast<int64_t>(i) * s.step_x) >> 32) - 2097152;
        ASSERT_EQ(got[i], want) << i;
        const double sx = inv.a * static_cast<double>(i) + s.kx;
        differs = differs || want != static_cast<int64_t>(std::floor(sx + 0.5));
    }
    EXPECT_TRUE(differs);
}

}  // namespace
