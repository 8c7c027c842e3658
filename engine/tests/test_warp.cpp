// The warp kernels: the shared coordinate sampling, the affine warp of every
// element type (the uint8 one with its vector paths), the perspective warp and
// the displacement remap.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "ops/copy/flip.hpp"
#include "ops/warp/remap.hpp"
#include "ops/warp/warp_affine_detail.hpp"
#include "ops/warp/warp_affine_u8_avx2.hpp"
#include "ops/warp/warp_image.hpp"
#include "ops/warp/warp_perspective_detail.hpp"
#include "ops/warp/warp_sampling.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::Values;
using test_support::bytes_of;
using test_support::elements;
using test_support::kAllDtypes;
using test_support::patterned;
using test_support::splitmix;

using namespace kavro;

namespace {

// Quiet NaN used both as a matrix entry and as a sampling position, to pin what the kernels do
// with positions that no comparison can order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// The five border modes every sweep walks through; the messages print them by their integer value,
// so a failure names the mode by its position in the enum.
constexpr BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                                 BorderMode::Reflect101};
// All five interpolations; the identity test runs each one, and the uint8 affine test below
// expects Cubic, Area and Lanczos to give the same bytes as Linear.
constexpr Interpolation kInterpolations[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                             Interpolation::Area, Interpolation::Lanczos};

// Nearest sampling only moves elements, so any bits must come through; a
// blend computes its values, so it gets values a weight of 0 reproduces.
Values values_for(Interpolation interp) {
    // The identity and shift tests compare bytes, so a blended path needs source values that
    // survive a multiply by 1 and an add of 0 times a neighbour, which NaNs and infinities would
    // not.
    return interp == Interpolation::Nearest ? Values::AnyBits : Values::Blendable;
}

// The kernels with the fill list given in place.
ImageBuffer affine(const ImageBuffer& src, const AffineMatrix& inverse, uint64_t h, uint64_t w, Interpolation interp,
                   BorderMode mode, const std::vector<double>& fill) {
    // The output is h x w with the source's channel count; the inverse matrix maps output
    // positions back into the source.
    return warp_affine(src, inverse, {h, w}, interp, mode, fill);
}
ImageBuffer perspective(const ImageBuffer& src, uint64_t h, uint64_t w, Interpolation interp, BorderMode mode,
                        const std::vector<double>& fill, const Homography& inverse) {
    // Same order as affine() except that the homography comes last; it is handed to
    // warp_perspective as the inverse map.
    return warp_perspective(src, inverse, {h, w}, interp, mode, fill);
}

// Constant displacement fields of h x w values.
DisplacementField constant_field(uint64_t h, uint64_t w, float v) {
    // Every entry holds v; remap_displacement requires exactly h * w values per field, and the
    // last DisplacementRemap test expects InternalError for fewer.
    return {h, w, std::vector<float>(h * w, v)};
}
ImageBuffer remap(const ImageBuffer& src, Interpolation interp, BorderMode mode, const std::vector<double>& fill,
                  const DisplacementField& dx, const DisplacementField& dy) {
    // The output always has the source's height and width, so every field passed here must be
    // src.height() x src.width().
    return remap_displacement(src, dx, dy, {src.height(), src.width()}, interp, mode, fill);
}

// Read as the references below read it: a and b multiply the output column and row to give source
// x, d and e do the same for y, and c and f translate, so {1, 0, -tx, 0, 1, -ty} is a whole-pixel
// shift by (tx, ty).
const AffineMatrix kIdentity{1, 0, 0, 0, 1, 0};
// A default-constructed homography, which the identity test expects to leave every pixel in place.
const Homography kIdentityH{};

// ---- Identity warps ----------------------------------------------------------------

struct IdentityCase {
    ImageDtype dtype;
    // Height, width and channels, the order PrintTo prints them in.
    Shape3 shape;
};

// gtest calls this overload to name a failing parameter, so the report shows the dtype and shape
// rather than raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << dtype_name(c.dtype) << " " << c.shape[0] << "x" << c.shape[1] << "x" << c.shape[2];
}

class IdentityWarp : public ::testing::TestWithParam<IdentityCase> {};

// Each pixel centre maps onto itself, so every neighbour tap has weight 0 and every fold lands
// inside; the fill values can only enter multiplied by zero.
TEST_P(IdentityWarp, ReproducesEveryBufferBitForBit) {
    const auto [dtype, shape] = GetParam();
    // Two finite fill values; with three or more channels the last one repeats, and being finite
    // they vanish under a zero weight.
    const std::vector<double> fill = {3.0, 200.0};
    for (Interpolation interp : kInterpolations) {
        // Nearest copies any bits; a blend at weight 0 reproduces finite values.
        const ImageBuffer src = patterned(dtype, shape, values_for(interp));
        for (BorderMode mode : kModes) {
            SCOPED_TRACE(::testing::Message() << "interp " << int(interp) << " mode " << int(mode));
            // The affine, perspective and remap identities must all reproduce the source exactly,
            // in every border mode.
            const ImageBuffer a = affine(src, kIdentity, shape[0], shape[1], interp, mode, fill);
            ASSERT_EQ(a.shape(), shape);
            EXPECT_EQ(bytes_of(a), bytes_of(src));
            const ImageBuffer p = perspective(src, shape[0], shape[1], interp, mode, fill, kIdentityH);
            ASSERT_EQ(p.shape(), shape);
            EXPECT_EQ(bytes_of(p), bytes_of(src));
            // Zero fields, and negative zeros, land every position on its own centre.
            for (float zero : {0.0f, -0.0f}) {
                const DisplacementField z = constant_field(shape[0], shape[1], zero);
                const ImageBuffer r = remap(src, interp, mode, fill, z, z);
                ASSERT_EQ(r.shape(), shape);
                EXPECT_EQ(bytes_of(r), bytes_of(src));
            }
        }
    }
}

// Every dtype crossed with seven shapes: a single pixel, a single row, a single column, and
// channel counts from 1 to 5.
std::vector<IdentityCase> identity_cases() {
    std::vector<IdentityCase> cases;
    for (ImageDtype d : kAllDtypes)
        for (Shape3 s : {Shape3{1, 1, 1}, Shape3{1, 9, 3}, Shape3{7, 1, 2}, Shape3{5, 13, 3}, Shape3{6, 11, 1},
                         Shape3{4, 9, 4}, Shape3{3, 17, 5}})
            cases.push_back({d, s});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, IdentityWarp, ::testing::ValuesIn(identity_cases()));

// ---- Quarter turns -----------------------------------------------------------------

// The inverse of a quarter turn counter-clockwise of an H x W image, in
// continuous coordinates (the forward maps of the geometric ops).
AffineMatrix quarter_turn_inverse(int k, uint64_t h, uint64_t w) {
    const double H = static_cast<double>(h), W = static_cast<double>(w);
    switch (k) {
        // With continuous coordinates the output centre (x + 0.5, y + 0.5) maps to source (W - y -
        // 0.5, x + 0.5), that is column W - 1 - y and row x; the output is W rows by H columns.
        case 1: return {0, -1, W, 1, 0, 0};   // forward (0, 1, 0; -1, 0, W)
        // Half a turn sends centre (x + 0.5, y + 0.5) to (W - x - 0.5, H - y - 0.5), so applying
        // it twice gives back the identity.
        case 2: return {-1, 0, W, 0, -1, H};  // its own inverse
        // k = 3: output centre (x + 0.5, y + 0.5) maps to source column y and row H - 1 - x.
        default: return {0, 1, 0, -1, 0, H};  // forward (0, -1, H; 1, 0, 0)
    }
}

