// The coordinate sampling the warps share, on hand-computed positions: rounding,
// blends, the fill and the store of each element type; and the three warps
// (affine, perspective, displacement remap) side by side: identity maps and
// whole-pixel shifts against the folding oracle.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "core/border.hpp"
#include "ops/remap.hpp"
#include "ops/warp.hpp"
#include "ops/warp_sampling.hpp"
#include "support/buffers.hpp"
#include "support/warps.hpp"

using test_support::Values;
using test_support::bytes_of;
using test_support::elements;
using test_support::patterned;
using test_support::kAllDtypes;

using namespace kavro;

namespace {

using test_support::affine;
using test_support::constant_field;
using test_support::kIdentity;
using test_support::kIdentityH;
using test_support::kInterpolations;
using test_support::kModes;
using test_support::kNaN;
using test_support::perspective;
using test_support::remap;
using test_support::values_for;

// ---- Identity warps ----------------------------------------------------------------

struct IdentityCase {
    // Element type of the patterned source; identity_cases pairs each dtype in kAllDtypes with
    // each of its seven shapes.
    ImageDtype dtype;
    // Read as height, width, channels: shape[0] and shape[1] are passed as the output height and
    // width, and shifted_oracle unpacks src.shape() as h, w, c.
    Shape3 shape;
};

// gtest calls this to name a parameter in failure output, e.g. "5x13x3" after the dtype name,
// instead of dumping raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << dtype_name(c.dtype) << " " << c.shape[0] << "x" << c.shape[1] << "x" << c.shape[2];
}

class IdentityWarp : public ::testing::TestWithParam<IdentityCase> {};

// An identity map must give the source back byte for byte in every interpolation and border mode,
// in all three warps. The fill values 3 and 200 must never show up, since each output position
// samples its own pixel centre.
TEST_P(IdentityWarp, ReproducesEveryBufferBitForBit) {
    const auto [dtype, shape] = GetParam();
    // Two fill values against channel counts up to 5, so the short-list rule for fills is also
    // exercised, though an exact identity never reaches it.
    const std::vector<double> fill = {3.0, 200.0};
    for (Interpolation interp : kInterpolations) {
        // Nearest copies any bits; a blend at weight 0 reproduces finite values.
        const ImageBuffer src = patterned(dtype, shape, values_for(interp));
        for (BorderMode mode : kModes) {
            // The EXPECTs below do not print interp or mode, so this trace attaches both to any
            // failure inside the loop.
            SCOPED_TRACE(::testing::Message() << "interp " << int(interp) << " mode " << int(mode));
            const ImageBuffer a = affine(src, kIdentity, shape[0], shape[1], interp, mode, fill);
            // ASSERT ends the test on a wrong shape, so the byte comparison never runs on buffers
            // of different sizes.
            ASSERT_EQ(a.shape(), shape);
            EXPECT_EQ(bytes_of(a), bytes_of(src));
            const ImageBuffer p = perspective(src, shape[0], shape[1], interp, mode, fill, kIdentityH);
            ASSERT_EQ(p.shape(), shape);
            EXPECT_EQ(bytes_of(p), bytes_of(src));
            // Zero fields, and negative zeros, land every position on its own centre.
            for (float zero : {0.0f, -0.0f}) {
                // One field serves as both the x and the y displacement, so the remap reads source
                // position (x + 0, y + 0).
                const DisplacementField z = constant_field(shape[0], shape[1], zero);
                const ImageBuffer r = remap(src, interp, mode, fill, z, z);
                ASSERT_EQ(r.shape(), shape);
                EXPECT_EQ(bytes_of(r), bytes_of(src));
            }
        }
    }
}

// The shapes include 1x1x1, a single row, a single column and channel counts 1 through 5. Widths
// such as 13 and 17 are not multiples of a typical vector width, so leftover columns are covered.
std::vector<IdentityCase> identity_cases() {
    std::vector<IdentityCase> cases;
    for (ImageDtype d : kAllDtypes)
        for (Shape3 s : {Shape3{1, 1, 1}, Shape3{1, 9, 3}, Shape3{7, 1, 2}, Shape3{5, 13, 3}, Shape3{6, 11, 1},
                         Shape3{4, 9, 4}, Shape3{3, 17, 5}})
            cases.push_back({d, s});
    return cases;
}

