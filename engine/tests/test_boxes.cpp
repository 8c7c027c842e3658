// Bounding boxes: reading rows into pixel corners, the input checks, the
// output filters and formats, and how boxes follow affine and perspective maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo/boxes.hpp"

using namespace kavro;

namespace {

// NaN and infinity feed the finiteness checks. kNaN also fills the third row of every error case,
// which is never reported because each message names row 1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only format and clip are set; every other field keeps BboxParams' defaults. The "defaults"
// filter case shows those defaults keep a 10 x 20 box of visibility 0.5.
BboxParams params_for(BboxFormat format, bool clip = true) {
    BboxParams p;
    p.format = format;
    p.clip = clip;
    return p;
}

// Arguments follow AnnotatedBox's member order: corners, then visibility, then id. Visibility 1
// and id 0 match what read_bboxes gives the first row it reads.
AnnotatedBox box(double x0, double y0, double x1, double y1, double visibility = 1.0, uint64_t id = 0) {
    return AnnotatedBox{x0, y0, x1, y1, visibility, id};
}

// Uses exact equality rather than a tolerance, so each case is chosen to be exact in doubles. For
// example, Yolo x_min = 0.5·200 − 0.2·200/2 = 80.
void expect_corners(const AnnotatedBox& b, double x0, double y0, double x1, double y1) {
    EXPECT_EQ(b.x_min, x0);
    EXPECT_EQ(b.y_min, y0);
    EXPECT_EQ(b.x_max, x1);
    EXPECT_EQ(b.y_max, y1);
}

// ---- Display names ---------------------------------------------------------

struct NameCase {
    BboxFormat format;
    const char* name;
};

class BboxDisplayName : public ::testing::TestWithParam<NameCase> {};

// The same strings appear inside read error messages, such as "(Coco)", so renaming a format
// changes those messages too.
TEST_P(BboxDisplayName, NamesTheFormat) {
    EXPECT_EQ(bbox_format_display_name(GetParam().format), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, BboxDisplayName,
                         ::testing::Values(NameCase{BboxFormat::PascalVoc, "PascalVoc"},
                                           NameCase{BboxFormat::Coco, "Coco"}, NameCase{BboxFormat::Yolo, "Yolo"},
                                           NameCase{BboxFormat::Normalized, "Normalized"}));

// ---- Formats in and out ----------------------------------------------------

// Every case is in an image of height 100 and width 200.
struct FormatCase {
    BboxFormat format;
    AnnotationRow row;
    AnnotatedBox corners;
};

class BboxFormatRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BboxFormatRoundTrip, ReadsCornersAndWritesTheRowBack) {
    const FormatCase& c = GetParam();
    const BboxParams p = params_for(c.format);
    const std::vector<AnnotationRow> rows{c.row};
    // Height comes before width: the image is 100 high and 200 wide.
    auto read = read_bboxes(rows, p, 100, 200);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    expect_corners((*read)[0], c.corners.x_min, c.corners.y_min, c.corners.x_max, c.corners.y_max);
    EXPECT_EQ((*read)[0].visibility, 1.0);
    EXPECT_EQ((*read)[0].id, 0u);

    // Writing back with the same params and size must reproduce the input row exactly. ids gives,
    // for each output row, the id of the box it came from.
    const AnnotationRows out = write_bboxes(*read, p, 100, 200);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0], c.row);
    EXPECT_EQ(out.ids, std::vector<uint64_t>{0});
}

// Coco is x, y, width, height, so {10, 20, 30, 40} has corners (10, 20, 40, 60). Yolo is centre
// and size as fractions: centre (100, 50) and size 40 x 40 give (80, 30, 120, 70). Normalized
// scales x by 200 and y by 100: 0.25 → 50 and 1.0 → 100.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, BboxFormatRoundTrip,
    ::testing::Values(FormatCase{BboxFormat::PascalVoc, {10, 20.5, 30, 40}, box(10, 20.5, 30, 40)},
                      FormatCase{BboxFormat::Coco, {10, 20, 30, 40}, box(10, 20, 40, 60)},
                      FormatCase{BboxFormat::Yolo, {0.5, 0.5, 0.2, 0.4}, box(80, 30, 120, 70)},
                      FormatCase{BboxFormat::Normalized, {0.25, 0.5, 0.75, 1.0}, box(50, 50, 150, 100)}));