// Every output centre falls on a source centre, so Nearest must match rotate90_image byte for byte
// for every dtype, including arbitrary bit patterns.
TEST(AffineWarp, QuarterTurnsWithNearestEqualTheQuarterTurnKernel) {
    for (ImageDtype d : kAllDtypes)
        for (uint64_t c : {1, 3, 5}) {
            const ImageBuffer src = patterned(d, {5, 8, c}, Values::AnyBits);
            for (int k = 1; k <= 3; ++k) {
                // The source is 5 x 8; an odd number of quarter turns swaps the sides to 8 x 5, a
                // half turn keeps them.
                const uint64_t oh = k == 2 ? 5 : 8, ow = k == 2 ? 8 : 5;
                // The fill value 1.0 is never reached: every sampled position lies inside the
                // source.
                const ImageBuffer out = affine(src, quarter_turn_inverse(k, 5, 8), oh, ow, Interpolation::Nearest,
                                                    BorderMode::Constant, std::vector<double>{1.0});
                EXPECT_EQ(bytes_of(out), bytes_of(rotate90_image(src, static_cast<uint8_t>(k))))
                    << dtype_name(d) << " c=" << c << " k=" << k;
            }
        }
}

// ---- Integer shifts against the folding oracle --------------------------------------

// out(y, x) = src(fold(y - ty), fold(x - tx)), or the fill pixel where a fold
// gives none: what a whole-pixel shift must give in both interpolations.
template <class T>
std::vector<T> shifted_oracle(const ImageBuffer& src, int64_t tx, int64_t ty, BorderMode mode, T fill) {
    // Builds out(y, x) directly from whole-pixel source indices, with no sampling code, so it is
    // independent of every kernel under test.
    const auto [h, w, c] = src.shape();
    const auto in = src.span<T>();
    std::vector<T> out;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            // fold_index maps an out-of-range index into [0, w) according to the mode, or gives no
            // index, and then the oracle uses the fill.
            const FoldedIndex fx = fold_index(static_cast<int64_t>(x) - tx, w, mode);
            const FoldedIndex fy = fold_index(static_cast<int64_t>(y) - ty, h, mode);
            // A single fill value serves every channel, matching the one-element fill list the
            // test passes.
            for (uint64_t k = 0; k < c; ++k) out.push_back(fx && fy ? in[(*fy * w + *fx) * c + k] : fill);
        }
    return out;
}

TEST(Warps, IntegerShiftsFollowTheFoldingOracle) {
    // One fill value: the kernels repeat the last list entry for the channels that follow, so
    // every channel's fill is 9.
    const std::vector<double> fill = {9.0};
    for (ImageDtype d : kAllDtypes)
        for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
            for (BorderMode mode : kModes)
                for (auto [tx, ty] : {std::pair{3, -2}, std::pair{-7, 5}, std::pair{13, 0}, std::pair{0, -9}}) {
                  for (Shape3 shape : {Shape3{6, 5, 2}, Shape3{37, 70, 3}}) {
                    const ImageBuffer src = patterned(d, shape, values_for(interp));
                    // The inverse of a shift by (tx, ty) is a shift by (-tx, -ty); the
                    // homography's third row 0, 0, 1 makes it the same map.
                    const AffineMatrix inv{1, 0, -double(tx), 0, 1, -double(ty)};
                    const Homography hinv{1, 0, -double(tx), 0, 1, -double(ty), 0, 0, 1};
                    const uint64_t h = shape[0], w = shape[1];
                    dispatch_dtype(d, [&](auto tag) {
                        using T = typename decltype(tag)::type;
                        // Whole shifts put every tap on a centre, so Linear must give exactly what
                        // Nearest gives; one oracle serves both interpolations.
                        const auto want = bytes_of(shifted_oracle<T>(src, tx, ty, mode, T(9)));
                        EXPECT_EQ(bytes_of(affine(src, inv, h, w, interp, mode, fill)), want)
                            << dtype_name(d) << " affine interp " << int(interp) << " mode " << int(mode) << " " << tx
                            << "," << ty;
                        EXPECT_EQ(bytes_of(perspective(src, h, w, interp, mode, fill, hinv)), want)
                            << dtype_name(d) << " perspective interp " << int(interp) << " mode " << int(mode) << " "
                            << tx << "," << ty;
                        // The displacement remap samples src at (x + dx, y + dy), so constant
                        // offsets of -tx and -ty reproduce the same shift.
                        EXPECT_EQ(bytes_of(remap(src, interp, mode, fill, constant_field(h, w, float(-tx)),
                                                 constant_field(h, w, float(-ty)))),
                                  want)
                            << dtype_name(d) << " remap interp " << int(interp) << " mode " << int(mode) << " " << tx
                            << "," << ty;
                    });
                  }
                }
}

// ---- The shared sampling routine: hand-computed cases --------------------------------

// One output row of positions (xs[k], ys[k]) sampled from `src`.
template <class T>
std::vector<T> sample_at(const ImageBuffer& src, const std::vector<std::pair<double, double>>& pos,
                         Interpolation interp, BorderMode mode, const std::vector<double>& fill) {
    // remap_by_coordinates calls the generator once per output row with arrays of that row's
    // width; here there is one row whose positions come from pos. Positions are pixel indices:
    // whole numbers are pixel centres.
    const ImageBuffer out =
        remap_by_coordinates<T>(src, {1, pos.size()}, interp, mode, fill, [&](uint64_t, double* xs, double* ys) {
            for (size_t k = 0; k < pos.size(); ++k) {
                xs[k] = pos[k].first;
                ys[k] = pos[k].second;
            }
        });
    return elements<T>(out);
}

// Worked cases: -0.5 rounds up to column 0 (value 1); -0.5000001 rounds to column -1 and gets the
// fill; 2.5 rounds to 3, past width 3, so it gets the fill; (1.5, 0.5) rounds to (2, 1), value 6;
// (0.4, 1.49) rounds to (0, 1), value 4.
TEST(WarpSampling, NearestRoundsHalvesUpAndFillsOutside) {
    // A 2 x 3 single-channel float image 1..6.
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 3, 1}, std::vector<float>{1, 2, 3, 4, 5, 6});
    const auto got = sample_at<float>(src, {{-0.5, 0}, {-0.5000001, 0}, {2.5, 0}, {1.5, 0.5}, {0.4, 1.49}},
                                      Interpolation::Nearest, BorderMode::Constant, {-1.0});
    EXPECT_EQ(got, (std::vector<float>{1, -1, -1, 6, 4}));
}

TEST(WarpSampling, BilinearBlendsTheFillAtTheEdgeInTheConstantMode) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({1, 2, 1}, std::vector<float>{10, 20});
    // sx = -0.25: x0 = -1 is the fill (2), weight 1 - 0.75; sx = -1.5: the
    // whole block is outside; sx = 1.5: column 1 with the fill beyond.
    const auto got = sample_at<float>(src, {{-0.25, 0}, {-1.5, 0}, {1.5, 0}, {0.5, 0}, {2.0, 0}},
                                      Interpolation::Linear, BorderMode::Constant, {2.0});
    // Worked values: 2 + 8 x 0.75 = 8; at 1.5, 20 blended halfway to 2 gives 11; 0.5 gives 15; at
    // 2.0, x0 = 2 equals the width, so the whole block is outside and the fill comes back
    // unblended.
    EXPECT_EQ(got, (std::vector<float>{2.0f + (10.0f - 2.0f) * 0.75f, 2.0f, 20.0f + (2.0f - 20.0f) * 0.5f, 15.0f, 2.0f}));
}

TEST(WarpSampling, ByteQuantisesThePositionBeforeSplittingIt) {
    // uint8 positions are rounded to 1/256 of a pixel before the split into index and fraction:
    // 2.999 x 256 = 767.744 becomes 768, exactly column 3 with fraction 0, so the value is 200.
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 5, 1}, std::vector<uint8_t>{0, 1, 100, 200, 250});
    // 2.999 quantises to column 3 exactly; -0.001 to column 0 with no fill;
    // 0.5 between 0 and 1 rounds half up.
    const auto got = sample_at<uint8_t>(src, {{2.999, 0}, {-0.001, 0}, {0.5, 0}, {2.5, 0}},
                                        Interpolation::Linear, BorderMode::Constant, {255.0});
    // At 0.5 the fraction is 128/256, and the sum 1 x 128 x 256 + 32768 shifted down by 16 gives
    // 1, so the half rounds up; at 2.5, 100 and 200 average to 150.
    EXPECT_EQ(got, (std::vector<uint8_t>{200, 0, 1, 150}));
    const ImageBuffer f = ImageBuffer::from_elements<float>({1, 2, 1}, std::vector<float>{8, 8});
    // Float keeps a trace of the fill at -0.001.
    EXPECT_NE(sample_at<float>(f, {{-0.001, 0}}, Interpolation::Linear, BorderMode::Constant, {0.0})[0], 8.0f);
}

