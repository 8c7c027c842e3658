/*
 * Checks the flip, transpose and quarter-turn kernels byte for byte against reference outputs
 * built from explicit pixel maps. Each Kernel pairs an operation with a function from output pixel
 * to source pixel. mapped turns that function into expected bytes by copying whole pixels, so one
 * comparison covers every dtype and channel count. The suites sweep dtypes, shapes and pixel
 * sizes. They also cover a worked 2 x 3 example, the orientation of the top-left pixel,
 * composition identities and layout failures, and they repeat the map checks under each vector
 * path chosen through test_support::run_with.
 */
#include "ops/copy/flip.hpp"

#include "core/cpu.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::bytes_of;
using test_support::kAllDtypes;
using test_support::patterned;

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kavro::ImageBuffer;
using kavro::ImageDtype;
using kavro::InternalError;
using kavro::Shape3;


// The output that a pixel map describes: output pixel (i, j) is source pixel
// map(i, j), its bytes copied whole.
using PixelMap = std::function<std::pair<uint64_t, uint64_t>(uint64_t i, uint64_t j)>;

// Indexes the source bytes as dense rows of w pixels, each px bytes long, and never looks inside a
// pixel. For example, with w = 3 and px = 4, source pixel (1, 2) starts at byte (1 * 3 + 2) * 4 =
// 20.
std::vector<unsigned char> mapped(const ImageBuffer& src, uint64_t out_h, uint64_t out_w, const PixelMap& map) {
    const auto [h, w, c] = src.shape();
    // Bytes per pixel: channels times element size. For example, three channels of a 4-byte type
    // give 12.
    const size_t px = c * kavro::dtype_size(src.dtype());
    const auto in = bytes_of(src);
    // The two loops visit every (i, j) once, so each pixel slot of out is written exactly once.
    std::vector<unsigned char> out(out_h * out_w * px);
    for (uint64_t i = 0; i < out_h; ++i)
        for (uint64_t j = 0; j < out_w; ++j) {
            // map is trusted to return coordinates inside the h x w source; nothing here checks
            // them.
            const auto [y, x] = map(i, j);
            std::memcpy(&out[(i * out_w + j) * px], &in[(y * w + x) * px], px);
        }
    return out;
}

// swaps_sides tells callers that the output is W x H rather than H x W; source_of is then written
// in terms of the source's own h and w.
struct Kernel {
    const char* name;
    std::function<ImageBuffer(const ImageBuffer&)> run;
    bool swaps_sides;
    // Output pixel (i, j) -> source pixel (y, x), for an H x W source.
    std::function<std::pair<uint64_t, uint64_t>(uint64_t i, uint64_t j, uint64_t h, uint64_t w)> source_of;
};

// Three fixed kernels come first, then ten rotate90_image entries, one per listed k. For
// flip_horizontal with w = 5, output column 0 reads source column 4.
std::vector<Kernel> kernels() {
    using P = std::pair<uint64_t, uint64_t>;
    std::vector<Kernel> ks = {
        {"flip_horizontal", kavro::flip_horizontal, false,
         [](uint64_t i, uint64_t j, uint64_t, uint64_t w) { return P{i, w - 1 - j}; }},
        {"flip_vertical", kavro::flip_vertical, false,
         [](uint64_t i, uint64_t j, uint64_t h, uint64_t) { return P{h - 1 - i, j}; }},
        {"transpose_image", kavro::transpose_image, true, [](uint64_t i, uint64_t j, uint64_t, uint64_t) {
             // Output (i, j) reads source (j, i), so an H x W source gives a W x H output.
             return P{j, i};
         }},
    };
    // k = 0 .. 7 and the top of the byte; only k & 3 counts.
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 254, 255}) {
        // Names are chosen by k & 3, so several entries share a name: k = 0 and 4 are both "rot0",
        // and k = 1, 5 are both "rot1".
        static const char* const names[] = {"rot0", "rot1", "rot2", "rot3"};
        // k is captured by value; 254 and 255 fit in uint8_t, so the cast keeps them exact.
        const auto run = [k](const ImageBuffer& b) { return kavro::rotate90_image(b, static_cast<uint8_t>(k)); };
        // 5 & 3 = 1, 254 & 3 = 2, 255 & 3 = 3, so every k lands on one of the four maps.
        switch (k & 3) {
            case 0:
                ks.push_back({names[0], run, false, [](uint64_t i, uint64_t j, uint64_t, uint64_t) { return P{i, j}; }});
                break;
            case 1:
                // For a 2 x 3 source, output (0, 0) reads (0, 2), which is c. That matches the
                // first row [c f] of the worked "ccw" case.
                ks.push_back({names[1], run, true,
                              [](uint64_t i, uint64_t j, uint64_t, uint64_t w) { return P{j, w - 1 - i}; }});
                break;
            case 2:
                // Both axes reverse and the sides stay as they are.
                ks.push_back({names[2], run, false,
                              [](uint64_t i, uint64_t j, uint64_t h, uint64_t w) { return P{h - 1 - i, w - 1 - j}; }});
                break;
            default:
                // For a 2 x 3 source, output (0, 0) reads (1, 0), which is d. That matches the
                // first row [d a] of the worked "cw" case.
                ks.push_back({names[3], run, true,
                              [](uint64_t i, uint64_t j, uint64_t h, uint64_t) { return P{h - 1 - j, i}; }});
                break;
        }
    }
    return ks;
}

