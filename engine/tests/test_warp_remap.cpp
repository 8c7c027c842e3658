// The displacement remap: per-pixel whole offsets against the folding oracle,
// half-pixel and 1/256 offsets, far and NaN offsets, and short fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/border.hpp"
#include "ops/remap.hpp"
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

using test_support::constant_field;
using test_support::kModes;
using test_support::remap;
using test_support::values_for;

// ---- The displacement remap ---------------------------------------------------------

// Whole-pixel offsets that differ from pixel to pixel, a few times the side of
// the small shapes so that every mode folds more than once: output (x, y)
// shows src(fold(y + dy), fold(x + dx)), or the fill pixel.
TEST(DisplacementRemap, PerPixelWholeOffsetsFollowTheFoldingOracle) {
    const std::vector<double> fill = {9.0, 4.0};
    // Shapes with a single row or a single column make the folds work on a side of 1.
    for (Shape3 shape : {Shape3{5, 4, 2}, Shape3{9, 13, 3}, Shape3{1, 7, 1}, Shape3{6, 1, 4}}) {
        const auto [h, w, c] = shape;
        // Each shape seeds its own splitmix stream, so the fields differ between shapes but stay
        // the same from run to run.
        uint64_t s = h * 31 + w;
        DisplacementField dx{h, w, {}}, dy{h, w, {}};
        for (uint64_t k = 0; k < h * w; ++k) {
            // Offsets are whole numbers in -18..18 and are stored exactly in a float. With zero
            // fractions, Linear must give the same pixels as Nearest, so one expectation serves
            // both.
            dx.values.push_back(static_cast<float>(static_cast<int64_t>(splitmix(s) % 37) - 18));
            dy.values.push_back(static_cast<float>(static_cast<int64_t>(splitmix(s) % 37) - 18));
        }
        for (ImageDtype d : kAllDtypes)
            for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear})
                for (BorderMode mode : kModes) {
                    const ImageBuffer src = patterned(d, shape, values_for(interp));
                    dispatch_dtype(d, [&](auto tag) {
                        using T = typename decltype(tag)::type;
                        const auto in = src.span<T>();
                        // The fill list {9, 4} repeats its last value, giving 9, 4, 4, 4 for up to
                        // four channels.
                        const std::vector<T> fill_px = {T(9), T(4), T(4), T(4)};
                        std::vector<T> want;
                        for (uint64_t y = 0; y < h; ++y)
                            for (uint64_t x = 0; x < w; ++x) {
                                const auto sx = static_cast<int64_t>(x) + static_cast<int64_t>(dx.values[y * w + x]);
                                const auto sy = static_cast<int64_t>(y) + static_cast<int64_t>(dy.values[y * w + x]);
                                const FoldedIndex fx = fold_index(sx, w, mode);
                                const FoldedIndex fy = fold_index(sy, h, mode);
                                // If either axis folds to nothing, the whole pixel takes the fill
                                // in every channel, not per axis.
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

TEST(DisplacementRemap, HalfPixelOffsetAveragesColumnsAndMeetsTheBorderAtTheEnd) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({1, 3, 1}, std::vector<float>{2, 6, 10});
    const DisplacementField dx = constant_field(1, 3, 0.5f), dy = constant_field(1, 3, 0.0f);
    // Each output samples half a pixel to the right: (2 + 6) / 2 = 4 and (6 + 10) / 2 = 8. The
    // last output blends column 2 with what lies past the edge: the fill 30 under Constant gives
    // 20, and column 2 again under Replicate gives 10.
    EXPECT_EQ(elements<float>(remap(src, Interpolation::Linear, BorderMode::Constant, {30}, dx, dy)),
              (std::vector<float>{4, 8, 20}));
    EXPECT_EQ(elements<float>(remap(src, Interpolation::Linear, BorderMode::Replicate, {30}, dx, dy)),
              (std::vector<float>{4, 8, 10}));
}

TEST(DisplacementRemap, ByteOffsetsAreQuantisedToA256thOfAPixel) {
    const ImageBuffer src = ImageBuffer::from_elements<uint8_t>({1, 3, 1}, std::vector<uint8_t>{0, 200, 100});
    const DisplacementField dy = constant_field(1, 3, 0.0f);
    // 256 x 0.001 rounds to 0: the pixel itself.
    EXPECT_EQ(bytes_of(remap(src, Interpolation::Linear, BorderMode::Reflect, {}, constant_field(1, 3, 0.001f), dy)),
              bytes_of(src));
    // 0.002 gives the right neighbour a weight of 1/256.
    auto blend = [](uint32_t a, uint32_t b) { return uint8_t((a * 255 * 256 + b * 256 + 32768) >> 16); };
    // blend weights a pixel 255/256 and its right neighbour 1/256 on one row: blend(0, 200) =
    // (51200 + 32768) >> 16 = 1 and blend(200, 100) = 200. Reflect folds the last pixel's
    // neighbour back onto 100 itself.
    EXPECT_EQ(elements<uint8_t>(remap(src, Interpolation::Linear, BorderMode::Reflect, {}, constant_field(1, 3, 0.002f),
                                      dy)),
              (std::vector<uint8_t>{blend(0, 200), blend(200, 100), blend(100, 100)}));
}

TEST(DisplacementRemap, FarAndNaNOffsetsAreClampedPositions) {
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({2, 3, 1}, std::vector<uint16_t>{1, 2, 3, 4, 5, 6});
    const DisplacementField zero = constant_field(2, 3, 0.0f);
    // Both interpolations must agree here, since positions clamped to a whole 2000000 carry no
    // fraction.
    const DisplacementField far = constant_field(2, 3, 3000000.0f);
    for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
        // Every position becomes 2000000: the fill, or column 2000000 mod 3 = 2.
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Constant, {8}, far, zero)),
                  (std::vector<uint16_t>{8, 8, 8, 8, 8, 8}));
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Wrap, {8}, far, zero)),
                  (std::vector<uint16_t>{3, 3, 3, 6, 6, 6}));
        // A NaN offset samples -2000000 on its axis only.
        DisplacementField nan = zero;
        // Index 4 is row 1, column 1. Its NaN dx sends x to -2000000 while y stays on row 1, so
        // Constant gives the fill and Replicate gives row 1, column 0, which holds 4.
        nan.values[4] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Constant, {8}, nan, zero)),
                  (std::vector<uint16_t>{1, 2, 3, 4, 8, 6}));
        EXPECT_EQ(elements<uint16_t>(remap(src, interp, BorderMode::Replicate, {8}, nan, zero)),
                  (std::vector<uint16_t>{1, 2, 3, 4, 4, 6}));
    }
}

TEST(DisplacementRemap, AFieldShorterThanTheImageIsABrokenInvariant) {
    const ImageBuffer src = ImageBuffer::from_elements<float>({2, 3, 1}, std::vector<float>{1, 2, 3, 4, 5, 6});
    const DisplacementField full = constant_field(2, 3, 0.0f);
    // The field holds five values for a 2 x 3 shape, one short. Using it as either dx or dy, with
    // either interpolation, is expected to throw InternalError.
    const DisplacementField short_one{2, 3, std::vector<float>(5, 0.0f)};
    EXPECT_THROW(remap(src, Interpolation::Linear, BorderMode::Constant, {}, short_one, full), InternalError);
    EXPECT_THROW(remap(src, Interpolation::Nearest, BorderMode::Constant, {}, full, short_one), InternalError);
}

}  // namespace