// Replicate keeps every tap inside, so only the rounding of the blended value into each integer
// type is tested.
TEST(WarpSampling, StoresEachElementTypeByItsRule) {
    // Halfway between 0 and 1, and between 0 and -1.
    const ImageBuffer u16 = ImageBuffer::from_elements<uint16_t>({1, 2, 1}, std::vector<uint16_t>{0, 1});
    EXPECT_EQ(sample_at<uint16_t>(u16, {{0.5, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<uint16_t>{1});
    const ImageBuffer i32 = ImageBuffer::from_elements<int32_t>({1, 3, 1}, std::vector<int32_t>{0, 1, -1});
    // Worked values: 0.5 between 0 and 1 stores 1; 1.5 gives 1 + (-1 - 1) x 0.5 = 0; 1.25 gives
    // 0.5, which stores 1.
    EXPECT_EQ(sample_at<int32_t>(i32, {{0.5, 0}, {1.5, 0}, {1.25, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              (std::vector<int32_t>{1, 0, 1}));
    // 0 and -1 at one half: -0.5 rounds away from zero.
    const ImageBuffer neg = ImageBuffer::from_elements<int32_t>({1, 2, 1}, std::vector<int32_t>{0, -1});
    EXPECT_EQ(sample_at<int32_t>(neg, {{0.5, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<int32_t>{-1});
    // int32 beyond 2^24 blends with float rounding; nearest copies exactly.
    const ImageBuffer big = ImageBuffer::from_elements<int32_t>({1, 2, 1}, std::vector<int32_t>{16777217, 16777217});
    // 16777217 is 2^24 + 1, which float cannot hold; the blend goes through float even with every
    // weight on one tap, so it stores 16777216.
    EXPECT_EQ(sample_at<int32_t>(big, {{0.0, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<int32_t>{16777216});
    EXPECT_EQ(sample_at<int32_t>(big, {{0.0, 0}}, Interpolation::Nearest, BorderMode::Replicate, {}),
              std::vector<int32_t>{16777217});
}

TEST(WarpSampling, FillPixelPerElementType) {
    const auto outside = std::vector<std::pair<double, double>>{{-5, -5}};
    // Samples (-5, -5), outside the 2 x 2 source in Constant mode, so the output is exactly the
    // fill pixel, read back as doubles for comparison.
    auto fill_of = [&](ImageDtype d, std::vector<double> fill, uint64_t channels) {
        const ImageBuffer src = patterned(d, {2, 2, channels}, Values::AnyBits);
        return dispatch_dtype(d, [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::vector<double> got;
            for (T v : sample_at<T>(src, outside, Interpolation::Nearest, BorderMode::Constant, fill))
                got.push_back(static_cast<double>(v));
            return got;
        });
    };
    // Each type rounds and saturates: uint8 254.6 gives 255, -3 gives 0, 300 gives 255, 127.5
    // gives 128; uint16 70000 saturates to 65535 and 0.49 gives 0; int32 rounds halves away from
    // zero and saturates 1e12 to INT32_MAX.
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {254.6, -3, 300, 127.5}, 4), (std::vector<double>{255, 0, 255, 128}));
    EXPECT_EQ(fill_of(ImageDtype::Uint16, {70000, 0.49}, 2), (std::vector<double>{65535, 0}));
    EXPECT_EQ(fill_of(ImageDtype::Int32, {2.5, -2.5, 1e12}, 3), (std::vector<double>{3, -3, 2147483647}));
    // Float keeps the fill as the nearest float to 0.1, not as the double.
    EXPECT_EQ(fill_of(ImageDtype::Float32, {0.1}, 1), (std::vector<double>{static_cast<double>(0.1f)}));
    // Short lists repeat their last value, an empty list gives zeros, extra
    // values are ignored.
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {1, 2}, 3), (std::vector<double>{1, 2, 2}));
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {}, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(fill_of(ImageDtype::Uint16, {1, 2, 3, 4}, 3), (std::vector<double>{1, 2, 3}));
}

// The expectations treat a NaN coordinate as far off on the negative side: Constant gives the
// fill, Replicate gives pixel (0, 0) with value 1.
TEST(WarpSampling, NaNPositionsSampleTheFarCorner) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{1, 2, 3, 4});
    // The second position has only x NaN, so under Replicate it still clamps to column 0 of row 0.
    const std::vector<std::pair<double, double>> nan = {{kNaN, kNaN}, {kNaN, 0.0}};
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        EXPECT_EQ(sample_at<float>(src, nan, interp, BorderMode::Constant, {7}), (std::vector<float>{7, 7}));
        EXPECT_EQ(sample_at<float>(src, nan, interp, BorderMode::Replicate, {7}), (std::vector<float>{1, 1}));
        // -2000000 folds to an even index with wrap and to 0 or 1 with the
        // mirrors on a side of 2.
        const auto fold0 = *fold_index(-2000000, 2, BorderMode::Reflect);
        EXPECT_EQ(sample_at<float>(src, {{kNaN, 1.0}}, interp, BorderMode::Reflect, {7}),
                  std::vector<float>{fold0 == 0 ? 3.0f : 4.0f});
    }
}

// On a side of one pixel, Reflect101 folds every index, including a blend's second tap, to index
// 0, so both interpolations return the only value.
TEST(WarpSampling, Reflect101OnASinglePixelSideFoldsToIt) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 1, 1}, std::vector<uint16_t>{42});
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
        EXPECT_EQ(sample_at<uint16_t>(src, {{-3.3, 7.6}, {2.5, -0.5}}, interp, BorderMode::Reflect101, {1}),
                  (std::vector<uint16_t>{42, 42}));
}

// ---- The displacement remap ---------------------------------------------------------

// Whole-pixel offsets that differ from pixel to pixel, a few times the side of
// the small shapes so that every mode folds more than once: output (x, y)
// shows src(fold(y + dy), fold(x + dx)), or the fill pixel.
TEST(DisplacementRemap, PerPixelWholeOffsetsFollowTheFoldingOracle) {
    const std::vector<double> fill = {9.0, 4.0};
    for (Shape3 shape : {Shape3{5, 4, 2}, Shape3{9, 13, 3}, Shape3{1, 7, 1}, Shape3{6, 1, 4}}) {
        const auto [h, w, c] = shape;
        // Seeds the generator from the shape, so each shape gets its own field and every run
        // reproduces it; splitmix advances s on each call.
        uint64_t s = h * 31 + w;
        DisplacementField dx{h, w, {}}, dy{h, w, {}};
        for (uint64_t k = 0; k < h * w; ++k) {
            // Whole offsets in [-18, 18], several times the 5- to 13-pixel sides; floats hold them
            // exactly.
            dx.values.push_back(static_cast<float>(static_cast<int64_t>(splitmix(s) % 37) - 18));
            dy.values.push_back(static_cast<float>(static_cast<int64_t>(splitmix(s) % 37) - 18));
        }
        for (ImageDtype d : kAllDtypes)
            for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
                for (BorderMode mode : kModes) {
                    // The source depends on the interpolation, so it is rebuilt inside the loop,
                    // while the field stays the same for all dtypes and modes.
                    const ImageBuffer src = patterned(d, shape, values_for(interp));
                    dispatch_dtype(d, [&](auto tag) {
                        using T = typename decltype(tag)::type;
                        const auto in = src.span<T>();
                        // fill {9, 4} extended per channel: the second value repeats for the third
                        // and fourth channels of the four-channel shape.
                        const std::vector<T> fill_px = {T(9), T(4), T(4), T(4)};
                        std::vector<T> want;
                        for (uint64_t y = 0; y < h; ++y)
                            for (uint64_t x = 0; x < w; ++x) {
                                // The cast to int64 is exact because every offset is a whole
                                // number.
                                const auto sx = static_cast<int64_t>(x) + static_cast<int64_t>(dx.values[y * w + x]);
                                const auto sy = static_cast<int64_t>(y) + static_cast<int64_t>(dy.values[y * w + x]);
                                const FoldedIndex fx = fold_index(sx, w, mode);
                                const FoldedIndex fy = fold_index(sy, h, mode);
                                for (uint64_t k = 0; k < c; ++k)
                                    want.push_back(fx && fy ? in[(*fy * w + *fx) * c + k] : fill_px[k]);
                            }
                        EXPECT_EQ(bytes_of(remap(src, interp, mode, fill, dx, dy)), bytes_of(want))
                            << dtype_name(d) << " interp " << int(interp) << " mode " << int(mode) << " " << h << "x"
                            << w << "x" << c;
                    });
                }
    }
}

// A constant offset of 0.5 samples halfway between x and x + 1: (2 + 6) / 2 = 4 and (6 + 10) / 2 =
// 8; at the last column the right tap is outside, giving (10 + 30) / 2 = 20 with the fill or 10
// under Replicate.
TEST(DisplacementRemap, HalfPixelOffsetAveragesColumnsAndMeetsTheBorderAtTheEnd) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({1, 3, 1}, std::vector<float>{2, 6, 10});
    const DisplacementField dx = constant_field(1, 3, 0.5f), dy = constant_field(1, 3, 0.0f);
    EXPECT_EQ(elements<float>(remap(src, Interpolation::Linear, BorderMode::Constant, {30}, dx, dy)),
              (std::vector<float>{4, 8, 20}));
    EXPECT_EQ(elements<float>(remap(src, Interpolation::Linear, BorderMode::Replicate, {30}, dx, dy)),
              (std::vector<float>{4, 8, 10}));
}

TEST(DisplacementRemap, ByteOffsetsAreQuantisedToA256thOfAPixel) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 3, 1}, std::vector<uint8_t>{0, 200, 100});
    // dy stays zero so only x is quantised.
    const DisplacementField dy = constant_field(1, 3, 0.0f);
    // 256 x 0.001 rounds to 0: the pixel itself.
    EXPECT_EQ(bytes_of(remap(src, Interpolation::Linear, BorderMode::Reflect, {}, constant_field(1, 3, 0.001f), dy)),
              bytes_of(src));
    // 0.002 gives the right neighbour a weight of 1/256.
    auto blend = [](uint32_t a, uint32_t b) { return uint8_t((a * 255 * 256 + b * 256 + 32768) >> 16); };
    EXPECT_EQ(elements<uint8_t>(remap(src, Interpolation::Linear, BorderMode::Reflect, {}, constant_field(1, 3, 0.002f),
                                      dy)),
              (std::vector<uint8_t>{blend(0, 200), blend(200, 100), blend(100, 100)}));
}