// ---- Every kernel against its pixel map ----------------------------------------------

struct MapCase {
    ImageDtype dtype;
    Shape3 shape;
};

// gtest uses this to label each parameter in test names and failure output, as dtype name followed
// by H x W x C.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << kavro::dtype_name(c.dtype) << " " << c.shape[0] << "x" << c.shape[1] << "x" << c.shape[2];
}

// The channel slot of each side is a placeholder replaced by c in the loop, giving one case per
// dtype, side pair and channel count of 1 to 5.
std::vector<MapCase> map_cases() {
    // Odd sides, sides that are not multiples of the 32-pixel tile, single rows
    // and columns; channel counts through every row loop.
    const Shape3 sides[] = {{1, 1, 0}, {2, 3, 0}, {5, 7, 0}, {33, 65, 0}, {1, 100, 0}, {100, 1, 0}, {64, 32, 0},
                            {31, 37, 0}};
    std::vector<MapCase> cases;
    for (ImageDtype d : kAllDtypes)
        for (Shape3 s : sides)
            for (uint64_t c : {1, 2, 3, 4, 5}) cases.push_back({d, {s[0], s[1], c}});
    return cases;
}

class KernelMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(KernelMap, FollowsPixelMapBitForBit) {
    const MapCase& c = GetParam();
    const ImageBuffer src = patterned(c.dtype, c.shape);
    // A snapshot of the source, compared at the end to catch any write into the input.
    const auto before = bytes_of(src);
    const auto [h, w, ch] = c.shape;
    for (const Kernel& k : kernels()) {
        SCOPED_TRACE(k.name);
        const ImageBuffer out = k.run(src);
        // For a 2 x 3 source, the quarter turns and transpose give 3 x 2, and every other kernel
        // gives 2 x 3.
        const uint64_t oh = k.swaps_sides ? w : h;
        const uint64_t ow = k.swaps_sides ? h : w;
        ASSERT_EQ(out.dtype(), c.dtype);
        ASSERT_EQ(out.shape(), (Shape3{oh, ow, ch}));
        ASSERT_TRUE(out.is_standard_layout());
        // The result must own fresh storage, even for the zero turn, which otherwise could hand
        // back the source.
        EXPECT_NE(out.storage(), src.storage());
        EXPECT_EQ(bytes_of(out), mapped(src, oh, ow, [&](uint64_t i, uint64_t j) { return k.source_of(i, j, h, w); }));
    }
    EXPECT_EQ(bytes_of(src), before) << "the source must only be read";
}

INSTANTIATE_TEST_SUITE_P(Shapes, KernelMap, ::testing::ValuesIn(map_cases()));

// Every row length through the block reversal and its tails, for each pixel
// width the mirror distinguishes.
TEST(FlipHorizontal, EveryWidthAndPixelSize) {
    // Uses two rows so that the same source also tests the half turn, which reverses rows as well
    // as columns.
    for (ImageDtype d : kAllDtypes)
        for (uint64_t c = 1; c <= 5; ++c)
            for (uint64_t w = 1; w <= 70; ++w) {
                const ImageBuffer src = patterned(d, {2, w, c});
                const auto expected = mapped(src, 2, w, [w](uint64_t i, uint64_t j) {
                    return std::pair<uint64_t, uint64_t>{i, w - 1 - j};
                });
                ASSERT_EQ(bytes_of(kavro::flip_horizontal(src)), expected)
                    << kavro::dtype_name(d) << " w=" << w << " c=" << c;
                // With h = 2, the half-turn row h - 1 - i becomes 1 - i.
                const auto half = mapped(src, 2, w, [w](uint64_t i, uint64_t j) {
                    return std::pair<uint64_t, uint64_t>{1 - i, w - 1 - j};
                });
                ASSERT_EQ(bytes_of(kavro::rotate90_image(src, 2)), half)
                    << kavro::dtype_name(d) << " w=" << w << " c=" << c;
            }
}

