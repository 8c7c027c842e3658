// Keypoints: reading rows by format, the input checks, the output filter and
// formats, the angle wrap, and how keypoints follow affine and perspective
// maps and dropout holes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo/keypoints.hpp"

using namespace kavro;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// Defaults are degrees on, remove_invisible on and pixel-index coordinates off, so each test
// states only what it changes.
KeypointParams params_for(KeypointFormat format, bool degrees = true, bool remove_invisible = true,
                          bool pixel_index = false) {
    KeypointParams p;
    p.format = format;
    p.angle_in_degrees = degrees;
    p.remove_invisible = remove_invisible;
    p.pixel_index_coords = pixel_index;
    return p;
}

// Defaults are angle 0, scale 1 and id 0.
AnnotatedKeypoint kp(double x, double y, double angle = 0.0, double scale = 1.0, uint64_t id = 0) {
    return AnnotatedKeypoint{x, y, angle, scale, id};
}

// ---- Formats in ------------------------------------------------------------

struct ReadCase {
    KeypointFormat format;
    bool degrees;
    AnnotationRow row;
    AnnotatedKeypoint want;
};

class KeypointRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KeypointRead, TakesTheFormatsColumns) {
    const ReadCase& c = GetParam();
    const std::vector<AnnotationRow> rows{c.row};
    auto read = read_keypoints(rows, params_for(c.format, c.degrees));
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    const AnnotatedKeypoint& k = (*read)[0];
    EXPECT_EQ(k.x, c.want.x);
    EXPECT_EQ(k.y, c.want.y);
    EXPECT_EQ(k.angle, c.want.angle);
    EXPECT_EQ(k.scale, c.want.scale);
    // The id is expected to be 0 because it comes from the row's position in the input, not from
    // any column.
    EXPECT_EQ(k.id, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, KeypointRead,
    ::testing::Values(
        // Columns beyond the format's are ignored, whatever they hold.
        ReadCase{KeypointFormat::Xy, true, {3, 4, 7, 9}, kp(3, 4, 0, 1)},
        ReadCase{KeypointFormat::Xy, true, {3, 4, kNaN, kInf}, kp(3, 4, 0, 1)},
        ReadCase{KeypointFormat::Yx, true, {3, 4, 0, 0}, kp(4, 3, 0, 1)},
        ReadCase{KeypointFormat::Xya, true, {1, 2, 90, 5}, kp(1, 2, 90 * 0.017453292519943295, 1)},
        ReadCase{KeypointFormat::Xya, false, {1, 2, 0.5, 5}, kp(1, 2, 0.5, 1)},
        ReadCase{KeypointFormat::Xys, true, {1, 2, 2.5, 5}, kp(1, 2, 0, 2.5)},
        ReadCase{KeypointFormat::Xyas, true, {1, 2, 30, 2}, kp(1, 2, 30 * 0.017453292519943295, 2)},
        ReadCase{KeypointFormat::Xysa, true, {1, 2, 2.5, 90}, kp(1, 2, 90 * 0.017453292519943295, 2.5)},
        // A negative or zero scale is accepted; the angle is not wrapped when read.
        ReadCase{KeypointFormat::Xyas, false, {1, 2, -7, 0}, kp(1, 2, -7, 0)},
        ReadCase{KeypointFormat::Xysa, false, {1, 2, -1, 9}, kp(1, 2, 9, -1)}));

TEST(KeypointRead, XysaNinetyDegreesIsAQuarterTurn) {
    const std::vector<AnnotationRow> rows{{1, 2, 2.5, 90}};
    auto read = read_keypoints(rows, params_for(KeypointFormat::Xysa));
    ASSERT_TRUE(read.ok());
    // 90 times the degree factor must equal π/2 exactly in double.
    EXPECT_EQ((*read)[0].angle, kPi / 2);
}

// ---- Input checks ----------------------------------------------------------

struct ReadErrorCase {
    KeypointFormat format;
    AnnotationRow bad_row;
    std::string message;  // read as row 1, after one good row
};

class KeypointReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(KeypointReadErrors, FailWithExactMessage) {
    const ReadErrorCase& c = GetParam();
    // The bad row sits at index 1 between a good row and an all-NaN row. Each message names
    // keypoint 1, which shows that reading stops at the first bad row.
    const std::vector<AnnotationRow> rows{{1, 1, 1, 1}, c.bad_row, {kNaN, kNaN, kNaN, kNaN}};
    auto read = read_keypoints(rows, params_for(c.format));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(read.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, KeypointReadErrors,
    ::testing::Values(
        ReadErrorCase{KeypointFormat::Xy, {kNaN, 1, 0, 0}, "keypoint 1 has non-finite coordinates: [NaN, 1.0]"},
        ReadErrorCase{KeypointFormat::Yx, {2, -kInf, 0, 0}, "keypoint 1 has non-finite coordinates: [2.0, -inf]"},
        // The coordinate check comes first; only the used columns are shown.
        ReadErrorCase{KeypointFormat::Xya, {1, kInf, kNaN, 4}, "keypoint 1 has non-finite coordinates: [1.0, inf, NaN]"},
        ReadErrorCase{KeypointFormat::Xya, {1, 2, -kInf, 7}, "keypoint 1 has a non-finite angle or scale: [1.0, 2.0, -inf]"},
        ReadErrorCase{KeypointFormat::Xys, {1, 2, kNaN, 7}, "keypoint 1 has a non-finite angle or scale: [1.0, 2.0, NaN]"},
        ReadErrorCase{KeypointFormat::Xyas, {1, 2, 30, kInf},
                      "keypoint 1 has a non-finite angle or scale: [1.0, 2.0, 30.0, inf]"},
        ReadErrorCase{KeypointFormat::Xysa, {1, 2, 0.5, kNaN},
                      "keypoint 1 has a non-finite angle or scale: [1.0, 2.0, 0.5, NaN]"}));

// ---- Formats out -----------------------------------------------------------

struct WriteCase {
    KeypointFormat format;
    AnnotationRow want;
};

class KeypointWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(KeypointWrite, PlacesTheColumnsAndZeroFillsTheRest) {
    // Angles in radians, so the row shows the stored angle itself.
    const std::vector<AnnotatedKeypoint> kps{kp(3, 4, 0.25, 2, 5)};
    // The two 10 arguments are the output height and width, and (3, 4) lies inside them, so
    // remove_invisible keeps the keypoint.
    const AnnotationRows out = write_keypoints(kps, params_for(GetParam().format, false), 10, 10);
    EXPECT_EQ(out.rows, std::vector<AnnotationRow>{GetParam().want});
    // Ids are written alongside the rows in their own list, here the keypoint's id 5.
    EXPECT_EQ(out.ids, std::vector<uint64_t>{5});
}

INSTANTIATE_TEST_SUITE_P(AllFormats, KeypointWrite,
                         ::testing::Values(WriteCase{KeypointFormat::Xy, {3, 4, 0, 0}},
                                           WriteCase{KeypointFormat::Yx, {4, 3, 0, 0}},
                                           WriteCase{KeypointFormat::Xya, {3, 4, 0.25, 0}},
                                           WriteCase{KeypointFormat::Xys, {3, 4, 2, 0}},
                                           WriteCase{KeypointFormat::Xyas, {3, 4, 0.25, 2}},
                                           WriteCase{KeypointFormat::Xysa, {3, 4, 2, 0.25}}));

TEST(KeypointWrite, YxRoundTrip) {
    const KeypointParams p = params_for(KeypointFormat::Yx);
    const std::vector<AnnotationRow> rows{{3, 4, 0, 0}};
    auto read = read_keypoints(rows, p);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ((*read)[0].x, 4.0);
    EXPECT_EQ((*read)[0].y, 3.0);
    // Writing in Yx swaps the stored x and y back, so the row that was read comes out unchanged.
    EXPECT_EQ(write_keypoints(*read, p, 10, 10).rows, (std::vector<AnnotationRow>{{3, 4, 0, 0}}));
}

TEST(KeypointWrite, AngleIsNotWrappedWithoutAGeometricOp) {
    const KeypointParams p = params_for(KeypointFormat::Xya);
    const std::vector<AnnotationRow> rows{{1, 1, 450, 0}};
    auto read = read_keypoints(rows, p);
    ASSERT_TRUE(read.ok());
    // 450 degrees is read as radians and written back as 450, with no wrap into [0, 360).
    EXPECT_EQ(write_keypoints(*read, p, 10, 10).rows.at(0)[2], 450.0);
}

// Bounds are half-open: [0, W) x [0, H); the image is 10 high and 20 wide.
struct BoundsCase {
    double x, y;
    bool inside;
};

class KeypointBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(KeypointBounds, RemoveInvisibleDropsOutsidersAtOutput) {
    const BoundsCase& c = GetParam();
    const std::vector<AnnotatedKeypoint> kps{kp(c.x, c.y)};
    // The arguments are height 10, then width 20. A keypoint is kept only if 0 ≤ x < 20 and 0 ≤ y
    // < 10, and NaN fails both comparisons, so it counts as outside.
    const AnnotationRows dropped = write_keypoints(kps, params_for(KeypointFormat::Xy, true, true), 10, 20);
    EXPECT_EQ(dropped.rows.size(), c.inside ? 1u : 0u);
    // Without remove_invisible every keypoint is written, wherever it lies.
    const AnnotationRows kept = write_keypoints(kps, params_for(KeypointFormat::Xy, true, false), 10, 20);
    EXPECT_EQ(kept.rows.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Edges, KeypointBounds,
                         ::testing::Values(BoundsCase{0, 0, true}, BoundsCase{19.999, 9.999, true},
                                           BoundsCase{20, 5, false}, BoundsCase{5, 10, false},
                                           BoundsCase{-0.001, 5, false}, BoundsCase{5, -0.001, false},
                                           BoundsCase{kNaN, 5, false}, BoundsCase{5, kNaN, false}));

TEST(KeypointPixelIndex, CentresCountFromZeroForTheCaller) {
    const KeypointParams p = params_for(KeypointFormat::Xy, true, true, true);
    // With pixel-index coordinates, reading adds 0.5 and writing subtracts it. So -0.6 becomes
    // -0.1, which is outside and dropped, while -0.5 becomes 0.0, which is inside and kept.
    const std::vector<AnnotationRow> rows{{0, 0, 0, 0}, {-0.6, 0, 0, 0}, {-0.5, 0, 0, 0}};
    auto read = read_keypoints(rows, p);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ((*read)[0].x, 0.5);
    EXPECT_EQ((*read)[0].y, 0.5);
    const AnnotationRows out = write_keypoints(*read, p, 10, 10);
    EXPECT_EQ(out.rows, (std::vector<AnnotationRow>{{0, 0, 0, 0}, {-0.5, 0, 0, 0}}));
    // The ids are the rows' positions in the input, so the gap at 1 shows which row was dropped.
    EXPECT_EQ(out.ids, (std::vector<uint64_t>{0, 2}));
}

// ---- Angle wrap ------------------------------------------------------------

struct WrapCase {
    double in, want;
};

class WrapAngle : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapAngle, StaysInZeroToTwoPi) {
    const double got = wrap_angle(GetParam().in);
    EXPECT_EQ(got, GetParam().want);
    EXPECT_GE(got, 0.0);
    // kTwoPi is used without being defined in this file, so it comes from geo/keypoints.hpp.
    EXPECT_LT(got, kTwoPi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapAngle,
    ::testing::Values(WrapCase{0.0, 0.0}, WrapCase{kPi, kPi}, WrapCase{-kPi / 2, -kPi / 2 + kTwoPi},
                      WrapCase{kTwoPi, 0.0}, WrapCase{7.0, std::fmod(7.0, kTwoPi)},
                      // r + 2π rounds up to 2π exactly: the angle is 0, not 2π.
                      WrapCase{-1e-20, 0.0}, WrapCase{-1e-17, 0.0}));

TEST(KeypointAffine, TinyNegativeTurnWrapsToZeroNotTwoPi) {
    // atan2(-1e-20, 1) is -1e-20, and -1e-20 + 2π rounds to 2π.
    std::vector<AnnotatedKeypoint> kps{kp(1, 1, 0.0)};
    // The matrix sends the x direction to (1, -1e-20), whose atan2 is -1e-20. This is added to the
    // angle and wrapped.
    move_keypoints_affine(kps, AffineMatrix{1, 0, 0, -1e-20, 1, 0}, 10, 10, true);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].angle, 0.0);
}

// ---- Affine maps -----------------------------------------------------------

TEST(KeypointAffine, HFlipMirrorsTheAngle) {
    const KeypointParams p = params_for(KeypointFormat::Xya);
    const std::vector<AnnotationRow> rows{{1, 1, 0, 0}, {2, 2, 30, 0}};
    auto read = read_keypoints(rows, p);
    ASSERT_TRUE(read.ok());
    // x' = -x + 10, so x 1 becomes 9 and x 2 becomes 8. An angle θ is mirrored to 180° − θ, so 0
    // becomes 180 and 30 becomes 150.
    move_keypoints_affine(*read, AffineMatrix{-1, 0, 10, 0, 1, 0}, 10, 10, true);
    const AnnotationRows out = write_keypoints(*read, p, 10, 10);
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.rows[0][0], 9.0);
    EXPECT_EQ(out.rows[0][2], 180.0);
    EXPECT_EQ(out.rows[1][0], 8.0);
    EXPECT_EQ(out.rows[1][2], 150.0);
}