// 3000000 added to any column clamps to 2000000, so every position in a row samples one column,
// and 2000000 mod 3 = 2 gives 3 and 6 under Wrap.
TEST(DisplacementRemap, FarAndNaNOffsetsAreClampedPositions) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({2, 3, 1}, std::vector<uint16_t>{1, 2, 3, 4, 5, 6});
    const DisplacementField zero = constant_field(2, 3, 0.0f);
    const DisplacementField far = constant_field(2, 3, 3000000.0f);
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        // Every position becomes 2000000: the fill, or column 2000000 mod 3 = 2.
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Constant, {8}, far, zero)),
                  (std::vector<uint16_t>{8, 8, 8, 8, 8, 8}));
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Wrap, {8}, far, zero)),
                  (std::vector<uint16_t>{3, 3, 3, 6, 6, 6}));
        // A NaN offset samples -2000000 on its axis only.
        DisplacementField nan = zero;
        // Entry 4 is row 1, column 1 of the 2 x 3 field; only that pixel's x is NaN.
        nan.values[4] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Constant, {8}, nan, zero)),
                  (std::vector<uint16_t>{1, 2, 3, 4, 8, 6}));
        // Under Replicate the NaN position becomes column 0 of the same row, value 4.
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Replicate, {8}, nan, zero)),
                  (std::vector<uint16_t>{1, 2, 3, 4, 4, 6}));
    }
}

TEST(DisplacementRemap, AFieldShorterThanTheImageIsABrokenInvariant) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 3, 1}, std::vector<float>{1, 2, 3, 4, 5, 6});
    const DisplacementField full = constant_field(2, 3, 0.0f);
    // Five values where 2 x 3 = 6 are needed; either field being short must throw, with either
    // interpolation.
    const DisplacementField short_one{2, 3, std::vector<float>(5, 0.0f)};
    EXPECT_THROW(remap(src, Interpolation::Linear, BorderMode::Constant, {}, short_one, full), InternalError);
    EXPECT_THROW(remap(src, Interpolation::Nearest, BorderMode::Constant, {}, full, short_one), InternalError);
}

// ---- The affine warp of uint16, int32 and float32 ---------------------------------

TEST(AffineWarp, HalfPixelShiftWithNearestTakesTheNextColumn) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 4, 1}, std::vector<uint16_t>{10, 11, 12, 13});
    // c = 0.5 moves every output centre half a pixel right in the source, onto the boundary
    // between two columns, and Nearest rounds the half up to the next column.
    const AffineMatrix inv{1, 0, 0.5, 0, 1, 0};
    EXPECT_EQ(elements<uint16_t>(affine(src, inv, 1, 4, Interpolation::Nearest, BorderMode::Constant, {5})),
              (std::vector<uint16_t>{11, 12, 13, 5}));
    // Column 4 is past width 4: Constant gives the fill 5, Reflect101 folds it to column 2, value
    // 12.
    EXPECT_EQ(elements<uint16_t>(affine(src, inv, 1, 4, Interpolation::Nearest, BorderMode::Reflect101, {5})),
              (std::vector<uint16_t>{11, 12, 13, 12}));
}

TEST(AffineWarp, OutsideTapsTakeTheUnconvertedFill) {
    // uint16 fill 0.9 over a zero column: at sx = -0.5 the tap blends 0.9 in
    // (0.45 stores 0); below -1 the whole pixel is the fill pixel, 1.
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 2, 1}, std::vector<uint16_t>{0, 0});
    // The fill tap is blended at its raw 0.9, not the converted 1: 0.9 x 0.5 = 0.45 stores 0,
    // where the converted value would blend to 0.5 and round up.
    EXPECT_EQ(elements<uint16_t>(affine(src, {1, 0, -0.5, 0, 1, 0}, 1, 1, Interpolation::Linear,
                                             BorderMode::Constant, {0.9})),
              std::vector<uint16_t>{0});
    // x0 = -2 puts the whole block outside, so the converted fill pixel, 0.9 rounded to 1, is
    // stored.
    EXPECT_EQ(elements<uint16_t>(affine(src, {1, 0, -1.5, 0, 1, 0}, 1, 1, Interpolation::Linear,
                                             BorderMode::Constant, {0.9})),
              std::vector<uint16_t>{1});
}

TEST(AffineWarp, FillPassesThroughAFloat) {
    const ImageBuffer src = ImageBuffer::from_elements<int32_t>({1, 1, 3}, std::vector<int32_t>{0, 0, 0});
    // c = 10 puts the single output pixel far outside the 1 x 1 source, so each channel shows its
    // fill value.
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
    // Row 0 maps to y index 0 and both rows are equal, so the vertical blend contributes nothing
    // and only the horizontal split is tested.
    const ImageBuffer out =
        affine(src, {1, 0, 3.0 - 0x1p-40, 0, 1, 0}, 1, 1, Interpolation::Linear, BorderMode::Constant, {0});
    // The fraction is sx - x0 computed in double, then rounded to float, so it is slightly
    // negative here.
    const float fx = static_cast<float>(-0x1p-40);
    const float top = 1.0f + (1e9f - 1.0f) * fx;
    EXPECT_EQ(elements<float>(out)[0], top + (top - top) * 0.0f);
}

TEST(AffineWarp, FarPositionsAreClampedBeforeFolding) {
    // Near 2^21 a double has steps of 2^-31, so 3 - 2^-40 + 2097152 rounds to 2097155 and
    // truncation gives x0 = 3.
    const ImageBuffer src = ImageBuffer::from_elements<float>({1, 7, 1}, std::vector<float>{0, 1, 2, 3, 4, 5, 6});
    // 1e9 clamps to 2000000 and Wrap folds that to 2000000 mod 7 = 2; the clamped position is
    // whole, so Linear agrees with Nearest.
    const float want = static_cast<float>(2000000 % 7);
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
        EXPECT_EQ(elements<float>(affine(src, {1, 0, 1e9, 0, 1, 0}, 1, 1, interp, BorderMode::Wrap, {}))[0], want);
}

