// CoarseDropout's pieces: the fill of the holes by element type (values,
// random, random uniform) and how boxes follow them (its draws, record and
// whole runs: test_dispatch_copy.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/rng.hpp"
#include "geo/dropout_boxes.hpp"
#include "ops/copy/dropout.hpp"
#include "support/buffers.hpp"
#include "support/dropout_holes.hpp"

using test_support::elements;
using test_support::Hole;
using test_support::as_dropout_holes;
using test_support::ramp;
using test_support::random_value;
using test_support::with_holes_set;
using test_support::with_random_fill;

using namespace kavro;

namespace {

// ---- Fill ---------------------------------------------------------------------

struct ConversionCase {
    ImageDtype dtype;
    double value;
    double want;
};

class DropoutFillConversion : public ::testing::TestWithParam<ConversionCase> {};

// The cases fix the storing rule: integer types round half away from zero (2.5 gives 3, -2.5 gives
// -3, 254.5 gives 255, 2.4999 gives 2) and saturate at the type's range (300 gives 255, 70000
// gives 65535, 1e12 gives 2147483647), while float32 keeps the value as given.
TEST_P(DropoutFillConversion, StoresTheValueByTheElementTypesRule) {
    const ConversionCase& c = GetParam();
    dispatch_dtype(c.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Holes are half-open x0, y0, x1, y1, so {1, 0, 2, 1} covers only column 1 of row 0:
        // element (0, 1, 0) takes the value and (0, 0, 0) must keep its ramp value.
        ImageBuffer b = ramp<T>(2, 2, 1);
        RandomStream s = seed_random_stream(1);
        // The stream is copied before the fill so the test can prove that a value fill leaves it
        // untouched.
        const RandomStream before = s;
        const PixelRect hole{1, 0, 2, 1};
        fill_dropout_holes(b, std::span(&hole, 1), HoleFill::Values, std::vector<double>{c.value}, s);
        EXPECT_EQ(b.at<T>(0, 1, 0), static_cast<T>(c.want)) << c.value << " as " << dtype_name(c.dtype);
        EXPECT_EQ(b.at<T>(0, 0, 0), ramp<T>(2, 2, 1).template at<T>(0, 0, 0));
        EXPECT_EQ(s, before);  // a value fill draws nothing
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropoutFillConversion,
    ::testing::Values(ConversionCase{ImageDtype::Uint8, -3.7, 0}, ConversionCase{ImageDtype::Uint8, 300, 255},
                      ConversionCase{ImageDtype::Uint8, 2.5, 3}, ConversionCase{ImageDtype::Uint8, 2.4999, 2},
                      ConversionCase{ImageDtype::Uint8, 254.5, 255}, ConversionCase{ImageDtype::Uint16, 70000, 65535},
                      ConversionCase{ImageDtype::Uint16, 2.5, 3}, ConversionCase{ImageDtype::Uint16, -1, 0},
                      ConversionCase{ImageDtype::Int32, -2.5, -3}, ConversionCase{ImageDtype::Int32, 2.5, 3},
                      ConversionCase{ImageDtype::Int32, 1e12, 2147483647},
                      ConversionCase{ImageDtype::Int32, -1e12, -2147483648.0},
                      ConversionCase{ImageDtype::Float32, 2.0, 2.0}, ConversionCase{ImageDtype::Float32, -1.5, -1.5},
                      ConversionCase{ImageDtype::Float32, 300.25, 300.25}));

// Hole {0, 0, 1, 1} covers the first pixel only. With three channels and two values the last value
// fills the third channel (10, 20, 20); with one channel only the first of four values is used.
// The second pixel keeps its ramp values in both buffers. The same stream serves both calls
// because value fills draw nothing.
TEST(DropoutFill, ShortListsRepeatTheirLastValueAndLongOnesAreCut) {
    const PixelRect hole{0, 0, 1, 1};
    RandomStream s = seed_random_stream(1);
    ImageBuffer rgb = ramp<uint8_t>(1, 2, 3);
    fill_dropout_holes(rgb, std::span(&hole, 1), HoleFill::Values, std::vector<double>{10, 20}, s);
    EXPECT_EQ(elements<uint8_t>(rgb), (std::vector<uint8_t>{10, 20, 20, 51, 58, 65}));
    ImageBuffer gray = ramp<uint8_t>(1, 2, 1);
    fill_dropout_holes(gray, std::span(&hole, 1), HoleFill::Values, std::vector<double>{1, 2, 3, 4}, s);
    EXPECT_EQ(elements<uint8_t>(gray), (std::vector<uint8_t>{1, 37}));
}

// The copy r replays the stream: the single element must equal random_value of exactly one draw,
// and s must end where r does after that one draw.
template <class T>
void check_random_rule() {
    ImageBuffer b = ramp<T>(1, 1, 1);
    const PixelRect hole{0, 0, 1, 1};
    RandomStream s = seed_random_stream(42);
    RandomStream r = s;
    fill_dropout_holes(b, std::span(&hole, 1), HoleFill::Random, {}, s);
    EXPECT_EQ(b.at<T>(0, 0, 0), random_value<T>(next_u64(r)));
    EXPECT_EQ(s, r);
}

TEST(DropoutFill, RandomValuesFollowTheElementTypesRange) {
    check_random_rule<uint8_t>();
    check_random_rule<uint16_t>();
    check_random_rule<int32_t>();
    check_random_rule<float>();
}

// The hole holds 4 x 5 x 3 = 60 elements, so the stream must advance by exactly 60 draws, one per
// element, and the helper built from seed 9 gives the expected memory-order result.
TEST(DropoutFill, RandomTakesOneDrawPerElementInMemoryOrder) {
    ImageBuffer b = ramp<uint8_t>(6, 7, 3);
    const std::vector<Hole> holes{{1, 1, 6, 5}};  // 4 rows x 5 columns x 3 channels
    const auto want = with_random_fill<uint8_t>(b, holes, 9);
    RandomStream s = seed_random_stream(9);
    fill_dropout_holes(b, as_dropout_holes(holes), HoleFill::Random, {}, s);
    EXPECT_EQ(elements<uint8_t>(b), want);
    RandomStream r = seed_random_stream(9);
    for (int i = 0; i < 60; ++i) next_u64(r);
    EXPECT_EQ(s, r);
}

// Hole {3, 3, 3, 5} has zero width and so covers nothing, but it still costs its three channel
// draws: nine draws in all.
TEST(DropoutFill, RandomUniformDrawsOneColourPerHoleEmptyHolesIncluded) {
    ImageBuffer b = ramp<uint8_t>(6, 6, 3);
    const ImageBuffer original = b.clone();
    const std::vector<Hole> holes{{0, 0, 2, 2}, {3, 3, 3, 5}, {4, 0, 6, 1}};
    RandomStream s = seed_random_stream(3);
    fill_dropout_holes(b, as_dropout_holes(holes), HoleFill::RandomUniform, {}, s);
    RandomStream r = seed_random_stream(3);
    std::vector<std::vector<uint8_t>> colours;
    for (int h = 0; h < 3; ++h) {
        std::vector<uint8_t> c;
        for (int k = 0; k < 3; ++k) c.push_back(random_value<uint8_t>(next_u64(r)));
        colours.push_back(c);
    }
    EXPECT_EQ(s, r);  // three draws per hole, the empty one too
    // The expectation is built in two steps, one hole and its colour at a time: hole 0 gets colour
    // 0 and hole 2 gets colour 2, while colour 1 is drawn but lands nowhere.
    std::vector<uint8_t> want = with_holes_set<uint8_t>(original, {holes[0]}, colours[0]);
    const ImageBuffer partial = ImageBuffer::from_elements<uint8_t>({6, 6, 3}, want);
    EXPECT_EQ(elements<uint8_t>(b), with_holes_set<uint8_t>(partial, {holes[2]}, colours[2]));
}

// ---- Boxes ---------------------------------------------------------------------

AnnotatedBox box(double x0, double y0, double x1, double y1, double vis = 1.0) {
    // The trailing 0 is the box id, which KeepsTheOrderOfTheSurvivors overwrites to track which
    // boxes survive.
    return AnnotatedBox{x0, y0, x1, y1, vis, 0};
}

// kept says whether the box must survive; want is compared only when it does.
struct BoxCase {
    std::string name;
    AnnotatedBox in;
    Hole hole;
    bool shrink;
    bool kept;
    AnnotatedBox want;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class DropoutBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(DropoutBoxes, DropShrinkOrScaleVisibility) {
    const BoxCase& c = GetParam();
    std::vector<AnnotatedBox> boxes{c.in};
    const std::vector<PixelRect> holes = as_dropout_holes({c.hole});
    update_bboxes_after_dropout(boxes, holes, 30, 30, c.shrink);
    ASSERT_EQ(boxes.size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) return;
    EXPECT_EQ(boxes[0].x_min, c.want.x_min) << c.name;
    EXPECT_EQ(boxes[0].y_min, c.want.y_min) << c.name;
    EXPECT_EQ(boxes[0].x_max, c.want.x_max) << c.name;
    EXPECT_EQ(boxes[0].y_max, c.want.y_max) << c.name;
    EXPECT_EQ(boxes[0].visibility, c.want.visibility) << c.name;
}

// In past_right_edge the box spans 50 in-image pixels and the hole covers 25, so visibility is
// 0.5; shrinking lifts y_min to 5 and clips x_max to 30. In quarter_lost 4 of 16 pixels go, so
// visibility becomes 0.75 of the old 0.8. A box wholly outside the image, or of zero width,
// survives unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DropoutBoxes,
    ::testing::Values(
        BoxCase{"fully_covered", box(10, 10, 20, 20), {5, 5, 25, 25}, true, false, {}},
        BoxCase{"fully_covered_visibility", box(10, 10, 20, 20), {5, 5, 25, 25}, false, false, {}},
        BoxCase{"half_shrink", box(10, 10, 20, 20), {10, 10, 15, 20}, true, true, box(15, 10, 20, 20, 0.5)},
        BoxCase{"half_visibility", box(10, 10, 20, 20), {10, 10, 15, 20}, false, true, box(10, 10, 20, 20, 0.5)},
        // Partly covered edge pixels count whole; untouched edges keep their fraction.
        BoxCase{"fractional", box(10.4, 10.4, 19.6, 19.6), {10, 10, 15, 20}, true, true,
                box(15, 10.4, 19.6, 19.6, 0.5)},
        BoxCase{"outside_image", box(40, 40, 50, 50), {0, 0, 30, 30}, true, true, box(40, 40, 50, 50)},
        BoxCase{"zero_width", box(10, 5, 10, 20), {0, 0, 30, 30}, true, true, box(10, 5, 10, 20)},
        // Only the 5 columns inside the image count: 25 of 50 uncovered.
        BoxCase{"past_right_edge", box(25, 0, 35, 10), {25, 0, 30, 5}, true, true, box(25, 5, 30, 10, 0.5)},
        BoxCase{"touching_hole", box(10, 10, 20, 20), {20, 10, 25, 20}, true, true, box(10, 10, 20, 20)},
        BoxCase{"quarter_lost", box(0, 0, 4, 4, 0.8), {0, 0, 2, 2}, true, true,
                box(0, 0, 4, 4, (12.0 / 16.0) * 0.8)},
        BoxCase{"empty_hole", box(0, 0, 10, 10), {5, 0, 5, 10}, true, true, box(0, 0, 10, 10)}),
    [](const auto& info) { return info.param.name; });

// The middle box (10..12) lies inside the hole (9..13) and is dropped; the ids show the other two
// keep their relative order.
TEST(DropoutBoxes, KeepsTheOrderOfTheSurvivors) {
    std::vector<AnnotatedBox> boxes{box(0, 0, 4, 4), box(10, 10, 12, 12), box(20, 20, 24, 24)};
    for (size_t i = 0; i < boxes.size(); ++i) boxes[i].id = i;
    const std::vector<PixelRect> holes{{9, 9, 13, 13}};
    update_bboxes_after_dropout(boxes, holes, 30, 30, true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].id, 0u);
    EXPECT_EQ(boxes[1].id, 2u);
}

}  // namespace
