// The uint8 affine warp: its fixed-point rounding and fill, the explicit
// gather kernel, and every path (explicit kernels, twins only, portable)
// against the pixel rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "ops/warp.hpp"
#include "ops/warp_affine_detail.hpp"
#include "ops/warp_affine_u8_avx2.hpp"
#include "ops/warp_sampling.hpp"
#include "support/buffers.hpp"
#include "support/warps.hpp"

using test_support::Values;
using test_support::bytes_of;
using test_support::elements;
using test_support::patterned;
using test_support::splitmix;

using namespace kavro;

namespace {

using test_support::affine;
using test_support::expect_every_path_gives;
using test_support::kIdentity;
using test_support::kModes;
using test_support::kNaN;


// ---- The affine warp of uint8 ---------------------------------------------------------

TEST(AffineWarpU8, HalfPixelShiftAveragesRoundingUp) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 4, 1}, std::vector<uint8_t>{0, 1, 10, 13});
    // Shifting by half a pixel gives each output the mean of columns i and i + 1 with a fraction
    // of 128/256, and a half rounds up: (0 + 1) / 2 = 0.5 stores 1, (1 + 10) / 2 = 5.5 stores 6
    // and (10 + 13) / 2 = 11.5 stores 12.
    EXPECT_EQ(elements<uint8_t>(affine(src, {1, 0, 0.5, 0, 1, 0}, 1, 3, Interpolation::Linear,
                                            BorderMode::Constant, {0})),
              (std::vector<uint8_t>{1, 6, 12}));
}

TEST(AffineWarpU8, FillIsConvertedThroughAFloat) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {2, 2, 3}, Values::AnyBits);
    // A shift of 50 columns puts the single output pixel's whole 2 x 2 block far past the source,
    // so in the constant border it shows only the fill.
    const AffineMatrix away{1, 0, 50, 0, 1, 0};
    auto filled = [&](std::vector<double> fill) {
        return elements<uint8_t>(affine(src, away, 1, 1, Interpolation::Linear, BorderMode::Constant, fill));
    };
    EXPECT_EQ(filled({7}), (std::vector<uint8_t>{7, 7, 7}));
    // Each fill value goes to its own channel. A short list repeats its last value for the
    // remaining channels, and values past the channel count are dropped.
    EXPECT_EQ(filled({1, 2}), (std::vector<uint8_t>{1, 2, 2}));
    EXPECT_EQ(filled({1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3}));
    // Each value is cast to float, has 0.5 added, is clamped to 0..255 and is then truncated: -0.2
    // gives 0.3 and stores 0, 255.7 gives 256.2 and clamps to 255, and 127.5 gives 128.
    EXPECT_EQ(filled({-0.2, 255.7, 127.5}), (std::vector<uint8_t>{0, 255, 128}));
    // 127.4 + 0.5 = 127.9 truncates to 127, and 300 clamps to 255. As the last value, 300 also
    // fills the third channel.
    EXPECT_EQ(filled({127.4, 300}), (std::vector<uint8_t>{127, 255, 255}));
    // An empty list gives a fill pixel of zeros.
    EXPECT_EQ(filled({}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(AffineWarpU8, ConstantBorderBlendsTheEdgeAndFillsBeyond) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({2, 2, 1}, std::vector<uint8_t>{100, 100, 100, 100});
    auto at = [&](double sx, Interpolation interp = Interpolation::Linear) {
        // Output pixel 0 samples sx (continuous x = sx + 0.5).
        return elements<uint8_t>(affine(src, {1, 0, sx, 0, 1, 0}, 1, 1, interp, BorderMode::Constant, {20}))[0];
    };
    // With sx = -0.5 the block starts at x0 = -1 with fraction 128, so the fill and column 0 weigh
    // half each: (20 + 100) / 2 = 60.
    EXPECT_EQ(at(-0.5), 60);    // halfway between the fill and column 0
    EXPECT_EQ(at(-1.0), 20);    // exactly on x = -1: the fill
    EXPECT_EQ(at(-1.01), 20);   // x0 = -2: the whole block is outside
    // Nearest picks the fill just past -0.5 but column 0 at -0.5 itself, so that tie goes towards
    // column 0.
    EXPECT_EQ(at(-0.51, Interpolation::Nearest), 20);
    EXPECT_EQ(at(-0.5, Interpolation::Nearest), 100);
}

TEST(AffineWarpU8, FarMatrixGivesFillOrEdge) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({2, 2, 1}, std::vector<uint8_t>{1, 2, 3, 4});
    // Offsets of 1e12 push both coordinates past the clamp range, x far to the right and y far
    // above row 0. Replicate therefore lands on row 0, column 1, which holds 2, and Constant gives
    // the fill.
    const AffineMatrix far{1, 0, 1e12, 0, 1, -1e12};
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        EXPECT_EQ(elements<uint8_t>(affine(src, far, 1, 2, interp, BorderMode::Constant, {9})),
                  (std::vector<uint8_t>{9, 9}));
        EXPECT_EQ(elements<uint8_t>(affine(src, far, 1, 2, interp, BorderMode::Replicate, {9})),
                  (std::vector<uint8_t>{2, 2}));
    }
}