// A NaN in a gives NaN positions, which Constant turns into the fill.
TEST(AffineWarp, NaNMatrixGivesFillOrNaNBlend) {
    const AffineMatrix bad{kNaN, 0, 0, 0, 1, 0};
    const ImageBuffer f = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(elements<float>(affine(f, bad, 1, 2, Interpolation::Linear, BorderMode::Constant, {6})),
              (std::vector<float>{6, 6}));
    // Under Replicate the float blend multiplies by the NaN fraction, so every output is NaN.
    for (float v : elements<float>(affine(f, bad, 1, 2, Interpolation::Linear, BorderMode::Replicate, {6})))
        EXPECT_TRUE(std::isnan(v));
    const ImageBuffer i = ImageBuffer::from_elements<int32_t>({2, 2, 1}, std::vector<int32_t>{1, 2, 3, 4});
    // The same NaN blend stores 0 into int32.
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
    // Follows the float kernel's order of operations step by step, so the comparison below can be
    // bit for bit.
    const auto [h, w, c] = src.shape();
    const auto in = src.span<float>();
    auto tap = [&](int64_t x, int64_t y, uint64_t k) {
        const FoldedIndex fx = fold_index(x, w, mode), fy = fold_index(y, h, mode);
        return fx && fy ? in[(*fy * w + *fx) * c + k] : fill[k];
    };
    // make_affine_setup supplies the offsets kx and ky that start each row, and the fixed-point
    // steps used by the uint8 and Nearest paths.
    const auto s = warp_detail::make_affine_setup(m);
    std::vector<float> out;
    for (uint64_t j = 0; j < oh; ++j) {
        // Each row's start is computed from j directly, and each column's position from i, rather
        // than by repeated addition, so no rounding error builds up along a row.
        const double bx = m.b * static_cast<double>(j) + s.kx, by = m.e * static_cast<double>(j) + s.ky;
        for (uint64_t i = 0; i < ow; ++i) {
            // Clamping to +-2000000 keeps the biased sum below positive and in range of the
            // integer conversion, and turns an infinite position into a finite one.
            const double sx = std::clamp(m.a * static_cast<double>(i) + bx, -2000000.0, 2000000.0);
            const double sy = std::clamp(m.d * static_cast<double>(i) + by, -2000000.0, 2000000.0);
            // 2097152 = 2^21 is larger than the clamp bound, so the biased sum is positive and
            // truncation acts as floor; subtracting the bias gives the signed index.
            const int64_t x0 = trunc_saturate<int64_t>(sx + 2097152.0) - 2097152;
            const int64_t y0 = trunc_saturate<int64_t>(sy + 2097152.0) - 2097152;
            const float fx = static_cast<float>(sx - static_cast<double>(x0));
            const float fy = static_cast<float>(sy - static_cast<double>(y0));
            // Only Constant has whole blocks with no inside tap; x0 = -1 or y0 = -1 still reaches
            // row or column 0 and must blend.
            const bool block_outside = mode == BorderMode::Constant &&
                                       (x0 < -1 || x0 >= static_cast<int64_t>(w) || y0 < -1 || y0 >= static_cast<int64_t>(h));
            for (uint64_t k = 0; k < c; ++k) {
                if (block_outside) {
                    out.push_back(fill[k]);
                    continue;
                }
                // Each of the four taps is folded on its own, so a block straddling an edge can
                // read from opposite ends under Wrap.
                const float p00 = tap(x0, y0, k), p01 = tap(x0 + 1, y0, k);
                const float p10 = tap(x0, y0 + 1, k), p11 = tap(x0 + 1, y0 + 1, k);
                // Horizontal blends first and then the vertical one, each as a + (b - a) x f in
                // float; a different order or a fused multiply-add would change the bits.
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
            // The seed depends on the channel count and height, so each source differs.
            uint64_t r = c * 977 + shape[0];
            const float specials[] = {kNaNf, -std::nanf("7"), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 3e38f, -0.0f};
            for (float& v : src.span<float>()) {
                const uint64_t z = splitmix(r);
                // One element in 16 is special; the rest take 53 random bits scaled by 2^-51 into
                // [0, 4), then shifted to [-2, 2).
                v = z % 16 == 0 ? specials[(z >> 8) % 6] : static_cast<float>(static_cast<double>(z >> 11) * 0x1p-51 - 2.0);
            }
            for (const AffineMatrix& m : mats)
                for (BorderMode mode : kModes) {
                    // A 17 x 37 output is larger than both sources, so every matrix also samples
                    // outside them.
                    const auto want = affine_f32_reference(src, m, 17, 37, mode, fill_values);
                    const auto got = elements<float>(affine(src, m, 17, 37, Interpolation::Linear, mode, fill));
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t e = 0; e < got.size(); ++e) {
                        // Which NaN an operation on two returns is the compiler's
                        // choice of operand order; every other value is exact.
                        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
                        // Comparing bits also tells -0.0 from +0.0, which EXPECT_EQ on floats
                        // would treat as equal.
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
    // The -1/6 offset is meant to put every third position on a whole pixel, where a tiny
    // shortfall decides the rounding.
    const AffineMatrix inv{1.0 / 3.0, 0, -1.0 / 6.0, 0, 1, 0};
    const auto got = elements<int32_t>(affine(src, inv, 1, w, Interpolation::Nearest, BorderMode::Replicate, {}));
    const auto s = warp_detail::make_affine_setup(inv);
    // 2^32 / 3 = 1431655765.33, so the step held in 32.32 fixed point is 1431655765.
    ASSERT_EQ(s.step_x, 1431655765);
    bool differs = false;
    for (uint64_t i = 0; i < w; ++i) {
        const int64_t X0 = warp_detail::fixed_row_start(s.kx, true);
        // The integer part of the 32.32 sum, minus the 2^21 bias, is the column Nearest must take.
        const int64_t want = ((X0 + static_cast<int64_t>(i) * s.step_x) >> 32) - 2097152;
        ASSERT_EQ(got[i], want) << i;
        const double sx = inv.a * static_cast<double>(i) + s.kx;
        // The float rounding floor(sx + 0.5) must differ somewhere; otherwise this test could not
        // tell the fixed-point sum from per-pixel rounding.
        differs = differs || want != static_cast<int64_t>(std::floor(sx + 0.5));
    }
    EXPECT_TRUE(differs);
}

// ---- The affine warp of uint8 ---------------------------------------------------------

TEST(AffineWarpU8, HalfPixelShiftAveragesRoundingUp) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 4, 1}, std::vector<uint8_t>{0, 1, 10, 13});
    EXPECT_EQ(elements<uint8_t>(affine(src, {1, 0, 0.5, 0, 1, 0}, 1, 3, Interpolation::Linear,
                                            BorderMode::Constant, {0})),
              (std::vector<uint8_t>{1, 6, 12}));
}

TEST(AffineWarpU8, FillIsConvertedThroughAFloat) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {2, 2, 3}, Values::AnyBits);
    // c = 50 puts the single output pixel far outside the 2 x 2 source, so the output is the
    // converted fill pixel.
    const AffineMatrix away{1, 0, 50, 0, 1, 0};
    auto filled = [&](std::vector<double> fill) {
        return elements<uint8_t>(affine(src, away, 1, 1, Interpolation::Linear, BorderMode::Constant, fill));
    };
    // A single value fills all three channels, a short list repeats its last value, and extra
    // values are dropped.
    EXPECT_EQ(filled({7}), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(filled({1, 2}), (std::vector<uint8_t>{1, 2, 2}));
    EXPECT_EQ(filled({1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3}));
    // Conversion rounds half up and saturates to [0, 255]: -0.2 gives 0, 255.7 gives 255, 127.5
    // gives 128, 127.4 gives 127, 300 gives 255; an empty list gives zeros.
    EXPECT_EQ(filled({-0.2, 255.7, 127.5}), (std::vector<uint8_t>{0, 255, 128}));
    EXPECT_EQ(filled({127.4, 300}), (std::vector<uint8_t>{127, 255, 255}));
    EXPECT_EQ(filled({}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(AffineWarpU8, ConstantBorderBlendsTheEdgeAndFillsBeyond) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({2, 2, 1}, std::vector<uint8_t>{100, 100, 100, 100});
    auto at = [&](double sx, Interpolation interp = Interpolation::Linear) {
        // Output pixel 0 samples sx (continuous x = sx + 0.5).
        return elements<uint8_t>(affine(src, {1, 0, sx, 0, 1, 0}, 1, 1, interp, BorderMode::Constant, {20}))[0];
    };
    // Worked: at -0.5 the fill and column 0 weigh half each, (20 + 100) / 2 = 60.
    EXPECT_EQ(at(-0.5), 60);    // halfway between the fill and column 0
    EXPECT_EQ(at(-1.0), 20);    // exactly on x = -1: the fill
    EXPECT_EQ(at(-1.01), 20);   // x0 = -2: the whole block is outside
    // Nearest rounds -0.51 to column -1 and gets the fill, while -0.5 rounds up to column 0.
    EXPECT_EQ(at(-0.51, Interpolation::Nearest), 20);
    EXPECT_EQ(at(-0.5, Interpolation::Nearest), 100);
}

TEST(AffineWarpU8, FarMatrixGivesFillOrEdge) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({2, 2, 1}, std::vector<uint8_t>{1, 2, 3, 4});
    // x clamps to 2000000 and y to -2000000: the fill under Constant, and row 0, column 1 (value
    // 2) under Replicate.
    const AffineMatrix far{1, 0, 1e12, 0, 1, -1e12};
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        EXPECT_EQ(elements<uint8_t>(affine(src, far, 1, 2, interp, BorderMode::Constant, {9})),
                  (std::vector<uint8_t>{9, 9}));
        EXPECT_EQ(elements<uint8_t>(affine(src, far, 1, 2, interp, BorderMode::Replicate, {9})),
                  (std::vector<uint8_t>{2, 2}));
    }
}