// ---- Input checks ----------------------------------------------------------

struct ReadErrorCase {
    BboxFormat format;
    bool clip;
    AnnotationRow bad_row;
    std::string message;  // the row is read as row 1, after one good row
};

class BboxReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(BboxReadErrors, FailWithExactMessage) {
    const ReadErrorCase& c = GetParam();
    // The first row is accepted in every case listed, so the bad row is reported as bbox 1. The
    // third row is also bad but never named, so reading fails on the first bad row.
    const std::vector<AnnotationRow> rows{{0, 0, 0.5, 0.5}, c.bad_row, {kNaN, 0, 0, 0}};
    auto read = read_bboxes(rows, params_for(c.format, c.clip), 100, 200);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(read.error().message, c.message);
}

// Numbers print with at least one decimal, and NaN and ±inf are spelled as shown. Only the order
// message names the format. The bounds message gives the image as width x height, although the
// call passes height first.
INSTANTIATE_TEST_SUITE_P(
    Messages, BboxReadErrors,
    ::testing::Values(
        ReadErrorCase{BboxFormat::PascalVoc, true, {1, kNaN, 3, 4}, "bbox 1 has non-finite values: [1.0, NaN, 3.0, 4.0]"},
        ReadErrorCase{BboxFormat::Coco, true, {kInf, 0, 1, -kInf}, "bbox 1 has non-finite values: [inf, 0.0, 1.0, -inf]"},
        // The finiteness check comes before the order check.
        ReadErrorCase{BboxFormat::PascalVoc, false, {5, 0, 1, kNaN}, "bbox 1 has non-finite values: [5.0, 0.0, 1.0, NaN]"},
        ReadErrorCase{BboxFormat::Coco, true, {10, 10, -5, 5},
                      "bbox 1 [10.0, 10.0, -5.0, 5.0] (Coco) has negative width or height"},
        ReadErrorCase{BboxFormat::PascalVoc, true, {0, 50, 10, 40},
                      "bbox 1 [0.0, 50.0, 10.0, 40.0] (PascalVoc) has negative width or height"},
        ReadErrorCase{BboxFormat::Yolo, true, {0.5, 0.5, 0.25, -0.5},
                      "bbox 1 [0.5, 0.5, 0.25, -0.5] (Yolo) has negative width or height"},
        ReadErrorCase{BboxFormat::Normalized, true, {0.5, 0, 0.25, 1},
                      "bbox 1 [0.5, 0.0, 0.25, 1.0] (Normalized) has negative width or height"},
        // The order check comes before the bounds check.
        ReadErrorCase{BboxFormat::PascalVoc, false, {500, 0, 400, 10},
                      "bbox 1 [500.0, 0.0, 400.0, 10.0] (PascalVoc) has negative width or height"},
        // Bounds: width first, beyond the tolerance max(W, H, 1) * 1e-6 = 0.0002.
        ReadErrorCase{BboxFormat::PascalVoc, false, {0, 0, 200.001, 50},
                      "bbox 1 [0.0, 0.0, 200.001, 50.0] lies outside the 200x100 image (set clip=True to clip it)"},
        ReadErrorCase{BboxFormat::PascalVoc, false, {-0.001, 0, 10, 10},
                      "bbox 1 [-0.001, 0.0, 10.0, 10.0] lies outside the 200x100 image (set clip=True to clip it)"},
        ReadErrorCase{BboxFormat::PascalVoc, false, {0, -0.001, 10, 10},
                      "bbox 1 [0.0, -0.001, 10.0, 10.0] lies outside the 200x100 image (set clip=True to clip it)"},
        ReadErrorCase{BboxFormat::PascalVoc, false, {0, 0, 10, 100.001},
                      "bbox 1 [0.0, 0.0, 10.0, 100.001] lies outside the 200x100 image (set clip=True to clip it)"},
        // The row is shown as given, not as corners.
        ReadErrorCase{BboxFormat::Normalized, false, {0, 0, 1.5, 1},
                      "bbox 1 [0.0, 0.0, 1.5, 1.0] lies outside the 200x100 image (set clip=True to clip it)"}));