TEST(AffineWarpU8, OtherBordersNeverProduceTheFill) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {6, 7, 1}, Values::AnyBits);
    // No source byte is 255 below, so a 255 would have to be the fill.
    ImageBuffer clipped = src.clone();
    // Taking each byte mod 200 leaves values 0..199. A rounded blend of such bytes is at most (199
    // x 65536 + 32768) >> 16 = 199, so the bound holds for Linear as well as Nearest.
    for (uint8_t& v : clipped.span<uint8_t>()) v = static_cast<uint8_t>(v % 200);
    const AffineMatrix turn{0.8, -0.6, 3, 0.6, 0.8, -2};
    for (BorderMode mode : {BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap, BorderMode::Reflect101})
        for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
            for (uint8_t v : elements<uint8_t>(affine(clipped, turn, 9, 9, interp, mode, {255})))
                EXPECT_LT(v, 200);
}

TEST(AffineWarpU8, AllBilinearInterpolationsAgree) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {9, 10, 3}, Values::AnyBits);
    const AffineMatrix m{0.9, 0.3, -1.2, -0.25, 1.1, 0.7};
    // For uint8 input, Cubic, Area and Lanczos are expected to give exactly the Linear bytes,
    // compared byte for byte.
    const auto linear = bytes_of(affine(src, m, 8, 11, Interpolation::Linear, BorderMode::Reflect, {1}));
    for (Interpolation i : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos})
        EXPECT_EQ(bytes_of(affine(src, m, 8, 11, i, BorderMode::Reflect, {1})), linear);
}

// The portable build of every path against the AVX2 twin and the explicit
// kernel, over widths that leave partial chunks and positions on all sides.
TEST(AffineWarpU8, VectorPathsGiveTheScalarBytes) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    const AffineMatrix mats[] = {{1, 0, 0, 0, 1, 0},
                                 {0.8660254037844387, -0.5, 4.3, 0.5, 0.8660254037844387, -3.1},
                                 {1.7, 0.2, -5.5, -0.1, 0.6, 2.25},
                                 {0.33, 0, 0.1, 0, 0.5, 0},
                                 {-1, 0, 21, 0, 1, 0.5}};
    // Sizes below and across the 64 x 32 output tiles.
    for (uint64_t c : {1, 3, 4, 6})
        for (uint64_t w : {2, 9, 23, 40, 133}) {
            // The widest source is also taller, so its 72 x 136 output spans several 64 x 32 tiles
            // in both directions. The other outputs have 19 rows and at most 43 columns, so each
            // fits in one tile.
            const uint64_t h = w == 133 ? 70 : 17;
            const ImageBuffer src = patterned(ImageDtype::Uint8, {h, w, c}, Values::AnyBits, w);
            for (const AffineMatrix& m : mats)
                for (BorderMode mode : kModes)
                    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
                        std::vector<uint8_t> scalar;
                        {
                            // The guard forces the portable paths only while it lives. The inner
                            // block ends it before the second call, which then runs on the default
                            // dispatch.
                            ForcePortablePathsForTesting portable;
                            // With two fill values, every channel after the first takes 5.
                            scalar = bytes_of(affine(src, m, h + 2, w + 3, interp, mode, {77, 5}));
                        }
                        const auto vector = bytes_of(affine(src, m, h + 2, w + 3, interp, mode, {77, 5}));
                        ASSERT_EQ(vector, scalar) << "c=" << c << " w=" << w << " mode " << int(mode);
                    }
        }
}