// Only Constant can produce the fill; every other mode folds each tap onto a source pixel, so
// every output is a blend of source values.
TEST(AffineWarpU8, OtherBordersNeverProduceTheFill) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {6, 7, 1}, Values::AnyBits);
    // No source byte is 255 below, so a 255 would have to be the fill.
    ImageBuffer clipped = src.clone();
    // v % 200 caps every byte at 199, so any blend stays below 200 and a 255 fill would show.
    for (uint8_t& v : clipped.span<uint8_t>()) v = static_cast<uint8_t>(v % 200);
    const AffineMatrix turn{0.8, -0.6, 3, 0.6, 0.8, -2};
    for (BorderMode mode : {BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap, BorderMode::Reflect101})
        for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
            for (uint8_t v : elements<uint8_t>(affine(clipped, turn, 9, 9, interp, mode, {255})))
                EXPECT_LT(v, 200);
}

// For uint8 affine warps, Cubic, Area and Lanczos give the same bytes as Linear here.
TEST(AffineWarpU8, AllBilinearInterpolationsAgree) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {9, 10, 3}, Values::AnyBits);
    const AffineMatrix m{0.9, 0.3, -1.2, -0.25, 1.1, 0.7};
    const auto linear = bytes_of(affine(src, m, 8, 11, Interpolation::Linear, BorderMode::Reflect, {1}));
    for (Interpolation i : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos})
        EXPECT_EQ(bytes_of(affine(src, m, 8, 11, i, BorderMode::Reflect, {1})), linear);
}

// The portable build of every path against the AVX2 twin and the explicit
// kernel, over widths that leave partial chunks and positions on all sides.
TEST(AffineWarpU8, VectorPathsGiveTheScalarBytes) {
    // The AVX2 run and the forced portable run must agree, so on a CPU without AVX2 there is
    // nothing to compare.
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    const AffineMatrix mats[] = {{1, 0, 0, 0, 1, 0},
                                 {0.8660254037844387, -0.5, 4.3, 0.5, 0.8660254037844387, -3.1},
                                 {1.7, 0.2, -5.5, -0.1, 0.6, 2.25},
                                 {0.33, 0, 0.1, 0, 0.5, 0},
                                 {-1, 0, 21, 0, 1, 0.5}};
    // Sizes below and across the 64 x 32 output tiles.
    for (uint64_t c : {1, 3, 4, 6})
        for (uint64_t w : {2, 9, 23, 40, 133}) {
            // 70 rows by 133 columns crosses the 64 x 32 output tiles; the other sizes stay within
            // one tile.
            const uint64_t h = w == 133 ? 70 : 17;
            const ImageBuffer src = patterned(ImageDtype::Uint8, {h, w, c}, Values::AnyBits, w);
            for (const AffineMatrix& m : mats)
                for (BorderMode mode : kModes)
                    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
                        std::vector<uint8_t> scalar;
                        {
                            // The guard's lifetime ends at the closing brace, so the second call
                            // runs with the vector paths enabled.
                            ForcePortablePathsForTesting portable;
                            // The output is 2 rows and 3 columns larger than the source, so most
                            // matrices also produce positions outside it; the two-value fill
                            // repeats 5 for channels past the second.
                            scalar = bytes_of(affine(src, m, h + 2, w + 3, interp, mode, {77, 5}));
                        }
                        const auto vector = bytes_of(affine(src, m, h + 2, w + 3, interp, mode, {77, 5}));
                        ASSERT_EQ(vector, scalar) << "c=" << c << " w=" << w << " mode " << int(mode);
                    }
        }
}

// The kernel takes positions in 24.8 fixed point with a bias of 2^21 pixels, processes blocks of
// eight pixels, and returns how many pixels it left unwritten.
TEST(AffineWarpU8, GatherKernelBlendsOrDeclines) {
    if (!(cpu_has_avx2() && cpu_has_fma())) GTEST_SKIP() << "no AVX2/FMA on this CPU";
    const uint64_t h = 5, w = 6;
    const ImageBuffer src = patterned(ImageDtype::Uint8, {h, w, 3}, Values::AnyBits);
    const uint8_t* p = src.span<uint8_t>().data();
    const size_t len = src.size();
    uint64_t s = 3;
    // An index in [0, limit) plus the bias, times 256, plus a random 1/256 fraction.
    auto pos = [&](uint64_t limit) {
        return static_cast<int32_t>((2097152 + splitmix(s) % limit) * 256 + splitmix(s) % 256);
    };
    for (int round = 0; round < 200; ++round) {
        int32_t xs[8], ys[8];
        // Not the last block of rows: its last load would end past the source.
        for (int k = 0; k < 8; ++k) xs[k] = pos(w - 1), ys[k] = pos(h - 2);
        uint8_t got[24];
        // With a null fill pointer the kernel takes no fill pixel; a return of 0 means all eight
        // pixels were written.
        ASSERT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, nullptr, got), 0u);
        for (int k = 0; k < 8; ++k) {
            // Shifting out the 8 fraction bits and removing the bias gives the block's top-left
            // index.
            const int64_t x0 = (xs[k] >> 8) - 2097152, y0 = (ys[k] >> 8) - 2097152;
            const uint8_t* t = p + (y0 * w + x0) * 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[3 * k + c], warp_detail::bilinear_blend_u8(t[c], t[3 + c], t[3 * w + c], t[3 * w + 3 + c],
                                                                         xs[k] & 255, ys[k] & 255));
        }
    }
    int32_t xs[8], ys[8];
    // Every lane starts at (0, 0), well inside; the cases below change one lane at a time.
    for (int k = 0; k < 8; ++k) xs[k] = ys[k] = 2097152 * 256;
    uint8_t out[24] = {};
    // One lane outside is enough to decline the whole chunk of eight.
    xs[5] = (2097152 + static_cast<int32_t>(w) - 1) * 256;  // x0 = W - 1: its right tap is outside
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