// 200.0001 exceeds the width by 0.0001, under the 0.0002 tolerance, so it passes and is clamped to
// 200. Likewise −0.0001 and −0.00015 clamp to 0, and 100.00015 clamps to 100. The clamp must give
// +0, not −0. ids follow row position, so the second row gets id 1.
TEST(BboxRead, ToleranceLetsNearEdgesThroughAndClampsThem) {
    const std::vector<AnnotationRow> rows{{0, 0, 200.0001, 50}, {-0.0001, -0.00015, 10, 100.00015}};
    auto read = read_bboxes(rows, params_for(BboxFormat::PascalVoc, false), 100, 200);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 2u);
    expect_corners((*read)[0], 0, 0, 200, 50);
    expect_corners((*read)[1], 0, 0, 10, 100);
    EXPECT_FALSE(std::signbit((*read)[1].x_min));
    EXPECT_EQ((*read)[1].id, 1u);
}

// With clip on, reading keeps all three rows. The first collapses to zero width at x = 200, and
// the second already has zero width. Only write_bboxes drops zero-width boxes, so only id 2 comes
// out.
TEST(BboxRead, ClipClampsOutsideBoxesAndZeroWidthBoxesDropAtOutput) {
    // Wholly right of the image; zero width as read; a normal box last.
    const std::vector<AnnotationRow> rows{{250, 0, 300, 10}, {5, 5, 5, 10}, {-10, -10, 10, 10}};
    const BboxParams p = params_for(BboxFormat::PascalVoc, true);
    auto read = read_bboxes(rows, p, 100, 200);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 3u);
    expect_corners((*read)[0], 200, 0, 200, 10);
    expect_corners((*read)[2], 0, 0, 10, 10);
    EXPECT_EQ((*read)[2].visibility, 1.0);  // clamping at reading is not a loss of visibility

    const AnnotationRows out = write_bboxes(*read, p, 100, 200);
    EXPECT_EQ(out.rows, (std::vector<AnnotationRow>{{0, 0, 10, 10}}));
    EXPECT_EQ(out.ids, std::vector<uint64_t>{2});
}

// An empty row list is a success with no boxes, not an error.
TEST(BboxRead, NoRowsGiveNoBoxes) {
    auto read = read_bboxes({}, params_for(BboxFormat::Coco), 10, 10);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
}

// ---- Output filters --------------------------------------------------------

struct FilterCase {
    const char* name;
    // Changes one threshold in the params under test.
    void (*set)(BboxParams&);
    bool kept;
};

// Lets gtest print the case by its name instead of its raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// The box under test is 10 wide and 20 high (area 200, aspect 2) with visibility 0.5.
class BboxFilters : public ::testing::TestWithParam<FilterCase> {};

