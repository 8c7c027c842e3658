// Crop and pad kernels, and the padding geometry of PadIfNeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/border.hpp"
#include "dispatch/pad_if_needed.hpp"
#include "ops/copy/crop_pad.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::buffer;
using test_support::bytes_of;
using test_support::elements;
using test_support::kAllDtypes;
using test_support::patterned;

using namespace kavro;
using test_support::Paths;
using test_support::paths_name;
using test_support::run_with;

namespace {


// ---- Crop ----------------------------------------------------------------------

TEST(Crop, ExamplesOnAThreeByThree) {
    // Row-major 3x3 image with one channel; a crop rectangle is {x0, y0, x1, y1} with exclusive
    // ends, so {0, 0, 2, 1} keeps row 0, columns 0 and 1, and {2, 2, 3, 3} keeps only the last
    // pixel.
    const auto src = buffer<uint8_t>({3, 3, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto top = crop_image(src, {0, 0, 2, 1});
    EXPECT_EQ(top.shape(), (Shape3{1, 2, 1}));
    EXPECT_EQ(elements<uint8_t>(top), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(elements<uint8_t>(crop_image(src, {2, 2, 3, 3})), (std::vector<uint8_t>{9}));
}

TEST(Crop, EveryElementTypeBitForBit) {
    for (auto d : kAllDtypes) {
        const ImageBuffer src = patterned(d, {5, 6, 3});
        // A rectangle covering the whole 5x6 image must return the source bytes unchanged.
        EXPECT_EQ(bytes_of(crop_image(src, {0, 0, 6, 5})), bytes_of(src)) << dtype_name(d);
        const ImageBuffer out = crop_image(src, {1, 2, 4, 5});
        ASSERT_EQ(out.shape(), (Shape3{3, 3, 3}));
        const size_t px = 3 * dtype_size(d);
        const auto in = bytes_of(src), got = bytes_of(out);
        // Output row r must match source row 2 + r from column 1; comparing raw bytes makes the
        // check the same for every element type.
        for (uint64_t r = 0; r < 3; ++r)
            EXPECT_EQ(std::memcmp(&got[r * 3 * px], &in[((2 + r) * 6 + 1) * px], 3 * px), 0) << dtype_name(d);
    }
}

// Rows copied in blocks: runs of bytes around every multiple of the block (and
// its halves), from every start within a vector, on every path, against the
// bytes picked one by one.
TEST(Crop, RowsOfEveryLengthOnEveryPath) {
    for (auto d : {ImageDtype::Uint8, ImageDtype::Float32})
        for (uint64_t c : {1u, 3u, 4u}) {
            const ImageBuffer src = patterned(d, {6, 140, c});
            const size_t px = c * dtype_size(d);
            const auto in = bytes_of(src);
            for (uint64_t x0 : {0u, 1u, 5u})
                for (uint64_t run : {31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 300u}) {
                    // One pixel more than fits in run bytes, so each copied row just passes run:
                    // uint8 with 3 channels and a run of 64 gives 22 pixels, 66 bytes. The min
                    // keeps the rectangle inside the 140 columns.
                    const uint64_t width = std::min<uint64_t>(run / px + 1, 140 - x0);
                    std::vector<unsigned char> want;
                    // Expected bytes for rows 1 to 5, picked straight from the source.
                    for (uint64_t y = 1; y < 6; ++y)
                        for (size_t b = 0; b < width * px; ++b) want.push_back(in[(y * 140 + x0) * px + b]);
                    // Every path must produce the same bytes; run_with runs the lambda on path p.
                    for (Paths p : test_support::kAllPaths)
                        run_with(p, [&] {
                            EXPECT_EQ(bytes_of(crop_image(src, {x0, 1, x0 + width, 6})), want)
                                << dtype_name(d) << " x" << c << " from " << x0 << ", " << width << " pixels, "
                                << paths_name(p);
                        });
                }
        }
}

// ---- Pad -----------------------------------------------------------------------

// The pad by its four amounts: the source placed `left` columns and `top`
// rows into an output that much larger.
ImageBuffer pad_sides(const ImageBuffer& src, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right,
                      BorderMode mode, std::span<const double> fill) {
    const uint64_t h = src.height(), w = src.width();
    // The source sits at (left, top) and the output size is {height, width} with both sides added:
    // a 2x3 source with top 1, bottom 0, left 2 and right 1 gives the rectangle {2, 1, 5, 3} and
    // size {3, 6}.
    return pad_image(src, {left, top, left + w, top + h}, {top + h + bottom, left + w + right}, mode, fill);
}

// The rectangle must match the source size and lie inside the output: {0, 0, 2, 2} is only two
// columns for a three-column source, and {2, 0, 5, 2} ends at column 5 of a 4-wide output; {1, 2,
// 4, 4} fits the 2x3 source into 4x4.
TEST(Pad, TheRectangleMustHoldTheSourceInsideTheOutput) {
    const ImageBuffer src = patterned(ImageDtype::Uint8, {2, 3, 1});
    const std::vector<double> fill{0.0};
    EXPECT_THROW(pad_image(src, {0, 0, 2, 2}, {4, 4}, BorderMode::Constant, fill), InternalError);  // narrower
    EXPECT_THROW(pad_image(src, {2, 0, 5, 2}, {4, 4}, BorderMode::Constant, fill), InternalError);  // past the right
    EXPECT_EQ(pad_image(src, {1, 2, 4, 4}, {4, 4}, BorderMode::Constant, fill).shape(), (Shape3{4, 4, 1}));
}

TEST(Pad, ZeroAmountsCopy) {
    for (auto d : kAllDtypes) {
        const ImageBuffer src = patterned(d, {4, 3, 2});
        // With all four amounts zero, even Reflect must return the source bytes for every type.
        EXPECT_EQ(bytes_of(pad_sides(src, 0, 0, 0, 0, BorderMode::Reflect, std::vector<double>{1.0})), bytes_of(src));
    }
}

// A one-row pad case: left and right pixels added by mode to row, and the whole output row
// expected.
struct RowCase {
    BorderMode mode;
    uint64_t left, right;
    std::vector<float> row, expected;  // 99 marks the fill pixel
};

class PadRow : public ::testing::TestWithParam<RowCase> {};

// For {1, 2, 3} padded by 2 on each side, Reflect repeats the edge pixel, Reflect101 mirrors
// without it, and Wrap continues from the other end. A one-pixel row under Reflect101 can only
// repeat itself, and a left side of 5 on a two-pixel row wraps around more than twice.
TEST_P(PadRow, FoldsByTheBorderMode) {
    const auto& p = GetParam();
    const auto src = buffer<float>({1, p.row.size(), 1}, p.row);
    // A fill of 99 keeps constant-filled pixels apart from every row value.
    const auto out = pad_sides(src, 0, 0, p.left, p.right, p.mode, std::vector<double>{99.0});
    EXPECT_EQ(elements<float>(out), p.expected);
}

// a b c stand for 1 2 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PadRow,
    ::testing::Values(RowCase{BorderMode::Replicate, 2, 2, {1, 2, 3}, {1, 1, 1, 2, 3, 3, 3}},
                      RowCase{BorderMode::Reflect, 2, 2, {1, 2, 3}, {2, 1, 1, 2, 3, 3, 2}},
                      RowCase{BorderMode::Reflect101, 2, 2, {1, 2, 3}, {3, 2, 1, 2, 3, 2, 1}},
                      RowCase{BorderMode::Wrap, 2, 2, {1, 2, 3}, {2, 3, 1, 2, 3, 1, 2}},
                      RowCase{BorderMode::Constant, 2, 2, {1, 2, 3}, {99, 99, 1, 2, 3, 99, 99}},
                      RowCase{BorderMode::Reflect101, 2, 1, {7}, {7, 7, 7, 7}},
                      RowCase{BorderMode::Wrap, 5, 0, {1, 2}, {2, 1, 2, 1, 2, 1, 2}}));

// Bytes from a 64-bit mixer, so that no two pixels of a small image share
// their bytes by chance; float32 NaN patterns included, which must travel
// untouched.
ImageBuffer random_image(ImageDtype d, const Shape3& shape, uint64_t seed) {
    ImageBuffer b = ImageBuffer::allocate(d, shape);
    auto* p = static_cast<unsigned char*>(b.storage());
    // The seed is mixed into the starting state; each byte then steps the state, mixes it and
    // keeps only the top 8 bits, so different seeds give different images.
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < b.size_bytes(); ++i) {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        p[i] = static_cast<unsigned char>((z ^ (z >> 31)) >> 56);
    }
    return b;
}

struct PadCase {
    // Source height and width, then the pad amounts on each side.
    uint64_t h, w, top, bottom, left, right;
};

// gtest prints parameters through PrintTo, so a failing case reads as, for example, "3x4 +5/2/1/9"
// (top/bottom/left/right).
void PrintTo(const PadCase& c, std::ostream* os) {
    *os << c.h << "x" << c.w << " +" << c.top << "/" << c.bottom << "/" << c.left << "/" << c.right;
}

class PadFolding : public ::testing::TestWithParam<PadCase> {};

// Every output pixel against per-pixel folding, for every mode, element type
// and channel count from 1 to 4, on every vector path: image widths and side
// widths around the steps of the mirrored runs, pads many times wider than
// the image, sides of zero, and images with no rows or columns.
TEST_P(PadFolding, MatchesPerPixelFolding) {
    const PadCase& k = GetParam();
    const std::vector<double> fill{3.0, 250.0};
    const uint64_t out_h = k.top + k.h + k.bottom, out_w = k.left + k.w + k.right;
    // Starts from the shape and left side and is incremented per image, so each element type and
    // channel count gets different bytes.
    uint64_t seed = k.h * 7919 + k.w * 131 + k.left;
    for (auto d : kAllDtypes)
        for (uint64_t c = 1; c <= 4; ++c) {
            const ImageBuffer src = random_image(d, {k.h, k.w, c}, ++seed);
            const size_t elem = dtype_size(d), px = c * elem;
            // The fill pixel: 3 then 250 in every other channel, exact in every type.
            std::vector<unsigned char> fill_px(px);
            // The tag's type is the element type of d, so each fill value is converted to that
            // type before its bytes are copied into the fill pixel.
            dispatch_dtype(d, [&](auto tag) {
                using T = typename decltype(tag)::type;
                for (uint64_t ch = 0; ch < c; ++ch) {
                    const T v = static_cast<T>(ch == 0 ? 3 : 250);
                    std::memcpy(&fill_px[ch * elem], &v, elem);
                }
            });
            const auto in = bytes_of(src);
            // A value that names no mode folds nothing: it pads as constant.
            for (auto mode : {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                              BorderMode::Reflect101, static_cast<BorderMode>(9)}) {
                std::vector<unsigned char> want(out_h * out_w * px);
                for (uint64_t y = 0; y < out_h; ++y)
                    for (uint64_t x = 0; x < out_w; ++x) {
                        // The output coordinate minus the pad offset is folded into the source by
                        // the mode; when either index comes back empty, the expected pixel is the
                        // fill pixel.
                        const auto sy = fold_index(int64_t(y) - int64_t(k.top), k.h, mode);
                        const auto sx = fold_index(int64_t(x) - int64_t(k.left), k.w, mode);
                        const unsigned char* from = (sy && sx) ? &in[(*sy * k.w + *sx) * px] : fill_px.data();
                        std::memcpy(&want[(y * out_w + x) * px], from, px);
                    }
                // Each path must match these bytes; ASSERT ends the test at the first mismatch so
                // a broken case does not flood the log.
                for (Paths p : test_support::kAllPaths) {
                    ImageBuffer out;
                    run_with(p, [&] { out = pad_sides(src, k.top, k.bottom, k.left, k.right, mode, fill); });
                    ASSERT_EQ(out.shape(), (Shape3{out_h, out_w, c}));
                    ASSERT_EQ(bytes_of(out), want) << dtype_name(d) << " x" << c << " mode " << int(mode) << " "
                                                   << paths_name(p);
                }
            }
        }
}

// Includes pads far wider than the image (2x3 with 40 and 41 columns), sides near 16, 32 and 64
// pixels, sides of zero, and images with zero rows, zero columns or both.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PadFolding,
    ::testing::Values(PadCase{3, 4, 5, 2, 1, 9}, PadCase{1, 1, 3, 3, 3, 3}, PadCase{2, 2, 5, 0, 7, 1},
                      PadCase{3, 5, 0, 0, 0, 0}, PadCase{2, 3, 9, 10, 40, 41}, PadCase{4, 17, 1, 2, 15, 16},
                      PadCase{3, 33, 0, 3, 17, 31}, PadCase{2, 40, 2, 0, 32, 33}, PadCase{3, 66, 1, 1, 64, 65},
                      PadCase{5, 100, 4, 4, 47, 48}, PadCase{2, 9, 0, 1, 100, 0}, PadCase{1, 16, 2, 2, 0, 97},
                      PadCase{0, 4, 2, 3, 1, 1}, PadCase{3, 0, 1, 1, 2, 2}, PadCase{0, 0, 1, 2, 3, 4}));

// Pads a one-pixel image by one column on the left with Constant and reads that column back, which
// is the fill value converted to T.
template <class T>
T fill_of(double v) {
    const auto out = pad_sides(buffer<T>({1, 1, 1}, {T{}}), 0, 0, 1, 0, BorderMode::Constant, std::vector<double>{v});
    return out.template data<T>()[0];
}

TEST(Pad, FillConversionPerElementType) {
    // Conversion rounds halves away from zero (127.5 to 128, 2.5 to 3, -2.5 to -3) and saturates
    // at the range of the type (300 to 255, 70000.2 to 65535, -3e9 to the int32 minimum).
    EXPECT_EQ(fill_of<uint8_t>(127.5), 128);
    EXPECT_EQ(fill_of<uint8_t>(127.49), 127);
    EXPECT_EQ(fill_of<uint8_t>(-3), 0);
    EXPECT_EQ(fill_of<uint8_t>(300), 255);
    EXPECT_EQ(fill_of<uint16_t>(70000.2), 65535);
    EXPECT_EQ(fill_of<int32_t>(2.5), 3);
    EXPECT_EQ(fill_of<int32_t>(-2.5), -3);
    EXPECT_EQ(fill_of<int32_t>(3e9), 2147483647);
    EXPECT_EQ(fill_of<int32_t>(-3e9), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(fill_of<float>(0.1), 0.1f);
}

TEST(Pad, FillPixelPerChannel) {
    const auto src = buffer<uint8_t>({1, 1, 3}, {5, 6, 7});
    // Returns the first pixel of the output, which is the fill pixel.
    auto left_pixel = [&](std::vector<double> fill) {
        const auto out = elements<uint8_t>(pad_sides(src, 0, 0, 1, 0, BorderMode::Constant, fill));
        return std::vector<uint8_t>(out.begin(), out.begin() + 3);
    };
    // A list shorter than the channel count repeats its last value, a longer one is cut to the
    // channel count, and an empty one fills with zeros.
    EXPECT_EQ(left_pixel({10, 20}), (std::vector<uint8_t>{10, 20, 20}));
    EXPECT_EQ(left_pixel({1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(left_pixel({}), (std::vector<uint8_t>{0, 0, 0}));
}

// ---- PadIfNeeded geometry -------------------------------------------------------

struct Margins {
    uint64_t top, bottom, left, right;
};

// Uses a fixed seed; the stream only matters for PadPosition::Random.
Margins margins(uint64_t H, uint64_t W, uint64_t nh, uint64_t nw, PadPosition pos) {
    RandomStream r = seed_random_stream(1);
    const auto op = compute_pad_if_needed(r, H, W, nh, nw, pos, BorderMode::Constant, std::vector<double>{0.0},
                                          std::vector<double>{0.0});
    return {op.top, op.bottom, op.left, op.right};
}

TEST(PadIfNeededGeometry, SplitsByPosition) {
    auto check = [](Margins m, Margins want) {
        EXPECT_EQ(m.top, want.top);
        EXPECT_EQ(m.bottom, want.bottom);
        EXPECT_EQ(m.left, want.left);
        EXPECT_EQ(m.right, want.right);
    };
    // Center puts the smaller half of an odd total first: height 5 to 8 needs 3, split 1 above and
    // 2 below; width 4 to 9 needs 5, split 2 and 3.
    check(margins(5, 4, 8, 4, PadPosition::Center), {1, 2, 0, 0});
    check(margins(5, 4, 8, 9, PadPosition::Center), {1, 2, 2, 3});
    // The named corner is where the image stays: TopLeft puts all padding below and to the right,
    // BottomRight above and to the left.
    check(margins(5, 4, 8, 9, PadPosition::TopLeft), {0, 3, 0, 5});
    check(margins(5, 4, 5, 11, PadPosition::TopRight), {0, 0, 7, 0});
    check(margins(5, 4, 8, 9, PadPosition::BottomLeft), {3, 0, 0, 5});
    check(margins(5, 4, 8, 9, PadPosition::BottomRight), {3, 0, 5, 0});
    // Needed sizes below the image pad nothing.
    check(margins(5, 4, 2, 1, PadPosition::Center), {0, 0, 0, 0});
}

TEST(PadIfNeededGeometry, RandomAlwaysTakesTwoOutputsTopFirst) {
    const std::vector<double> f{0.0};
    for (uint64_t seed : {1u, 2u, 3u, 99u}) {
        RandomStream r = seed_random_stream(seed);
        RandomStream oracle = r;
        // Only a horizontal total: top is 0, and the second output decides left.
        const auto op = compute_pad_if_needed(r, 10, 10, 10, 17, PadPosition::Random, BorderMode::Wrap, f, f);
        // The first output goes to the vertical split; with no vertical need it is still drawn,
        // and it is skipped here.
        next_u64(oracle);
        // The horizontal total is 17 - 10 = 7, so the second output is mapped onto the 8 possible
        // left amounts 0 to 7.
        const uint64_t left = mulhi(next_u64(oracle), 8);
        EXPECT_EQ(op.top, 0u);
        EXPECT_EQ(op.bottom, 0u);
        EXPECT_EQ(op.left, left);
        EXPECT_EQ(op.right, 7 - left);
        // Equal streams show that exactly two outputs were consumed.
        EXPECT_EQ(r, oracle);
        EXPECT_EQ(op.border_mode, BorderMode::Wrap);

        // Nothing needed: still two outputs.
        RandomStream r2 = seed_random_stream(seed);
        RandomStream o2 = r2;
        // Both needed sizes are below the image, so nothing is padded, yet two outputs must still
        // be drawn; the stream then advances the same way whatever the geometry.
        compute_pad_if_needed(r2, 10, 10, 3, 3, PadPosition::Random, BorderMode::Constant, f, f);
        next_u64(o2);
        next_u64(o2);
        EXPECT_EQ(r2, o2);
    }
}

TEST(PadIfNeededGeometry, RandomReachesBothEnds) {
    // A stream whose first output is 0, and one whose first output is
    // 2^64 - 1: with s0 + s3 rotated and added to s0, s0 = 0 and s3 = 0 give
    // 0, and s0 = 2^64 - 1 with s3 chosen so that rotl(s0 + s3, 23) = 0 gives
    // 2^64 - 1.
    const std::vector<double> f{0.0};
    RandomStream zero{0, 1, 2, 0};
    // Height 4 needing 9 gives a total of 5, so the first output decides top in 0 to 5: output 0
    // gives top 0, and the largest output gives top 5.
    auto op = compute_pad_if_needed(zero, 4, 4, 9, 4, PadPosition::Random, BorderMode::Constant, f, f);
    EXPECT_EQ(op.top, 0u);
    EXPECT_EQ(op.bottom, 5u);
    RandomStream full{~uint64_t{0}, 1, 2, 1};
    op = compute_pad_if_needed(full, 4, 4, 9, 4, PadPosition::Random, BorderMode::Constant, f, f);
    EXPECT_EQ(op.top, 5u);
    EXPECT_EQ(op.bottom, 0u);
}

// Fill lists of different lengths must be copied into the op unchanged, together with the border
// mode.
TEST(PadIfNeededGeometry, CopiesBothFillLists) {
    RandomStream r = seed_random_stream(4);
    const auto op = compute_pad_if_needed(r, 1, 1, 2, 2, PadPosition::Center, BorderMode::Reflect,
                                          std::vector<double>{1, 2}, std::vector<double>{7});
    EXPECT_EQ(op.fill, (std::vector<double>{1, 2}));
    EXPECT_EQ(op.fill_mask, (std::vector<double>{7}));
    EXPECT_EQ(op.border_mode, BorderMode::Reflect);
}

}  // namespace