// With a fill pixel the kernel handles blocks that reach outside itself, taking the fill for each
// tap outside the source.
TEST(AffineWarpU8, GatherKernelTakesTheFillPixelOutsideInTheConstantBorder) {
    if (!(cpu_has_avx2() && cpu_has_fma())) GTEST_SKIP() << "no AVX2/FMA on this CPU";
    const int64_t h = 5, w = 6;
    const ImageBuffer src = patterned(ImageDtype::Uint8, {5, 6, 3}, Values::AnyBits);
    const uint8_t* p = src.span<uint8_t>().data();
    const size_t len = src.size();
    const uint8_t fill[3] = {11, 222, 33};
    // The scalar model of one tap: a source byte inside, otherwise the fill byte of that channel.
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
            do {
                // x0 in [-4, 7] and y0 in [-4, 6] cover blocks wholly outside, across each edge,
                // and wholly inside.
                x0 = static_cast<int64_t>(splitmix(s) % 12) - 4;
                y0 = static_cast<int64_t>(splitmix(s) % 11) - 4;
            } while (reads_last(x0, y0));
            xs[k] = static_cast<int32_t>((2097152 + x0) * 256 + static_cast<int64_t>(splitmix(s) % 256));
            ys[k] = static_cast<int32_t>((2097152 + y0) * 256 + static_cast<int64_t>(splitmix(s) % 256));
        }
        uint8_t got[24];
        ASSERT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, got), 0u);
        for (int k = 0; k < 8; ++k) {
            const int64_t x0 = (xs[k] >> 8) - 2097152, y0 = (ys[k] >> 8) - 2097152;
            const uint32_t fx = xs[k] & 255, fy = ys[k] & 255;
            for (int c = 0; c < 3; ++c) {
                // The four weights multiply to a total of 65536, and the largest sum, 255 x 65536,
                // fits in uint32.
                const uint32_t sum = tap(x0, y0, c) * (256 - fx) * (256 - fy) + tap(x0 + 1, y0, c) * fx * (256 - fy) +
                                     tap(x0, y0 + 1, c) * (256 - fx) * fy + tap(x0 + 1, y0 + 1, c) * fx * fy;
                // Adding 32768 before shifting by 16 rounds half up.
                ASSERT_EQ(got[3 * k + c], (sum + 32768) >> 16) << "x0 " << x0 << " y0 " << y0;
            }
        }
    }
    // A lane whose block reads the last pixel declines the block.
    int32_t xs[8], ys[8];
    // x0 = y0 = -2 puts all four taps outside, so these lanes are pure fill.
    for (int k = 0; k < 8; ++k) xs[k] = ys[k] = 2097150 * 256;  // (-2, -2): all fill
    // Lane 3's block at (w - 1, h - 2) covers the last pixel, (w - 1, h - 1).
    xs[3] = static_cast<int32_t>((2097152 + w - 1) * 256);
    ys[3] = static_cast<int32_t>((2097152 + h - 2) * 256);
    uint8_t out[24] = {};
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, out), 8u);
    for (uint8_t v : out) EXPECT_EQ(v, 0) << "a declined chunk writes nothing";
    xs[3] = ys[3] = 2097150 * 256;
    // With lane 3 back outside, all eight lanes are fill, the chunk is written, and the bytes
    // cycle through the three fill channels.
    EXPECT_EQ(warp_bilinear_rgb8_avx2(p, len, w, h, xs, ys, 8, fill, out), 0u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], fill[i % 3]) << "byte " << i;
}

// The uint8 affine warp pixel by pixel from its rules: each column's position
// by its own saturating multiply-add and clamp, each tap folded on its own.
std::vector<uint8_t> affine_u8_reference(const ImageBuffer& src, const AffineMatrix& m, uint64_t oh, uint64_t ow,
                                         Interpolation interp, BorderMode mode, const std::vector<double>& fill) {
    const auto [h, w, c] = src.shape();
    const auto in = src.span<uint8_t>();
    std::vector<uint32_t> fill_px(c, 0);
    // Each fill value is rounded through float with +0.5, clamped to [0, 255] and truncated; an
    // empty list leaves every channel 0.
    for (uint64_t k = 0; k < c && !fill.empty(); ++k) {
        const float f = static_cast<float>(fill[std::min<uint64_t>(k, fill.size() - 1)]);
        fill_px[k] = static_cast<uint32_t>(std::min(std::max(f + 0.5f, 0.0f), 255.0f));
    }
    auto tap = [&](int64_t x, int64_t y, uint64_t k) -> uint32_t {
        const FoldedIndex fx = fold_index(x, w, mode), fy = fold_index(y, h, mode);
        return fx && fy ? in[(*fy * w + *fx) * c + k] : fill_px[k];
    };
    const auto s = warp_detail::make_affine_setup(m);
    const bool nearest = interp == Interpolation::Nearest;
    std::vector<uint8_t> out;
    for (uint64_t j = 0; j < oh; ++j) {
        const double jd = static_cast<double>(j);
        // Each row's 32.32 start comes from its own double; the nearest flag is passed because the
        // two samplings start from different fixed-point values.
        const int64_t rx = warp_detail::fixed_row_start(m.b * jd + s.kx, nearest);
        const int64_t ry = warp_detail::fixed_row_start(m.e * jd + s.ky, nearest);
        for (uint64_t i = 0; i < ow; ++i) {
            // Each column's position is computed from the row start and i on its own, not
            // accumulated, with the multiply-add saturating.
            const int64_t X = warp_detail::fixed_column(rx, i, s.step_x);
            const int64_t Y = warp_detail::fixed_column(ry, i, s.step_y);
            if (nearest) {
                // Nearest takes the integer part of the 32.32 value minus the bias; the rounding
                // happened in fixed_row_start.
                for (uint64_t k = 0; k < c; ++k) out.push_back(static_cast<uint8_t>(tap((X >> 32) - 2097152, (Y >> 32) - 2097152, k)));
                continue;
            }
            // 2^23 is half of 2^24, which is 1/256 of a pixel in 32.32, so this rounds the
            // position to the nearest 1/256 before the split.
            const int64_t vx = X + (int64_t{1} << 23), vy = Y + (int64_t{1} << 23);
            const int64_t x0 = (vx >> 32) - 2097152, y0 = (vy >> 32) - 2097152;
            // Bits 24 to 31 are the 1/256 fraction that weights the taps.
            const uint32_t fx = static_cast<uint32_t>((vx >> 24) & 255), fy = static_cast<uint32_t>((vy >> 24) & 255);
            const bool block_outside = mode == BorderMode::Constant &&
                                       (x0 < -1 || x0 >= static_cast<int64_t>(w) || y0 < -1 || y0 >= static_cast<int64_t>(h));
            for (uint64_t k = 0; k < c; ++k) {
                if (block_outside) {
                    out.push_back(static_cast<uint8_t>(fill_px[k]));
                    continue;
                }
                // Weights (256 - f) and f in each axis total 65536, matching the kernel's integer
                // blend.
                const uint32_t sum = tap(x0, y0, k) * (256 - fx) * (256 - fy) + tap(x0 + 1, y0, k) * fx * (256 - fy) +
                                     tap(x0, y0 + 1, k) * (256 - fx) * fy + tap(x0 + 1, y0 + 1, k) * fx * fy;
                out.push_back(static_cast<uint8_t>((sum + 32768) >> 16));
            }
        }
    }
    return out;
}

// Source and output sizes for the path comparisons: odd sides, one pixel
// wide, and outputs across the 64-column tiles and the 8-pixel steps.
struct SizePair {
    // The channel count is left 0 and replaced when each source is built.
    Shape3 source;  // the channel count is set per case
    uint64_t out_h, out_w;
};
// 13 x 21 to 17 x 37, a two-pixel-wide source to a 70-wide output, and a single-row source to 131
// columns, a width that leaves partial 8-pixel steps.
constexpr SizePair kU8WarpSizes[] = {{{13, 21, 0}, 17, 37}, {{7, 2, 0}, 9, 70}, {{1, 9, 0}, 3, 131}};