struct AffineCase {
    const char* name;
    AffineMatrix m;
    uint64_t out_h, out_w;
    // The matrix lists the x row and then the y row: x' = m0·x + m1·y + m2 and y' = m3·x + m4·y +
    // m5.
    AnnotatedKeypoint in, want;  // want.angle is compared to 1e-15, the rest exactly
};

// PrintTo and the name generator below label each case by its name instead of its raw bytes.
void PrintTo(const AffineCase& c, std::ostream* os) { *os << c.name; }

class KeypointAffineMaps : public ::testing::TestWithParam<AffineCase> {};

TEST_P(KeypointAffineMaps, MovesPositionAngleAndScale) {
    const AffineCase& c = GetParam();
    std::vector<AnnotatedKeypoint> kps{c.in};
    move_keypoints_affine(kps, c.m, c.out_h, c.out_w, true);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].x, c.want.x);
    EXPECT_EQ(kps[0].y, c.want.y);
    EXPECT_NEAR(kps[0].angle, c.want.angle, 1e-15);
    EXPECT_EQ(kps[0].scale, c.want.scale);
    // The wanted keypoints leave id at 0, so the id is compared with the input's instead: the move
    // must keep it.
    EXPECT_EQ(kps[0].id, c.in.id);
}

// A 2 x 3 image (H 2, W 3) unless said otherwise.
INSTANTIATE_TEST_SUITE_P(
    WholeImageOps, KeypointAffineMaps,
    ::testing::Values(
        AffineCase{"identity", {1, 0, 0, 0, 1, 0}, 2, 3, kp(0.5, 0.5, 1.0, 1.5, 3), kp(0.5, 0.5, 1.0, 1.5)},
        AffineCase{"vflip", {1, 0, 0, 0, -1, 2}, 2, 3, kp(0.5, 0.5, kPi / 2, 1, 1), kp(0.5, 1.5, 3 * kPi / 2, 1)},
        AffineCase{"transpose", {0, 1, 0, 1, 0, 0}, 3, 2, kp(2.5, 0.5, 0, 1, 2), kp(0.5, 2.5, kPi / 2, 1)},
        // A quarter turn counter-clockwise: +x now points up the picture.
        AffineCase{"rot90_k1", {0, 1, 0, -1, 0, 3}, 3, 2, kp(0.5, 0.5, 0, 1, 4), kp(0.5, 2.5, 3 * kPi / 2, 1)},
        AffineCase{"rot90_k2", {-1, 0, 3, 0, -1, 2}, 2, 3, kp(0.5, 0.5, 0, 1, 5), kp(2.5, 1.5, kPi, 1)},
        AffineCase{"rot90_k3", {0, -1, 2, 1, 0, 0}, 3, 2, kp(0.5, 0.5, 0, 1, 6), kp(1.5, 0.5, kPi / 2, 1)},
        AffineCase{"scale2", {2, 0, 0, 0, 2, 0}, 4, 6, kp(1, 1, 0, 1.5, 7), kp(2, 2, 0, 3)},
        AffineCase{"shear", {1, 0.5, 0, 0, 1, 0}, 2, 3, kp(1, 1, 0, 2, 8), kp(1.5, 1, 0, 2 * std::hypot(0.5, 1.0))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeypointAffine, RemoveInvisibleDecidesAfterTheMove) {
    // Shifted right by 2 in a 4-wide image: x = 2 stays, x = 4 leaves.
    const AffineMatrix shift{1, 0, 2, 0, 1, 0};
    // Shifted by 2 in a 4-wide image, x 0 becomes 2 and x 1 becomes 3, both inside. x 2 becomes 4,
    // which equals the width and is outside, so id 1 is dropped. The survivors keep their order.
    std::vector<AnnotatedKeypoint> kps{kp(0, 1, 0, 1, 0), kp(2, 1, 0, 1, 1), kp(1, 1, 0, 1, 2)};
    std::vector<AnnotatedKeypoint> kept_all = kps;
    move_keypoints_affine(kps, shift, 4, 4, true);
    ASSERT_EQ(kps.size(), 2u);
    EXPECT_EQ(kps[0].id, 0u);
    EXPECT_EQ(kps[1].id, 2u);
    EXPECT_EQ(kps[1].x, 3.0);

    move_keypoints_affine(kept_all, shift, 4, 4, false);
    ASSERT_EQ(kept_all.size(), 3u);
    EXPECT_EQ(kept_all[1].x, 4.0);
}

// ---- Perspective map -------------------------------------------------------

TEST(KeypointPerspective, IdentityKeepsTheKeypointAndWrapsItsAngle) {
    AnnotatedKeypoint k = kp(3, 4, -kPi / 2, 2);
    // The default Homography leaves the point and scale as they are, but the angle is still
    // wrapped, so −π/2 becomes 3π/2.
    ASSERT_TRUE(map_keypoint_perspective(k, Homography{}, true, 10, 10));
    EXPECT_EQ(k.x, 3.0);
    EXPECT_EQ(k.y, 4.0);
    EXPECT_NEAR(k.angle, 3 * kPi / 2, 1e-15);
    EXPECT_EQ(k.scale, 2.0);
}

TEST(KeypointPerspective, FollowsTheProjectionAndItsJacobian) {
    // w = 0.1·x + 1 at (2, 3) is 1.2; X = 2, Y = 3.
    const Homography h{1, 0, 0, 0, 1, 0, 0.1, 0, 1};
    AnnotatedKeypoint k = kp(2, 3, 0, 1);
    ASSERT_TRUE(map_keypoint_perspective(k, h, true, 10, 10));
    const double w = 0.1 * 2 + 1;
    EXPECT_EQ(k.x, 2 / w);
    EXPECT_EQ(k.y, 3 / w);
    // These are quotient-rule derivatives of X/w and Y/w with w = 0.1·x + 1. The angle comes from
    // the first column (j00, j10), and the scale is the larger of the two column lengths.
    const double j00 = (1 * w - 2 * 0.1) / (w * w), j10 = (0 * w - 3 * 0.1) / (w * w);
    const double j01 = (0 * w - 2 * 0.0) / (w * w), j11 = (1 * w - 3 * 0.0) / (w * w);
    EXPECT_EQ(k.angle, wrap_angle(std::atan2(j10, j00)));
    EXPECT_EQ(k.scale, std::max(std::hypot(j00, j10), std::hypot(j01, j11)));
}

TEST(KeypointPerspective, BehindTheCameraIsRemovedEvenWhenInvisibleAreKept) {
    AnnotatedKeypoint k = kp(1, 1);
    // The last entry is the only w term, so w is 1e-13 at every point. The keypoint is dropped
    // even though remove_invisible is false.
    EXPECT_FALSE(map_keypoint_perspective(k, Homography{1, 0, 0, 0, 1, 0, 0, 0, 1e-13}, false, 10, 10));
}

TEST(KeypointPerspective, OutsideIsRemovedOnlyWithRemoveInvisible) {
    const Homography twice{2, 0, 0, 0, 2, 0, 0, 0, 1};
    AnnotatedKeypoint a = kp(6, 1), b = kp(6, 1);
    EXPECT_FALSE(map_keypoint_perspective(a, twice, true, 10, 10));
    ASSERT_TRUE(map_keypoint_perspective(b, twice, false, 10, 10));
    // Doubling sends x 6 to 12, outside the 10-wide image, and doubles the scale. The keypoint
    // survives only because remove_invisible is off.
    EXPECT_EQ(b.x, 12.0);
    EXPECT_EQ(b.scale, 2.0);
}

// ---- Dropout holes ---------------------------------------------------------

TEST(KeypointHoles, RemovesKeypointsInsideAnyHole) {
    // Judging by the kept ids, the first hole covers [10, 12) × [5, 6): x 12 and y 6 lie outside
    // it, while y 5.0 and x 10.0 lie inside. The second hole removes (0.5, 0.5).
    const std::vector<PixelRect> holes{{10, 5, 12, 6}, {0, 0, 1, 1}};
    std::vector<AnnotatedKeypoint> kps{kp(10.0, 5.5, 0, 1, 0), kp(12.0, 5.5, 0, 1, 1), kp(10.7, 5.0, 0, 1, 2),
                                       kp(9.99, 5.5, 0, 1, 3), kp(0.5, 0.5, 0, 1, 4), kp(11, 6.0, 0, 1, 5)};
    drop_keypoints_in_holes(kps, holes);
    ASSERT_EQ(kps.size(), 3u);
    EXPECT_EQ(kps[0].id, 1u);
    EXPECT_EQ(kps[1].id, 3u);
    EXPECT_EQ(kps[2].id, 5u);

    // An empty hole list removes nothing.
    drop_keypoints_in_holes(kps, {});
    EXPECT_EQ(kps.size(), 3u);
}

}  // namespace