TEST(AffineWarpU8, GatherKernelBlendsOrDeclines) {
    if (!(cpu_has_avx2() && cpu_has_fma())) GTEST_SKIP() << "no AVX2/FMA on this CPU";
    const uint64_t h = 5, w = 6;
    const ImageBuffer src = patterned(ImageDtype::Uint8, {h, w, 3}, Values::AnyBits);
    const uint8_t* p = src.span<uint8_t>().data();
    const size_t len = src.size();
    uint64_t s = 3;
    // Positions carry eight fraction bits and an offset of 2097152 whole pixels. So x0 = (v >> 8)
    // - 2097152, the low byte is the fraction, and limit bounds x0 to 0..limit - 1.
    auto pos = [&](uint64_t limit) {
        return static_cast<int32_t>((2097152 + splitmix(s) % limit) * 256 + splitmix(s) % 256);
    };
    for (int round = 0; round < 200; ++round) {
        int32_t xs[8], ys[8];
        // Not the last block of rows: its last load would end past the source.
        for (int k = 0; k < 8; ++k) xs[k] = pos(w - 1), ys[k] = pos(h - 2);
        uint8_t got[24];
        // A return of 0 means no pixel was left over. No fill pointer is passed here.
        ASSERT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, nullptr, got), 0u);
        for (int k = 0; k < 8; ++k) {
            const int64_t x0 = (xs[k] >> 8) - 2097152, y0 = (ys[k] >> 8) - 2097152;
            // t points at the top-left tap. The other taps are one pixel right (3 bytes), one row
            // down (3 w bytes) and both.
            const uint8_t* t = p + (y0 * w + x0) * 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[3 * k + c], warp_detail::bilinear_blend_u8(t[c], t[3 + c], t[3 * w + c], t[3 * w + 3 + c],
                                                                         xs[k] & 255, ys[k] & 255));
        }
    }
    int32_t xs[8], ys[8];
    for (int k = 0; k < 8; ++k) xs[k] = ys[k] = 2097152 * 256;
    uint8_t out[24] = {};
    xs[5] = (2097152 + static_cast<int32_t>(w) - 1) * 256;  // x0 = W - 1: its right tap is outside
    // One declining lane leaves the whole chunk of eight, so the return is 8.
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, nullptr, out), 8u);
    xs[5] = 2097151 * 256;  // x0 = -1
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, nullptr, out), 8u);
    xs[5] = 2097152 * 256;
    // The bottom-right block: the load of its bottom taps would end past
    // the source.
    ys[2] = (2097152 + static_cast<int32_t>(h) - 2) * 256;
    xs[2] = (2097152 + static_cast<int32_t>(w) - 2) * 256;
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, nullptr, out), 8u);
    for (uint8_t v : out) EXPECT_EQ(v, 0) << "a declined chunk writes nothing";

    // A run stops at the first block it declines: a good block, then the
    // declined one, leave eight pixels and write the first block only.
    int32_t run_x[16], run_y[16];
    for (int k = 0; k < 16; ++k) run_x[k] = run_y[k] = 2097152 * 256;
    run_x[11] = 2097151 * 256;  // x0 = -1 in the second block
    uint8_t run_out[48] = {};
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, run_x, run_y, 16, nullptr, run_out), 8u);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(run_out[3 * k + c], p[c]) << "pixel " << k;  // position (0, 0)
    for (int i = 24; i < 48; ++i) EXPECT_EQ(run_out[i], 0) << "byte " << i;
    // Fewer than eight pixels are left whole.
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, run_x, run_y, 7, nullptr, run_out), 7u);
}