// ---- The worked 2 x 3 example --------------------------------------------------------

struct SmallCase {
    const char* name;
    std::function<ImageBuffer(const ImageBuffer&)> run;
    Shape3 shape;
    std::vector<int32_t> rows;
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class TwoByThree : public ::testing::TestWithParam<SmallCase> {};

TEST_P(TwoByThree, Result) {
    // Rows [a b c] and [d e f] as 1 .. 6.
    const ImageBuffer src = ImageBuffer::from_elements<int32_t>({2, 3, 1}, std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    // The same 1 .. 6 source goes through each kernel; the expected rows are listed in row-major
    // order.
    const ImageBuffer out = GetParam().run(src);
    ASSERT_EQ(out.shape(), GetParam().shape);
    // Reads the result as int32_t elements in storage order, so the comparison also checks the row
    // order.
    const auto got = out.span<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), GetParam().rows);
}

// Turns a fixed k into a one-argument kernel, so rotate90_image fits SmallCase::run.
const auto rot = [](uint8_t k) { return [k](const ImageBuffer& b) { return kavro::rotate90_image(b, k); }; };

// "k5" expects the same values as "ccw" because 5 & 3 = 1.
INSTANTIATE_TEST_SUITE_P(
    Kernels, TwoByThree,
    ::testing::Values(SmallCase{"ccw", rot(1), {3, 2, 1}, {3, 6, 2, 5, 1, 4}},       // [c f] [b e] [a d]
                      SmallCase{"cw", rot(3), {3, 2, 1}, {4, 1, 5, 2, 6, 3}},        // [d a] [e b] [f c]
                      SmallCase{"half", rot(2), {2, 3, 1}, {6, 5, 4, 3, 2, 1}},      // [f e d] [c b a]
                      SmallCase{"k5", rot(5), {3, 2, 1}, {3, 6, 2, 5, 1, 4}},        // one quarter turn
                      SmallCase{"transpose", kavro::transpose_image, {3, 2, 1}, {1, 4, 2, 5, 3, 6}},
                      SmallCase{"hflip", kavro::flip_horizontal, {2, 3, 1}, {3, 2, 1, 6, 5, 4}},
                      SmallCase{"vflip", kavro::flip_vertical, {2, 3, 1}, {4, 5, 6, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<SmallCase>& info) { return std::string(info.param.name); });

// Where the old top-left pixel ends up, for every k.
TEST(Rotate90, TopLeftPixelOrientation) {
    // Unequal sides make a swapped output shape visible; three uint16_t channels let the test
    // check that channel order survives.
    const uint64_t h = 4, w = 6;
    std::vector<uint16_t> v(h * w * 3, 0);
    // Only the top-left pixel is non-zero. Its distinct values 1, 2 and 3 catch a pixel that moves
    // with its channels out of order.
    v[0] = 1, v[1] = 2, v[2] = 3;  // the marked top-left pixel
    const ImageBuffer src = ImageBuffer::from_elements<uint16_t>({h, w, 3}, v);
    struct Where {
        Shape3 shape;
        uint64_t row, col;
    };
    // Indexed by k & 3. For k = 1 the output is 6 x 4. Output (i, 0) reads source (0, w - 1 - i),
    // so the source's (0, 0) lands at row w - 1 = 5, column 0.
    const Where where[4] = {{{h, w, 3}, 0, 0},           // unchanged
                            {{w, h, 3}, w - 1, 0},       // bottom-left
                            {{h, w, 3}, h - 1, w - 1},   // bottom-right
                            {{w, h, 3}, 0, h - 1}};      // top-right
    // k = 4 .. 7 repeat the expectations of 0 .. 3.
    for (int k = 0; k < 8; ++k) {
        const ImageBuffer out = kavro::rotate90_image(src, static_cast<uint8_t>(k));
        const Where& e = where[k & 3];
        ASSERT_EQ(out.shape(), e.shape) << "k=" << k;
        EXPECT_EQ(out.at<uint16_t>(e.row, e.col, 0), 1) << "k=" << k;
        EXPECT_EQ(out.at<uint16_t>(e.row, e.col, 1), 2) << "k=" << k;
        EXPECT_EQ(out.at<uint16_t>(e.row, e.col, 2), 3) << "k=" << k;
    }
}

// ---- Composition identities -----------------------------------------------------------

TEST(Compositions, Identities) {
    // Three shapes: odd, non-square sides; a single row; and a small block with four channels.
    for (ImageDtype d : kAllDtypes)
        for (const Shape3& s : {Shape3{33, 65, 3}, Shape3{1, 100, 1}, Shape3{7, 5, 4}}) {
            SCOPED_TRACE(std::string(kavro::dtype_name(d)) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            const ImageBuffer src = patterned(d, s);
            const auto orig = bytes_of(src);
            auto r = [](const ImageBuffer& b, uint8_t k) { return kavro::rotate90_image(b, k); };

            EXPECT_EQ(bytes_of(kavro::transpose_image(kavro::transpose_image(src))), orig);
            // A quarter turn one way undone by a quarter turn the other way, in both orders.
            EXPECT_EQ(bytes_of(r(r(src, 1), 3)), orig);
            EXPECT_EQ(bytes_of(r(r(src, 3), 1)), orig);
            EXPECT_EQ(bytes_of(r(r(r(r(src, 1), 1), 1), 1)), orig);
            EXPECT_EQ(bytes_of(kavro::flip_horizontal(kavro::flip_horizontal(src))), orig);
            EXPECT_EQ(bytes_of(kavro::flip_vertical(kavro::flip_vertical(src))), orig);

            const auto half = bytes_of(r(src, 2));
            // Mirroring both axes in either order equals the half turn.
            EXPECT_EQ(bytes_of(kavro::flip_vertical(kavro::flip_horizontal(src))), half);
            EXPECT_EQ(bytes_of(kavro::flip_horizontal(kavro::flip_vertical(src))), half);
            EXPECT_EQ(bytes_of(r(r(src, 1), 1)), half);
            // A quarter turn is a transpose followed by a flip.
            EXPECT_EQ(bytes_of(kavro::flip_vertical(kavro::transpose_image(src))), bytes_of(r(src, 1)));
            // The other flip after a transpose gives the three-quarter turn.
            EXPECT_EQ(bytes_of(kavro::flip_horizontal(kavro::transpose_image(src))), bytes_of(r(src, 3)));
        }
}

// ---- Degenerate shapes and layouts ------------------------------------------------------

TEST(Degenerate, SingleColumnAndRowFlipsUnchanged) {
    const ImageBuffer column = patterned(ImageDtype::Float32, {9, 1, 3});
    const ImageBuffer row = patterned(ImageDtype::Uint8, {1, 9, 3});
    // With width 1 there is nothing to reverse within a row, and with height 1 nothing to reverse
    // between rows, so both calls must return the input bytes.
    EXPECT_EQ(bytes_of(kavro::flip_horizontal(column)), bytes_of(column));
    EXPECT_EQ(bytes_of(kavro::flip_vertical(row)), bytes_of(row));
}

// A column-major 2 x 3 x 1 buffer: a valid layout, but not the standard one.
ImageBuffer column_major() {
    // A 2 x 3 x 1 uint8 buffer built with a non-default layout, so is_standard_layout() is false.
    ImageBuffer b = ImageBuffer::allocate_with_layout(ImageDtype::Uint8, {2, 3, 1}, {1, 2, 1}, 0);
    auto* p = static_cast<uint8_t*>(b.storage());
    // Writes the raw storage in storage order, so each element's value is its offset in storage.
    for (uint8_t i = 0; i < 6; ++i) p[i] = i;
    return b;
}

// Every kernel except the zero turn must reject this layout by throwing InternalError with exactly
// this message.
TEST(Degenerate, NonStandardSourceIsInternalError) {
    const ImageBuffer src = column_major();
    ASSERT_FALSE(src.is_standard_layout());
    for (const Kernel& k : kernels()) {
        // Skips both zero-turn entries (k = 0 and 4); the next test shows they accept any layout.
        if (std::string(k.name) == "rot0") continue;
        SCOPED_TRACE(k.name);
        try {
            (void)k.run(src);
            // Reached only if run returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), "kavro: array must be in standard layout");
        }
    }
}

TEST(Degenerate, ZeroTurnCopiesAnyLayout) {
    const ImageBuffer src = column_major();
    // k = 4 is a zero turn, because 4 & 3 = 0.
    const ImageBuffer out = kavro::rotate90_image(src, 4);
    ASSERT_EQ(out.shape(), (Shape3{2, 3, 1}));
    ASSERT_TRUE(out.is_standard_layout());
    // Compares through at() rather than raw bytes, so the test does not depend on where the source
    // stores each element.
    for (uint64_t y = 0; y < 2; ++y)
        for (uint64_t x = 0; x < 3; ++x) EXPECT_EQ(out.at<uint8_t>(y, x, 0), src.at<uint8_t>(y, x, 0));
}

// ---- Each vector path: every pixel size against the pixel maps -------------------------

namespace paths {

using test_support::Paths;

// Pixel sizes of 1 to 20 bytes, each kind of row and block loop: units of 1,
// 2, 4, 8 and 16 bytes, three units of 1, 2 and 4 bytes (also as twelve
// single bytes), and sizes with no loop of their own.
struct PixelKind {
    ImageDtype dtype;
    uint64_t channels;
};
// Pixel size is channels times element size. For example, Uint16 x 3 is 6 bytes and Float32 x 5 is
// 20 bytes.
constexpr PixelKind kPixelKinds[] = {
    {ImageDtype::Uint8, 1},  {ImageDtype::Uint8, 2},   {ImageDtype::Uint8, 3},   {ImageDtype::Uint8, 4},
    {ImageDtype::Uint8, 5},  {ImageDtype::Uint8, 6},   {ImageDtype::Uint8, 12},  {ImageDtype::Uint16, 3},
    {ImageDtype::Uint16, 4}, {ImageDtype::Uint16, 8},  {ImageDtype::Int32, 3},   {ImageDtype::Float32, 1},
    {ImageDtype::Float32, 2}, {ImageDtype::Float32, 3}, {ImageDtype::Float32, 4}, {ImageDtype::Float32, 5},
};

// Everything the CPU allows, the SSE2 kernels alone, and the portable code.
struct PathCase {
    Paths paths;
    PixelKind kind;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << test_support::paths_name(c.paths) << " " << kavro::dtype_name(c.kind.dtype) << " x" << c.kind.channels;
}

// Three path selections times sixteen pixel kinds give 48 cases.
std::vector<PathCase> path_cases() {
    std::vector<PathCase> cases;
    for (Paths paths : {Paths::Auto, Paths::Sse2Kernels, Paths::Portable})
        for (const PixelKind& k : kPixelKinds) cases.push_back({paths, k});
    return cases;
}

class EachPath : public ::testing::TestWithParam<PathCase> {};

// Sides around the block, strip and tile sizes of every loop: whole blocks
// with and without leftover rows and columns, several strips and tiles with a
// partial last one, and single rows and columns.
void follow_pixel_maps(const PixelKind& kind) {
    // Each pair is (height, width). For example, 4 x 200 and 200 x 4 give single short columns or
    // rows after a quarter turn.
    const std::pair<uint64_t, uint64_t> sides[] = {{1, 1},   {2, 3},  {7, 9},  {8, 8},   {16, 16},  {4, 200},
                                                   {200, 4}, {65, 8}, {33, 65}, {150, 140}, {128, 96}};
    for (const auto& [h, w] : sides) {
        SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w));
        const ImageBuffer src = patterned(kind.dtype, {h, w, kind.channels});
        for (const Kernel& k : kernels()) {
            // The zero-turn entries (k = 0 and 4) are skipped, so only kernels that move pixels
            // run under each path.
            if (std::string(k.name) == "rot0") continue;
            SCOPED_TRACE(k.name);
            const ImageBuffer out = k.run(src);
            const uint64_t oh = k.swaps_sides ? w : h;
            const uint64_t ow = k.swaps_sides ? h : w;
            ASSERT_EQ(out.shape(), (Shape3{oh, ow, kind.channels}));
            ASSERT_EQ(bytes_of(out),
                      mapped(src, oh, ow, [&](uint64_t i, uint64_t j) { return k.source_of(i, j, h, w); }));
        }
    }
}

TEST_P(EachPath, KernelsFollowPixelMaps) {
    // GetParam() is called inside the lambda, so the pixel kind is read while run_with has the
    // chosen paths in force.
    test_support::run_with(GetParam().paths, [&] { follow_pixel_maps(GetParam().kind); });
}

// Every row length through the group steps and their one-pixel tails.
void mirror_every_width(const PixelKind& kind) {
    // Widths 1 to 40 over three rows, checked only against the horizontal mirror.
    for (uint64_t w = 1; w <= 40; ++w) {
        const ImageBuffer src = patterned(kind.dtype, {3, w, kind.channels});
        const auto expected = mapped(src, 3, w, [w](uint64_t i, uint64_t j) {
            return std::pair<uint64_t, uint64_t>{i, w - 1 - j};
        });
        ASSERT_EQ(bytes_of(kavro::flip_horizontal(src)), expected) << "w=" << w;
    }
}

TEST_P(EachPath, MirrorEveryWidth) {
    test_support::run_with(GetParam().paths, [&] { mirror_every_width(GetParam().kind); });
}

INSTANTIATE_TEST_SUITE_P(Pixels, EachPath, ::testing::ValuesIn(path_cases()));

}  // namespace paths

}  // namespace