// Every path (explicit kernels, twins only, portable) against the reference.
template <class Warp, class Reference>
void expect_every_path_gives(const Warp& warp, const Reference& reference, const char* what) {
    // 5.6 rounds to 6, and channel 4 repeats 250.
    const std::vector<double> fill = {77, 5.6, 250};
    for (const SizePair& size : kU8WarpSizes)
        for (uint64_t c = 1; c <= 4; ++c) {
            const ImageBuffer src = patterned(ImageDtype::Uint8, {size.source[0], size.source[1], c}, Values::AnyBits, c);
            for (BorderMode mode : kModes)
                for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
                    const auto want = reference(src, size.out_h, size.out_w, interp, mode, fill);
                    // Each configuration from kAllPaths runs the same warp, and each must
                    // reproduce the reference bytes.
                    for (test_support::Paths paths : test_support::kAllPaths) {
                        std::vector<unsigned char> got;
                        test_support::run_with(paths, [&] {
                            got = bytes_of(warp(src, size.out_h, size.out_w, interp, mode, fill));
                        });
                        ASSERT_EQ(got, want) << what << ", " << test_support::paths_name(paths) << ", "
                                             << size.source[0] << "x" << size.source[1] << "x" << c << ", mode "
                                             << int(mode) << ", interp " << int(interp);
                    }
                }
        }
}

TEST(AffineWarpU8, EveryPathFollowsThePixelRules) {
    // 1.745 radians is about 100 degrees.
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
    for (const auto& [name, m] : mats)
        expect_every_path_gives(
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return affine(src, m, oh, ow, interp, mode, fill); },
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return affine_u8_reference(src, m, oh, ow, interp, mode, fill); },
            name);
}

// The uint8 perspective warp has its own instance; the shared coordinate
// sampling with the perspective positions is the reference.
TEST(PerspectiveWarpU8, EveryPathGivesTheSharedSamplingBytes) {
    const std::pair<const char*, Homography> mats[] = {
        {"mild", {0.9, 0.05, 1, -0.03, 0.95, 1.2, 0.001, -0.0015, 1}},
        {"strong", {1.2, 0.3, -3, -0.2, 0.8, 2, 0.04, -0.03, 1}},
        {"turned, w not 1", {0.5, -0.87, 9, 0.87, 0.5, -4, 0.002, 0.003, 0.7}},
        {"behind the projection on the left", {1, 0, 0, 0, 1, 0, 0.1, 0, -2.5}},
        {"beyond the clamp", {1e7, 0, 0, 0, 1, -3e6, 0, 0, 1}},
        {"NaN", {1, 0, 0, 0, 1, 0, 0, 0, kNaN}},
        // 256 sx = 41 x - 107.5 and 256 sy = 31 y - 112.5: every position a
        // tie, below and above zero.
        {"ties", {41.0 / 256, 0, 0, 0, 31.0 / 256, 0, 0, 0, 1}},
    };
    for (const auto& [name, m] : mats)
        expect_every_path_gives(
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) { return perspective(src, oh, ow, interp, mode, fill, m); },
            [&](const ImageBuffer& src, uint64_t oh, uint64_t ow, Interpolation interp, BorderMode mode,
                const std::vector<double>& fill) {
                const ImageBuffer out = remap_by_coordinates<uint8_t>(
                    src, {oh, ow}, interp, mode, fill, [&](uint64_t y, double* xs, double* ys) {
                        // The positions the perspective kernels use for row y, fed to the shared
                        // sampler so that only the per-instance code is under test.
                        warp_detail::perspective_row_positions(y, m, ow, xs, ys);
                    });
                return bytes_of(out);
            },
            name);
}

// With one source row, each blend's bottom taps are outside and carry weight 0, so the 255 fill
// must not leak into any value.
TEST(AffineWarpU8, SinglePixelSideKeepsValuesOnPixels) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 4, 1}, std::vector<uint8_t>{9, 40, 90, 160});
    EXPECT_EQ(elements<uint8_t>(affine(src, kIdentity, 1, 4, Interpolation::Linear, BorderMode::Constant, {255})),
              (std::vector<uint8_t>{9, 40, 90, 160}));
}

// ---- Perspective warp -----------------------------------------------------------------

TEST(PerspectiveWarp, UpscalingByTwoBlendsAQuarterOfTheFillAtTheEdge) {
    // Scaling by 0.5 maps output centre 0.5 to source index -0.25, so x0 = -1 with the column 0
    // tap at weight 0.75 in each axis.
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{8, 8, 8, 8});
    const Homography inv{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1};
    const auto c = elements<float>(perspective(src, 4, 4, Interpolation::Linear, BorderMode::Constant, {0}, inv));
    // 0.75 x 0.75 = 9/16 of the value comes from pixel (0, 0): 4.5.
    EXPECT_EQ(c[0], 8.0f * 9.0f / 16.0f);  // the fill weighs 7/16 at (0, 0)
    // Row 1 maps to y index 0.25, inside the source, so only the x weight of 0.75 applies: 6.
    EXPECT_EQ(c[4], 6.0f);                 // row 1 of column 0: 1/4
    EXPECT_EQ(c[5], 8.0f);
    const ImageBuffer ramp = ImageBuffer::from_elements<float>({1, 2, 1}, std::vector<float>{2, 10});
    // Output column 1 maps to index 0.25, so 2 + 8 x 0.25 = 4.
    const auto r = elements<float>(perspective(ramp, 2, 4, Interpolation::Linear, BorderMode::Replicate, {0}, inv));
    EXPECT_EQ(r[0], 2.0f);  // both x taps fold to column 0
    EXPECT_EQ(r[1], 4.0f);  // sx = 0.25
}

TEST(PerspectiveWarp, PointsBehindTheProjectionAreInvalid) {
    // w = (x + 0.5) - 2.5 is at most 1e-12 for output columns 0 to 2.
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({2, 2, 1}, std::vector<uint16_t>{5, 6, 7, 8});
    // Both source numerators are zero, so every valid column samples continuous (0, 0), which is
    // index (-0.5, -0.5).
    const Homography inv{0, 0, 0, 0, 0, 0, 1, 0, -2.5};
    // Column 3 samples (-0.5, -0.5).
    const auto nearest =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Nearest, BorderMode::Constant, {3}, inv));
    // Columns 0 to 2 give w = -2, -1 and 0 and are invalid, so they take the fill; column 3 rounds
    // -0.5 up to pixel (0, 0), value 5.
    EXPECT_EQ(nearest, (std::vector<uint16_t>{3, 3, 3, 5}));
    // Three fill taps and pixel (0, 0) at a quarter each: 3.5 stores 4.
    const auto linear =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Linear, BorderMode::Constant, {3}, inv));
    // Worked: 3 x 0.75 + 5 x 0.25 = 3.5, and uint16 rounds it to 4.
    EXPECT_EQ(linear, (std::vector<uint16_t>{3, 3, 3, 4}));
    const auto replicate =
        elements<uint16_t>(perspective(src, 1, 4, Interpolation::Nearest, BorderMode::Replicate, {3}, inv));
    // Under Replicate the invalid columns still read a source pixel, here (0, 0).
    EXPECT_EQ(replicate, (std::vector<uint16_t>{5, 5, 5, 5}));
}

TEST(PerspectiveWarp, OutputSizeIsTheRequestedOne) {
    const ImageBuffer src = patterned(ImageDtype::Int32, {3, 4, 2}, Values::AnyBits);
    // The output takes the requested 7 x 2 even though the source is 3 x 4, and keeps its 2
    // channels.
    EXPECT_EQ(perspective(src, 7, 2, Interpolation::Linear, BorderMode::Wrap, {}, kIdentityH).shape(),
              (Shape3{7, 2, 2}));
}

// ---- The force-scalar rule ----------------------------------------------------------------

TEST(ForceScalar, ValueRule) {
    // Null, empty and "0" count as unset.
    EXPECT_FALSE(force_scalar_from_value(nullptr));
    EXPECT_FALSE(force_scalar_from_value(""));
    EXPECT_FALSE(force_scalar_from_value("0"));
    // Any other text counts as set, including strings that read as false or zero.
    for (const char* on : {"1", "00", " 0", "false", "no"}) EXPECT_TRUE(force_scalar_from_value(on)) << on;
    // Bytes that are not valid text count as unset.
    EXPECT_FALSE(force_scalar_from_value("\xff")) << "not text counts as unset";
    EXPECT_FALSE(force_scalar_from_value("\xed\xa0\x80")) << "an encoded surrogate is not text";
}

}  // namespace