// Builds one test instance per (dtype, shape) pair: seven shapes for each dtype in kAllDtypes.
INSTANTIATE_TEST_SUITE_P(Shapes, IdentityWarp, ::testing::ValuesIn(identity_cases()));

// ---- Integer shifts against the folding oracle --------------------------------------

// out(y, x) = src(fold(y - ty), fold(x - tx)), or the fill pixel where a fold
// gives none: what a whole-pixel shift must give in both interpolations.
template <class T>
std::vector<T> shifted_oracle(const ImageBuffer& src, int64_t tx, int64_t ty, BorderMode mode, T fill) {
    const auto [h, w, c] = src.shape();
    const auto in = src.span<T>();
    std::vector<T> out;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            // x - tx is the source column that the inverse shift reads. For example, x = 1 and tx
            // = 3 read column -2, which fold_index maps into [0, w) by the mode or reports as
            // absent.
            const FoldedIndex fx = fold_index(static_cast<int64_t>(x) - tx, w, mode);
            const FoldedIndex fy = fold_index(static_cast<int64_t>(y) - ty, h, mode);
            // The buffer is row-major with channels interleaved. For w = 5, c = 2, fy = 1, fx = 2,
            // k = 1 the index is (1*5 + 2)*2 + 1 = 15. An absent fold on either axis gives the
            // fill for every channel.
            for (uint64_t k = 0; k < c; ++k) out.push_back(fx && fy ? in[(*fy * w + *fx) * c + k] : fill);
        }
    return out;
}

// Whole-pixel shifts must agree exactly with shifted_oracle in both nearest and linear. In linear
// the blend weights are 0 at integer positions. Shifts of 13, -7 and -9 exceed the 5-wide, 6-high
// small shape, so folds go past one period of the border.
TEST(Warps, IntegerShiftsFollowTheFoldingOracle) {
    const std::vector<double> fill = {9.0};
    for (ImageDtype d : kAllDtypes)
        for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
            for (BorderMode mode : kModes)
                for (auto [tx, ty] : {std::pair{3, -2}, std::pair{-7, 5}, std::pair{13, 0}, std::pair{0, -9}}) {
                  for (Shape3 shape : {Shape3{6, 5, 2}, Shape3{37, 70, 3}}) {
                    // values_for(interp) picks source values that this interpolation can reproduce
                    // unchanged at weight 0.
                    const ImageBuffer src = patterned(d, shape, values_for(interp));
                    // The inverse map takes output (x, y) to source (x - tx, y - ty) through its
                    // translation entries, undoing a shift by (tx, ty).
                    const AffineMatrix inv{1, 0, -double(tx), 0, 1, -double(ty)};
                    // The last row is 0 0 1, so the projective divide is by 1 and this homography
                    // gives the same positions as the affine matrix above.
                    const Homography hinv{1, 0, -double(tx), 0, 1, -double(ty), 0, 0, 1};
                    const uint64_t h = shape[0], w = shape[1];
                    // The oracle needs the C++ element type. dispatch_dtype calls the lambda with
                    // a tag whose ::type is the element type for d.
                    dispatch_dtype(d, [&](auto tag) {
                        using T = typename decltype(tag)::type;
                        // T(9) is the oracle's fill and matches the warps' fill {9.0}; 9 is exact
                        // in every element type.
                        const auto want = bytes_of(shifted_oracle<T>(src, tx, ty, mode, T(9)));
                        EXPECT_EQ(bytes_of(affine(src, inv, h, w, interp, mode, fill)), want)
                            << dtype_name(d) << " affine interp " << int(interp) << " mode " << int(mode) << " " << tx
                            << "," << ty;
                        EXPECT_EQ(bytes_of(perspective(src, h, w, interp, mode, fill, hinv)), want)
                            << dtype_name(d) << " perspective interp " << int(interp) << " mode " << int(mode) << " "
                            << tx << "," << ty;
                        // A constant field of -tx and -ty moves every output position to (x - tx,
                        // y - ty), the position the oracle reads. The float conversion of these
                        // small integers is exact.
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
    // The output shape {1, pos.size()} is a single row. The callback therefore ignores its row
    // argument and writes the source coordinates of each output column into xs and ys.
    const ImageBuffer out =
        remap_by_coordinates<T>(src, {1, pos.size()}, interp, mode, fill, [&](uint64_t, double* xs, double* ys) {
            for (size_t k = 0; k < pos.size(); ++k) {
                xs[k] = pos[k].first;
                ys[k] = pos[k].second;
            }
        });
    // elements<T> flattens the buffer. With c channels each position contributes c consecutive
    // values, which is how fill_of reads one pixel's channels.
    return elements<T>(out);
}

TEST(WarpSampling, NearestRoundsHalvesUpAndFillsOutside) {
    // A 2 x 3 single-channel float image 1..6.
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 3, 1}, std::vector<float>{1, 2, 3, 4, 5, 6});
    // Source rows are 1 2 3 and 4 5 6. -0.5 rounds up to column 0, giving 1. -0.5000001 rounds to
    // -1, giving the fill -1. 2.5 rounds to 3, past the width, giving the fill. (1.5, 0.5) rounds
    // to (2, 1), giving 6. (0.4, 1.49) rounds to (0, 1), giving 4.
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
    // At sx = 0.5 the pixels 10 and 20 blend equally to 15. At sx = 2.0 the left pixel of the
    // block is column 2, outside the image, with weight 1, so the result is the fill 2.
    EXPECT_EQ(got, (std::vector<float>{2.0f + (10.0f - 2.0f) * 0.75f, 2.0f, 20.0f + (2.0f - 20.0f) * 0.5f, 15.0f, 2.0f}));
}

TEST(WarpSampling, ByteQuantisesThePositionBeforeSplittingIt) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 5, 1}, std::vector<uint8_t>{0, 1, 100, 200, 250});
    // 2.999 quantises to column 3 exactly; -0.001 to column 0 with no fill;
    // 0.5 between 0 and 1 rounds half up.
    const auto got = sample_at<uint8_t>(src, {{2.999, 0}, {-0.001, 0}, {0.5, 0}, {2.5, 0}},
                                        Interpolation::Linear, BorderMode::Constant, {255.0});
    // At 2.5 the pixels 100 and 200 are blended at one half, giving 150.
    EXPECT_EQ(got, (std::vector<uint8_t>{200, 0, 1, 150}));
    // Both pixels are 8, so any departure from 8 at -0.001 can only come from blending in the fill
    // 0.
    const ImageBuffer f = ImageBuffer::from_elements<float>({1, 2, 1}, std::vector<float>{8, 8});
    // Float keeps a trace of the fill at -0.001.
    EXPECT_NE(sample_at<float>(f, {{-0.001, 0}}, Interpolation::Linear, BorderMode::Constant, {0.0})[0], 8.0f);
}