TEST(AffineWarpU8, GatherKernelTakesTheFillPixelOutsideInTheConstantBorder) {
    if (!(cpu_has_avx2() && cpu_has_fma())) GTEST_SKIP() << "no AVX2/FMA on this CPU";
    const int64_t h = 5, w = 6;
    const ImageBuffer src = patterned(ImageDtype::Uint8, {5, 6, 3}, Values::AnyBits);
    const uint8_t* p = src.span<uint8_t>().data();
    const size_t len = src.size();
    const uint8_t fill[3] = {11, 222, 33};
    // tap mirrors the constant border: any tap outside the 6 x 5 source reads the fill pixel's
    // channel instead.
    auto tap = [&](int64_t x, int64_t y, int c) -> uint32_t {
        return x >= 0 && x < w && y >= 0 && y < h ? p[(y * w + x) * 3 + c] : fill[c];
    };
    // Whether a 2 x 2 block at (x0, y0) reads the last source pixel.
    auto reads_last = [&](int64_t x0, int64_t y0) { return x0 >= w - 2 && x0 <= w - 1 && y0 >= h - 2 && y0 <= h - 1; };
    uint64_t s = 5;
    for (int round = 0; round < 300; ++round) {
        int32_t xs[8], ys[8];
        for (int k = 0; k < 8; ++k) {
            // Blocks inside, on every edge, and beyond it by up to three pixels.
            int64_t x0, y0;
            // x0 is drawn from -4..7 and y0 from -4..6. Blocks touching the last source pixel are
            // drawn again, because the kernel declines them, as the end of this test shows.
            do {
                x0 = static_cast<int64_t>(splitmix(s) % 12) - 4;
                y0 = static_cast<int64_t>(splitmix(s) % 11) - 4;
            } while (reads_last(x0, y0));
            xs[k] = static_cast<int32_t>((2097152 + x0) * 256 + static_cast<int64_t>(splitmix(s) % 256));
            ys[k] = static_cast<int32_t>((2097152 + y0) * 256 + static_cast<int64_t>(splitmix(s) % 256));
        }
        uint8_t got[24];
        // With a fill pointer, blocks partly or wholly outside the source are blended rather than
        // declined, so every chunk here completes.
        ASSERT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, got), 0u);
        for (int k = 0; k < 8; ++k) {
            const int64_t x0 = (xs[k] >> 8) - 2097152, y0 = (ys[k] >> 8) - 2097152;
            const uint32_t fx = xs[k] & 255, fy = ys[k] & 255;
            for (int c = 0; c < 3; ++c) {
                // The weights are in 1/256 per axis and sum to 65536. Adding 32768 before the
                // shift rounds to nearest with halves going up.
                const uint32_t sum = tap(x0, y0, c) * (256 - fx) * (256 - fy) + tap(x0 + 1, y0, c) * fx * (256 - fy) +
                                     tap(x0, y0 + 1, c) * (256 - fx) * fy + tap(x0 + 1, y0 + 1, c) * fx * fy;
                ASSERT_EQ(got[3 * k + c], (sum + 32768) >> 16) << "x0 " << x0 << " y0 " << y0;
            }
        }
    }
    // A lane whose block reads the last pixel declines the block.
    int32_t xs[8], ys[8];
    for (int k = 0; k < 8; ++k) xs[k] = ys[k] = 2097150 * 256;  // (-2, -2): all fill
    // Lane 3's block at (w - 1, h - 2) reads the last pixel (5, 4) as its bottom-left tap, and its
    // right taps are outside.
    xs[3] = static_cast<int32_t>((2097152 + w - 1) * 256);
    ys[3] = static_cast<int32_t>((2097152 + h - 2) * 256);
    uint8_t out[24] = {};
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, out), 8u);
    for (uint8_t v : out) EXPECT_EQ(v, 0) << "a declined chunk writes nothing";
    xs[3] = ys[3] = 2097150 * 256;
    // Once lane 3 also sits at (-2, -2), every tap is the fill. The weights sum to 65536, so each
    // byte equals the fill exactly.
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, out), 0u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], fill[i % 3]) << "byte " << i;
}