// Every threshold is inclusive: a minimum equal to the box's value keeps it, and one just above
// drops it. A max_accept_ratio below the box's ratio of 2 drops the box. A dropped box leaves no
// row and no id.
TEST_P(BboxFilters, EqualPassesAndBeyondDrops) {
    BboxParams p = params_for(BboxFormat::PascalVoc);
    GetParam().set(p);
    const std::vector<AnnotatedBox> boxes{box(0, 0, 10, 20, 0.5, 7)};
    const AnnotationRows out = write_bboxes(boxes, p, 100, 100);
    if (GetParam().kept) {
        EXPECT_EQ(out.rows, (std::vector<AnnotationRow>{{0, 0, 10, 20}}));
        EXPECT_EQ(out.ids, std::vector<uint64_t>{7});
    } else {
        EXPECT_TRUE(out.rows.empty());
        EXPECT_TRUE(out.ids.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, BboxFilters,
    ::testing::Values(FilterCase{"defaults", [](BboxParams&) {}, true},
                      FilterCase{"area_equal", [](BboxParams& p) { p.min_area = 200; }, true},
                      FilterCase{"area_above", [](BboxParams& p) { p.min_area = 200.5; }, false},
                      FilterCase{"visibility_equal", [](BboxParams& p) { p.min_visibility = 0.5; }, true},
                      FilterCase{"visibility_above", [](BboxParams& p) { p.min_visibility = 0.6; }, false},
                      FilterCase{"width_equal", [](BboxParams& p) { p.min_width = 10; }, true},
                      FilterCase{"width_above", [](BboxParams& p) { p.min_width = 10.5; }, false},
                      FilterCase{"height_equal", [](BboxParams& p) { p.min_height = 20; }, true},
                      FilterCase{"height_above", [](BboxParams& p) { p.min_height = 20.5; }, false},
                      FilterCase{"ratio_equal", [](BboxParams& p) { p.max_accept_ratio = 2.0; }, true},
                      FilterCase{"ratio_below", [](BboxParams& p) { p.max_accept_ratio = 1.5; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Boxes of zero width (id 1) or zero height (id 2) are dropped. Survivors keep their input order
// and ids. In Coco, box (1, 2, 3, 4) is written as x 1, y 2, width 2, height 2.
TEST(BboxWrite, DropsEmptyBoxesAndKeepsOrderAndIds) {
    const std::vector<AnnotatedBox> boxes{box(0, 0, 10, 10, 1, 0), box(5, 0, 5, 10, 1, 1), box(0, 3, 10, 3, 1, 2),
                                          box(1, 2, 3, 4, 1, 3)};
    const AnnotationRows out = write_bboxes(boxes, params_for(BboxFormat::Coco), 10, 10);
    EXPECT_EQ(out.rows, (std::vector<AnnotationRow>{{0, 0, 10, 10}, {1, 2, 2, 2}}));
    EXPECT_EQ(out.ids, (std::vector<uint64_t>{0, 3}));
}

// Yolo: centre (20/40, 15/50) = (0.5, 0.3) and size (20/40, 20/50) = (0.5, 0.4). Normalized:
// (10/40, 5/50, 30/40, 25/50) = (0.25, 0.1, 0.75, 0.5).
TEST(BboxWrite, FormatsUseTheFinalImageSize) {
    // A box of the final 50 x 40 (H x W) image.
    const std::vector<AnnotatedBox> boxes{box(10, 5, 30, 25)};
    EXPECT_EQ(write_bboxes(boxes, params_for(BboxFormat::Yolo), 50, 40).rows,
              (std::vector<AnnotationRow>{{0.5, 0.3, 0.5, 0.4}}));
    EXPECT_EQ(write_bboxes(boxes, params_for(BboxFormat::Normalized), 50, 40).rows,
              (std::vector<AnnotationRow>{{0.25, 0.1, 0.75, 0.5}}));
}

// ---- Affine maps -----------------------------------------------------------

// The box (1, 2, 3, 5) in an image of height 10 and width 20, moved by the
// matrices of the whole-image operations.
struct AffineCase {
    const char* name;
    // The six entries map (x, y) to (a·x + b·y + c, d·x + e·y + f), as the shear test below
    // computes by hand.
    AffineMatrix m;
    // The output image height and width that the moved box is clipped to.
    uint64_t out_h, out_w;
    bool ellipse;
    AnnotatedBox want;
};

void PrintTo(const AffineCase& c, std::ostream* os) { *os << c.name; }

class BboxAffine : public ::testing::TestWithParam<AffineCase> {};

// The box stays wholly inside each output, so visibility and id must come through unchanged.
TEST_P(BboxAffine, MovesCornersExactly) {
    const AffineCase& c = GetParam();
    std::vector<AnnotatedBox> boxes{box(1, 2, 3, 5, 0.75, 4)};
    move_bboxes_affine(boxes, c.m, c.ellipse, c.out_h, c.out_w);
    ASSERT_EQ(boxes.size(), 1u);
    expect_corners(boxes[0], c.want.x_min, c.want.y_min, c.want.x_max, c.want.y_max);
    EXPECT_EQ(boxes[0].visibility, 0.75);
    EXPECT_EQ(boxes[0].id, 4u);
}

// hflip sends x to 20 − x, so 1..3 becomes 19..17, and the corners are re-sorted to 17..19.
// rot90_k1 sends (x, y) to (y, 20 − x), giving x 2..5 and y 17..19 in a 20-high, 10-wide output.
// crop_resize gives x = 2x − 2 → 0..4 and y = 0.5y − 1 → 0..1.5.
INSTANTIATE_TEST_SUITE_P(
    WholeImageOps, BboxAffine,
    ::testing::Values(
        AffineCase{"identity", {1, 0, 0, 0, 1, 0}, 10, 20, false, box(1, 2, 3, 5)},
        AffineCase{"hflip", {-1, 0, 20, 0, 1, 0}, 10, 20, false, box(17, 2, 19, 5)},
        AffineCase{"vflip", {1, 0, 0, 0, -1, 10}, 10, 20, false, box(1, 5, 3, 8)},
        AffineCase{"transpose", {0, 1, 0, 1, 0, 0}, 20, 10, false, box(2, 1, 5, 3)},
        AffineCase{"rot90_k1", {0, 1, 0, -1, 0, 20}, 20, 10, false, box(2, 17, 5, 19)},
        AffineCase{"rot90_k2", {-1, 0, 20, 0, -1, 10}, 10, 20, false, box(17, 5, 19, 8)},
        AffineCase{"rot90_k3", {0, -1, 10, 1, 0, 0}, 20, 10, false, box(5, 1, 8, 3)},
        // A quarter turn takes the inscribed ellipse onto the turned box's own ellipse.
        AffineCase{"rot90_k1_ellipse", {0, 1, 0, -1, 0, 20}, 20, 10, true, box(2, 17, 5, 19)},
        // An axis-aligned matrix maps two corners even with the ellipse flag.
        AffineCase{"hflip_ellipse", {-1, 0, 20, 0, 1, 0}, 10, 20, true, box(17, 2, 19, 5)},
        AffineCase{"pad_top1_left2", {1, 0, 2, 0, 1, 1}, 12, 23, false, box(3, 3, 5, 6)},
        AffineCase{"crop_resize", {2, 0, -2, 0, 0.5, -1}, 10, 40, false, box(0, 0, 4, 1.5)}),
    [](const auto& info) { return std::string(info.param.name); });

// A turn by 45 degrees about the centre (15, 15) of the box (10, 10, 20, 20).
AffineMatrix turn45_about_15() {
    // The translation terms cancel the turn at (15, 15), so the centre maps to itself: c·15 + s·15
    // + (15 − c·15 − s·15) = 15.
    const double c = std::sqrt(0.5);
    const double s = std::sqrt(0.5);
    return AffineMatrix{c, s, 15 - (c * 15 + s * 15), -s, c, 15 - (-s * 15 + c * 15)};
}

// Turning a 10-wide square by 45 degrees puts its corners on the axes, half a diagonal (5√2 ≈
// 7.07) from the centre. The result 7.93..22.07 fits the 30 x 30 output, so visibility stays 1.
TEST(BboxAffine, Turn45LargestBoxGrowsByRootTwo) {
    std::vector<AnnotatedBox> boxes{box(10, 10, 20, 20)};
    move_bboxes_affine(boxes, turn45_about_15(), false, 30, 30);
    ASSERT_EQ(boxes.size(), 1u);
    const double half = 5 * std::sqrt(2.0);
    EXPECT_NEAR(boxes[0].x_min, 15 - half, 1e-12);
    EXPECT_NEAR(boxes[0].y_min, 15 - half, 1e-12);
    EXPECT_NEAR(boxes[0].x_max, 15 + half, 1e-12);
    EXPECT_NEAR(boxes[0].y_max, 15 + half, 1e-12);
    EXPECT_EQ(boxes[0].visibility, 1.0);
}

// The inscribed circle of radius 5 is unchanged by a turn: rx = hypot(c·5, s·5) = 5. So the
// ellipse mode gives back the original square.
TEST(BboxAffine, Turn45EllipseKeepsTheSquare) {
    std::vector<AnnotatedBox> boxes{box(10, 10, 20, 20)};
    move_bboxes_affine(boxes, turn45_about_15(), true, 30, 30);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x_min, 10, 1e-12);
    EXPECT_NEAR(boxes[0].y_min, 10, 1e-12);
    EXPECT_NEAR(boxes[0].x_max, 20, 1e-12);
    EXPECT_NEAR(boxes[0].y_max, 20, 1e-12);
}

TEST(BboxAffine, TheEllipseFollowsTheMatrixArithmetic) {
    // A shear: rx = hypot(a·hw, b·hh), ry = hypot(d·hw, e·hh) about the mapped centre.
    const AffineMatrix m{1, 0.5, 1, 0.25, 1, 2};
    AnnotatedBox b = box(2, 4, 6, 10);
    // Returns true when the box survives. The 100 x 100 output is large enough that nothing is
    // clipped.
    ASSERT_TRUE(map_bbox_affine(b, m, true, 100, 100));
    const double hw = (6.0 - 2.0) * 0.5, hh = (10.0 - 4.0) * 0.5;
    // Half sizes are hw = 2 and hh = 3, and the centre (4, 7) maps to (8.5, 10). So rx = hypot(2,
    // 1.5) = 2.5 and ry = hypot(0.5, 3) ≈ 3.04.
    const double cx = 1 * 4.0 + 0.5 * 7.0 + 1, cy = 0.25 * 4.0 + 1 * 7.0 + 2;
    const double rx = std::hypot(1 * hw, 0.5 * hh), ry = std::hypot(0.25 * hw, 1 * hh);
    expect_corners(b, cx - rx, cy - ry, cx + rx, cy + ry);
}

TEST(BboxAffine, HalfOutHalvesVisibilityAndMinVisibilityThenDrops) {
    std::vector<AnnotatedBox> boxes{box(0, 0, 10, 10, 1.0, 0), box(12, 0, 16, 4, 1.0, 1)};
    // Shifting left by 5 puts the first box at −5..5; it is clipped to 0..5, keeping half its
    // area. The second box moves to 7..11 and stays whole.
    move_bboxes_affine(boxes, AffineMatrix{1, 0, -5, 0, 1, 0}, false, 20, 20);
    ASSERT_EQ(boxes.size(), 2u);
    expect_corners(boxes[0], 0, 0, 5, 10);
    EXPECT_EQ(boxes[0].visibility, 0.5);

    BboxParams p = params_for(BboxFormat::PascalVoc);
    p.min_visibility = 0.6;
    // At 0.6 only id 1 passes. At 0.5 the half-visible box passes too, because the minimum is
    // inclusive.
    EXPECT_EQ(write_bboxes(boxes, p, 20, 20).ids, std::vector<uint64_t>{1});
    p.min_visibility = 0.5;
    EXPECT_EQ(write_bboxes(boxes, p, 20, 20).ids, (std::vector<uint64_t>{0, 1}));
}

TEST(BboxAffine, RemovesBoxesThatLeaveAreEmptyOrOverflow) {
    std::vector<AnnotatedBox> boxes{box(0, 0, 4, 4, 1, 0), box(30, 0, 40, 4, 1, 1), box(5, 5, 5, 8, 1, 2),
                                    box(2, 2, 6, 6, 1, 3)};
    // Under the identity, id 1 lies wholly outside the 20-wide output and id 2 has zero width, so
    // both are removed. The survivors keep their order.
    move_bboxes_affine(boxes, AffineMatrix{1, 0, 0, 0, 1, 0}, false, 20, 20);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].id, 0u);
    EXPECT_EQ(boxes[1].id, 3u);

    // Corners that overflow to infinity remove the box.
    std::vector<AnnotatedBox> far{box(1, 1, 2, 2)};
    // x scaled by 1e308 turns 2 into infinity, and the box is removed instead of kept with a
    // non-finite corner.
    move_bboxes_affine(far, AffineMatrix{1e308, 0, 0, 0, 1, 0}, false, 20, 20);
    EXPECT_TRUE(far.empty());
}

TEST(BboxClip, ClampsAndScalesVisibility) {
    AnnotatedBox b = box(0, 0, 1, 1, 0.8, 9);
    // The four numbers are the corners to clip; b's own corners are ignored. Here y is clamped at
    // 10, so the last argument bounds y. The clip keeps 10 x 5 = 50 of the 20 x 10 = 200 area, and
    // visibility scales by that fraction.
    ASSERT_TRUE(clip_box_to_output(b, -10, 5, 10, 15, 20, 10));
    expect_corners(b, 0, 5, 10, 10);
    EXPECT_EQ(b.visibility, (50.0 / 200.0) * 0.8);
    EXPECT_EQ(b.id, 9u);

    AnnotatedBox untouched = box(1, 2, 3, 4);
    // Each failed clip returns false and leaves the box as it was, which the final corner check
    // confirms.
    EXPECT_FALSE(clip_box_to_output(untouched, 0, 0, kNaN, 5, 20, 10));
    EXPECT_FALSE(clip_box_to_output(untouched, 3, 0, 2, 5, 20, 10));       // inverted: zero area
    EXPECT_FALSE(clip_box_to_output(untouched, 25, 0, 30, 5, 20, 10));     // nothing left inside
    expect_corners(untouched, 1, 2, 3, 4);
}

// ---- Perspective map -------------------------------------------------------

TEST(BboxPerspective, IdentityAndScalingMoveCornersExactly) {
    AnnotatedBox b = box(1, 2, 3, 5, 0.5);
    // A default-built Homography acts as the identity, and the visibility of an unclipped box is
    // kept.
    ASSERT_TRUE(map_bbox_perspective(b, Homography{}, 20, 10));
    expect_corners(b, 1, 2, 3, 5);
    EXPECT_EQ(b.visibility, 0.5);

    AnnotatedBox s = box(1, 2, 3, 5);
    ASSERT_TRUE(map_bbox_perspective(s, Homography{2, 0, 0, 0, 2, 0, 0, 0, 1}, 20, 20));
    expect_corners(s, 2, 4, 6, 10);
}

TEST(BboxPerspective, ProjectsEveryCorner) {
    // w = 0.01·x + 1: the right edge shrinks towards the origin.
    AnnotatedBox b = box(0, 0, 10, 10);
    // The entries are row-major, so the third row gives w = 0.01·x + 1. The left corners have w =
    // 1, which keeps y at 0..10, so only x_max shrinks, to 10/1.1 ≈ 9.09.
    ASSERT_TRUE(map_bbox_perspective(b, Homography{1, 0, 0, 0, 1, 0, 0.01, 0, 1}, 50, 50));
    const double w_right = 0.01 * 10 + 1;
    expect_corners(b, 0, 0, 10 / w_right, 10);
}

TEST(BboxPerspective, WhollyBehindTheCameraIsRemoved) {
    AnnotatedBox b = box(1, 2, 3, 5);
    // w = −1 at every point, so nothing lies in front of the camera and the call returns false.
    EXPECT_FALSE(map_bbox_perspective(b, Homography{1, 0, 0, 0, 1, 0, 0, 0, -1}, 20, 20));
}

TEST(BboxPerspective, CrossingTheCameraPlaneKeepsTheVisiblePart) {
    // w = 1 - 0.1·x is positive on the left half of the box only; the points
    // near the cut project far away and are clipped to the output.
    AnnotatedBox b = box(0, 0, 20, 10);
    // The output is 50 wide (third argument) and 40 high, which bound x_max and y_max. The kept
    // area is so small next to the projected extent that visibility falls between 0 and 1e-9.
    ASSERT_TRUE(map_bbox_perspective(b, Homography{1, 0, 0, 0, 1, 0, -0.1, 0, 1}, 50, 40));
    expect_corners(b, 0, 0, 50, 40);
    EXPECT_GT(b.visibility, 0.0);
    EXPECT_LT(b.visibility, 1e-9);
}

}  // namespace