TEST(WarpSampling, StoresEachElementTypeByItsRule) {
    // Halfway between 0 and 1, and between 0 and -1.
    const ImageBuffer u16 = ImageBuffer::from_elements<uint16_t>({1, 2, 1}, std::vector<uint16_t>{0, 1});
    // 0.5 is exact halfway between 0 and 1, and uint16 stores it as 1.
    EXPECT_EQ(sample_at<uint16_t>(u16, {{0.5, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<uint16_t>{1});
    const ImageBuffer i32 = ImageBuffer::from_elements<int32_t>({1, 3, 1}, std::vector<int32_t>{0, 1, -1});
    // 0.5 blends 0 and 1 to 0.5, stored as 1. 1.5 blends 1 and -1 to 0. 1.25 gives 1*0.75 +
    // (-1)*0.25 = 0.5, stored as 1.
    EXPECT_EQ(sample_at<int32_t>(i32, {{0.5, 0}, {1.5, 0}, {1.25, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              (std::vector<int32_t>{1, 0, 1}));
    // 0 and -1 at one half: -0.5 rounds away from zero.
    const ImageBuffer neg = ImageBuffer::from_elements<int32_t>({1, 2, 1}, std::vector<int32_t>{0, -1});
    EXPECT_EQ(sample_at<int32_t>(neg, {{0.5, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<int32_t>{-1});
    // int32 beyond 2^24 blends with float rounding; nearest copies exactly.
    const ImageBuffer big = ImageBuffer::from_elements<int32_t>({1, 2, 1}, std::vector<int32_t>{16777217, 16777217});
    // 16777217 is 2^24 + 1, which float cannot hold; it rounds to 16777216 even at weight 0.
    // Nearest never converts, so it keeps the exact value.
    EXPECT_EQ(sample_at<int32_t>(big, {{0.0, 0}}, Interpolation::Linear, BorderMode::Replicate, {}),
              std::vector<int32_t>{16777216});
    EXPECT_EQ(sample_at<int32_t>(big, {{0.0, 0}}, Interpolation::Nearest, BorderMode::Replicate, {}),
              std::vector<int32_t>{16777217});
}

TEST(WarpSampling, FillPixelPerElementType) {
    // (-5, -5) lies outside the 2x2 source, so in Constant mode every channel of this single
    // output pixel is the converted fill value.
    const auto outside = std::vector<std::pair<double, double>>{{-5, -5}};
    // Returns the channels of one output pixel as doubles, so one comparison form covers every
    // dtype.
    auto fill_of = [&](ImageDtype d, std::vector<double> fill, uint64_t channels) {
        // Values::AnyBits: the source content is irrelevant because only fill is sampled.
        const ImageBuffer src = patterned(d, {2, 2, channels}, Values::AnyBits);
        return dispatch_dtype(d, [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::vector<double> got;
            for (T v : sample_at<T>(src, outside, Interpolation::Nearest, BorderMode::Constant, fill))
                got.push_back(static_cast<double>(v));
            return got;
        });
    };
    // uint8 rounds half up and clamps: 254.6 gives 255, -3 gives 0, 300 gives 255, 127.5 gives
    // 128.
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {254.6, -3, 300, 127.5}, 4), (std::vector<double>{255, 0, 255, 128}));
    // 70000 clamps to the uint16 maximum 65535, and 0.49 rounds down to 0.
    EXPECT_EQ(fill_of(ImageDtype::Uint16, {70000, 0.49}, 2), (std::vector<double>{65535, 0}));
    // int32 rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and clamps 1e12 to
    // 2147483647.
    EXPECT_EQ(fill_of(ImageDtype::Int32, {2.5, -2.5, 1e12}, 3), (std::vector<double>{3, -3, 2147483647}));
    // float stores the fill converted to float, not the double 0.1.
    EXPECT_EQ(fill_of(ImageDtype::Float32, {0.1}, 1), (std::vector<double>{static_cast<double>(0.1f)}));
    // Short lists repeat their last value, an empty list gives zeros, extra
    // values are ignored.
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {1, 2}, 3), (std::vector<double>{1, 2, 2}));
    EXPECT_EQ(fill_of(ImageDtype::Uint8, {}, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(fill_of(ImageDtype::Uint16, {1, 2, 3, 4}, 3), (std::vector<double>{1, 2, 3}));
}

TEST(WarpSampling, NaNPositionsSampleTheFarCorner) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{1, 2, 3, 4});
    // NaN in both coordinates, and NaN in x with a valid y.
    const std::vector<std::pair<double, double>> nan = {{kNaN, kNaN}, {kNaN, 0.0}};
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        EXPECT_EQ(sample_at<float>(src, nan, interp, BorderMode::Constant, {7}), (std::vector<float>{7, 7}));
        // Replicate puts a NaN coordinate at index 0, so both positions read pixel (0, 0), which
        // is 1.
        EXPECT_EQ(sample_at<float>(src, nan, interp, BorderMode::Replicate, {7}), (std::vector<float>{1, 1}));
        // -2000000 folds to an even index with wrap and to 0 or 1 with the
        // mirrors on a side of 2.
        const auto fold0 = *fold_index(-2000000, 2, BorderMode::Reflect);
        EXPECT_EQ(sample_at<float>(src, {{kNaN, 1.0}}, interp, BorderMode::Reflect, {7}),
                  std::vector<float>{fold0 == 0 ? 3.0f : 4.0f});
    }
}

// With Reflect101, every position on a side of length 1 folds to index 0. Positions far outside,
// and blends in linear, all give the single value 42.
TEST(WarpSampling, Reflect101OnASinglePixelSideFoldsToIt) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({1, 1, 1}, std::vector<uint16_t>{42});
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
        EXPECT_EQ(sample_at<uint16_t>(src, {{-3.3, 7.6}, {2.5, -0.5}}, interp, BorderMode::Reflect101, {1}),
                  (std::vector<uint16_t>{42, 42}));
}

}  // namespace