// The uint8 affine warp pixel by pixel from its rules: each column's position
// by its own saturating multiply-add and clamp, each tap folded on its own.
std::vector<uint8_t> affine_u8_reference(const ImageBuffer& src, const AffineMatrix& m, uint64_t oh, uint64_t ow,
                                         Interpolation interp, BorderMode mode, const std::vector<double>& fill) {
    const auto [h, w, c] = src.shape();
    const auto in = src.span<uint8_t>();
    // The fill pixel follows the rule the fill test checks: per channel, the last fill value
    // repeated, cast to float, rounded by adding 0.5 and clamped to 0..255. An empty list leaves
    // zeros.
    std::vector<uint32_t> fill_px(c, 0);
    for (uint64_t k = 0; k < c && !fill.empty(); ++k) {
        const float f = static_cast<float>(fill[std::min<uint64_t>(k, fill.size() - 1)]);
        fill_px[k] = static_cast<uint32_t>(std::min(std::max(f + 0.5f, 0.0f), 255.0f));
    }
    auto tap = [&](int64_t x, int64_t y, uint64_t k) -> uint32_t {
        // fold_index maps an index into the source by the border mode or returns nothing. A tap
        // with either axis empty takes the fill pixel.
        const FoldedIndex fx = fold_index(x, w, mode), fy = fold_index(y, h, mode);
        return fx && fy ? in[(*fy * w + *fx) * c + k] : fill_px[k];
    };
    const auto s = warp_detail::make_affine_setup(m);
    const bool nearest = interp == Interpolation::Nearest;
    std::vector<uint8_t> out;
    for (uint64_t j = 0; j < oh; ++j) {
        const double jd = static_cast<double>(j);
        // Each row's start comes from the matrix's second column times the row index plus the
        // setup offsets, in fixed point, with the nearest flag passed through.
        const int64_t rx = warp_detail::fixed_row_start(m.b * jd + s.kx, nearest);
        const int64_t ry = warp_detail::fixed_row_start(m.e * jd + s.ky, nearest);
        for (uint64_t i = 0; i < ow; ++i) {
            // The position has 32 fraction bits and an offset of 2097152 pixels, so X >> 32 minus
            // that offset is the whole pixel.
            const int64_t X = warp_detail::fixed_column(rx, i, s.step_x);
            const int64_t Y = warp_detail::fixed_column(ry, i, s.step_y);
            if (nearest) {
                // Nearest takes the whole part of X as it stands, with no 1/256 rounding.
                for (uint64_t k = 0; k < c; ++k) out.push_back(static_cast<uint8_t>(tap((X >> 32) - 2097152, (Y >> 32) - 2097152, k)));
                continue;
            }
            // Adding 1 << 23, half of 1/256 at this scale, rounds the position to the nearest
            // 1/256 before bits 24..31 become the eight-bit fraction. For example, a fraction of
            // 0.75 is 3 << 30, and the sum's bits 24..31 hold 192.
            const int64_t vx = X + (int64_t{1} << 23), vy = Y + (int64_t{1} << 23);
            const int64_t x0 = (vx >> 32) - 2097152, y0 = (vy >> 32) - 2097152;
            const uint32_t fx = static_cast<uint32_t>((vx >> 24) & 255), fy = static_cast<uint32_t>((vy >> 24) & 255);
            // With x0 < -1 or x0 >= w, or likewise for y, no tap of the 2 x 2 block touches the
            // source, so the Constant border writes the fill outright. x0 = -1 still reaches
            // column 0.
            const bool block_outside = mode == BorderMode::Constant &&
                                       (x0 < -1 || x0 >= static_cast<int64_t>(w) || y0 < -1 || y0 >= static_cast<int64_t>(h));
            for (uint64_t k = 0; k < c; ++k) {
                if (block_outside) {
                    out.push_back(static_cast<uint8_t>(fill_px[k]));
                    continue;
                }
                // Each term is a tap times two weights of at most 256, so the sum is at most 255 x
                // 65536 and fits in 32 bits. For example, taps 0 and 200 with fx = 64 and fy = 0
                // give 3276800, and (3276800 + 32768) >> 16 = 50.
                const uint32_t sum = tap(x0, y0, k) * (256 - fx) * (256 - fy) + tap(x0 + 1, y0, k) * fx * (256 - fy) +
                                     tap(x0, y0 + 1, k) * (256 - fx) * fy + tap(x0 + 1, y0 + 1, k) * fx * fy;
                out.push_back(static_cast<uint8_t>((sum + 32768) >> 16));
            }
        }
    }
    return out;
}

TEST(AffineWarpU8, EveryPathFollowsThePixelRules) {
    const double co = std::cos(1.745), si = std::sin(1.745);
    const std::pair<const char*, AffineMatrix> mats[] = {
        {"turn 30", {0.8660254037844387, -0.5, 4.3, 0.5, 0.8660254037844387, -3.1}},
        {"turn 100, scaled", {1.3 * co, -1.3 * si, 15.2, 1.3 * si, 1.3 * co, 2.7}},
        {"shear", {1, 0.7, -5, 0.2, 1, 1.5}},
        {"shrink and stretch", {0.37, 0, -0.2, 0, 2.3, -4}},
        {"mostly outside", {1.1, 0.2, -14.5, -0.3, 0.9, 11.25}},
        // Rows whose positions cross +-2000000 on the way out and on the way in.
        {"out of the clamp range", {0.9, 0.1, 1999985.3, -0.2, 1, -1999990.6}},
        {"into the clamp range", {-0.9, 0.1, 2000010.3, 0.2, 1, -2000010.6}},
        {"steps that saturate", {3e18, 0, 0, 0, -2e18, 4}},
        {"NaN", {kNaN, 0, 0, 0, 1, 0}},
    };
    // For each matrix, every path's bytes are compared with the reference above, both using the
    // same m.
    for (const auto& [name, m] : mats)
        expect_every_path_gives(
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return affine(src, m, oh, ow, interp, mode, fill); },
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return affine_u8_reference(src, m, oh, ow, interp, mode, fill); },
            name);
}

TEST(AffineWarpU8, SinglePixelSideKeepsValuesOnPixels) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 4, 1}, std::vector<uint8_t>{9, 40, 90, 160});
    // On-pixel positions give both fractions 0, so the top-left tap carries all 65536 of the
    // weight. The row below, which would read the fill 255, weighs nothing.
    EXPECT_EQ(elements<uint8_t>(affine(src, kIdentity, 1, 4, Interpolation::Linear, BorderMode::Constant, {255})),
              (std::vector<uint8_t>{9, 40, 90, 160}));
}

}  // namespace
