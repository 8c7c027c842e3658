// Geometric ops on a whole sample: flips, transpose and quarter turns moving
// every buffer of every element type with its boxes and keypoints, the
// output-size checks, and the failures of singular matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "geo/geo_op.hpp"
#include "support/buffers.hpp"

using test_support::counting;
using test_support::list;

using namespace kavro;

namespace {

// Used to state expected keypoint angles and their [0, 2π) range.
constexpr double kPi = 3.141592653589793;
// The suffix of every size-limit message, appended to the size text in the failure cases below.
const std::string kLimit = ", over kavro' size limit (1048576 px per side, 2147483647 elements)";

// Reads one element of any dtype as a double, so buffers of different element types compare
// through a single equality. This works for values such as 60000-range uint16, negative int32 and
// small floats.
double element(const ImageBuffer& b, uint64_t y, uint64_t x, uint64_t c) {
    return dispatch_dtype(b.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return static_cast<double>(b.at<T>(y, x, c));
    });
}

// Moves the buffers into a fresh Sample; callers build a second identical sample when they need an
// untouched copy.
Sample sample_of(ImageBuffer image, std::vector<ImageBuffer> extras = {}, std::vector<ImageBuffer> masks = {}) {
    Sample s;
    s.image = std::move(image);
    s.extra_images = std::move(extras);
    s.masks = std::move(masks);
    s.applied = AppliedList::on();
    return s;
}

// ---- Pixels of every buffer -------------------------------------------------------

// The point map of each kind for an H x W image, and the output size.
struct PermutationCase {
    const char* name;
    GeoOp op;
    // Returns the point map on continuous pixel coordinates for an H x W input.
    AffineMatrix (*map)(double H, double W);
    bool swaps_sides;
};

void PrintTo(const PermutationCase& c, std::ostream* os) { *os << c.name; }

class Permutations : public ::testing::TestWithParam<PermutationCase> {};

// Every pixel of every buffer lands where the op's point map sends its centre,
// in a buffer of the same element type and channel count.
TEST_P(Permutations, MoveEveryBufferOfEveryElementType) {
    const PermutationCase& c = GetParam();
    constexpr uint64_t H = 3, W = 5;
    auto make = [] {
        return sample_of(counting(ImageDtype::Uint8, H, W, 3, 0),
                         list(counting(ImageDtype::Float32, H, W, 1, 1000), counting(ImageDtype::Uint8, H, W, 2, 100)),
                         list(counting(ImageDtype::Uint8, H, W, 1, 50), counting(ImageDtype::Uint16, H, W, 2, 60000),
                              counting(ImageDtype::Int32, H, W, 3, -70), counting(ImageDtype::Float32, H, W, 4, 5)));
    };
    // The op changes s in place, so an identical sample is built separately as the reference.
    const Sample before = make();
    Sample s = make();
    // The final true asks for invisible annotations to be removed, as the removal test below
    // shows.
    ASSERT_TRUE(apply_geo_op(s, c.op, true).ok());

    const AffineMatrix m = c.map(H, W);
    // The channel slot is unused; check takes channels from each input buffer.
    const Shape3 out_hw = c.swaps_sides ? Shape3{W, H, 0} : Shape3{H, W, 0};
    auto check = [&](const ImageBuffer& in, const ImageBuffer& out, const std::string& what) {
        ASSERT_EQ(out.dtype(), in.dtype()) << what;
        ASSERT_EQ(out.shape(), (Shape3{out_hw[0], out_hw[1], in.channels()})) << what;
        ASSERT_TRUE(out.is_standard_layout()) << what;
        for (uint64_t y = 0; y < H; ++y) {
            for (uint64_t x = 0; x < W; ++x) {
                // Maps the pixel's centre, then subtracts 0.5 and truncates to get the destination
                // index. For HFlip with W = 5, x = 0 has centre 0.5, which maps to 4.5 and gives
                // column 4.
                const Point2 q = apply_affine(m, x + 0.5, y + 0.5);
                // Every mapped centre is at least 0.5, so the truncating cast acts as a floor.
                const auto ox = static_cast<uint64_t>(q.x - 0.5), oy = static_cast<uint64_t>(q.y - 0.5);
                for (uint64_t ch = 0; ch < in.channels(); ++ch)
                    ASSERT_EQ(element(out, oy, ox, ch), element(in, y, x, ch)) << what << " at " << y << "," << x;
            }
        }
    };
    check(before.image, s.image, "image");
    for (size_t i = 0; i < before.extra_images.size(); ++i)
        check(before.extra_images[i], s.extra_images[i], "additional image " + std::to_string(i));
    for (size_t i = 0; i < before.masks.size(); ++i)
        check(before.masks[i], s.masks[i], "mask " + std::to_string(i));
}

// Sends x to W - x and keeps y.
AffineMatrix hflip(double, double W) { return {-1, 0, W, 0, 1, 0}; }
AffineMatrix vflip(double H, double) { return {1, 0, 0, 0, -1, H}; }
AffineMatrix transpose(double, double) { return {0, 1, 0, 1, 0, 0}; }
AffineMatrix rot0(double, double) { return {1, 0, 0, 0, 1, 0}; }
// Sends (x, y) to (y, W - x). With H = 3 and W = 5, centre (0.5, 0.5) maps to (0.5, 4.5), which is
// output row 4, column 0.
AffineMatrix rot1(double, double W) { return {0, 1, 0, -1, 0, W}; }
AffineMatrix rot2(double H, double W) { return {-1, 0, W, 0, -1, H}; }
// Sends (x, y) to (H - y, x).
AffineMatrix rot3(double H, double) { return {0, -1, H, 1, 0, 0}; }

// Rot90k5 reuses rot1 and Rot90k254 reuses rot2, since 5 mod 4 = 1 and 254 mod 4 = 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Permutations,
    ::testing::Values(PermutationCase{"HFlip", geo::HFlip{}, hflip, false},
                      PermutationCase{"VFlip", geo::VFlip{}, vflip, false},
                      PermutationCase{"Transpose", geo::Transpose{}, transpose, true},
                      PermutationCase{"Rot90k0", geo::Rot90{0}, rot0, false},
                      PermutationCase{"Rot90k1", geo::Rot90{1}, rot1, true},
                      PermutationCase{"Rot90k2", geo::Rot90{2}, rot2, false},
                      PermutationCase{"Rot90k3", geo::Rot90{3}, rot3, true},
                      // Only k mod 4 counts.
                      PermutationCase{"Rot90k5", geo::Rot90{5}, rot1, true},
                      PermutationCase{"Rot90k254", geo::Rot90{254}, rot2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Boxes and keypoints --------------------------------------------------------

struct AnnotationCase {
    const char* name;
    GeoOp op;
    uint64_t H, W;
    AnnotatedBox box_in, box_out;
    AnnotatedKeypoint kp_in;
    double kp_x, kp_y, kp_angle;
};

void PrintTo(const AnnotationCase& c, std::ostream* os) { *os << c.name; }

class Annotations : public ::testing::TestWithParam<AnnotationCase> {};

// Boxes follow by their corners, keypoints by the point map, and a keypoint's
// angle turns with the image of its direction, ending in [0, 2π).
TEST_P(Annotations, MoveExactly) {
    const AnnotationCase& c = GetParam();
    // A one-channel counting image just to set the H x W size.
    Sample s = sample_of(counting(ImageDtype::Uint8, c.H, c.W, 1, 0));
    s.boxes = {c.box_in};
    s.keypoints = {c.kp_in};
    ASSERT_TRUE(apply_geo_op(s, c.op, true).ok());
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].x_min, c.box_out.x_min);
    EXPECT_EQ(s.boxes[0].y_min, c.box_out.y_min);
    EXPECT_EQ(s.boxes[0].x_max, c.box_out.x_max);
    EXPECT_EQ(s.boxes[0].y_max, c.box_out.y_max);
    // These boxes stay fully inside the output, so visibility stays 1.0.
    EXPECT_EQ(s.boxes[0].visibility, 1.0);
    ASSERT_EQ(s.keypoints.size(), 1u);
    EXPECT_EQ(s.keypoints[0].x, c.kp_x);
    EXPECT_EQ(s.keypoints[0].y, c.kp_y);
    // The angle is computed in floating point, so it is checked to within 1e-12; the two range
    // checks then require the wrapped result.
    EXPECT_NEAR(s.keypoints[0].angle, c.kp_angle, 1e-12);
    EXPECT_GE(s.keypoints[0].angle, 0.0);
    EXPECT_LT(s.keypoints[0].angle, 2 * kPi);
    // None of these ops changes a keypoint's scale.
    EXPECT_EQ(s.keypoints[0].scale, 2.5);
}

AnnotatedBox box(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y1, 1.0, 0}; }
// Every keypoint starts at angle π/6 with scale 2.5. For VFlip this gives 2π - π/6 = 11π/6, and
// for Transpose π/2 - π/6 = π/3.
AnnotatedKeypoint kp(double x, double y) { return {x, y, kPi / 6, 2.5, 0}; }

INSTANTIATE_TEST_SUITE_P(
    Kinds, Annotations,
    ::testing::Values(
        // (x_min, y_min, x_max, y_max) goes to (W - x_max, y_min, W - x_min, y_max); θ to π - θ.
        AnnotationCase{"HFlip", geo::HFlip{}, 4, 10, box(1, 1, 3, 2), box(7, 1, 9, 2), kp(2.5, 1.5), 7.5, 1.5,
                       5 * kPi / 6},
        AnnotationCase{"VFlip", geo::VFlip{}, 4, 10, box(1, 1, 3, 2), box(1, 2, 3, 3), kp(2.5, 1.5), 2.5, 2.5,
                       11 * kPi / 6},
        AnnotationCase{"Transpose", geo::Transpose{}, 6, 4, box(1, 2, 3, 5), box(2, 1, 5, 3), kp(1.5, 4.5), 4.5, 1.5,
                       kPi / 3},
        // A quarter turn of a 2 x 3 image sends (0.5, 0.5) to (0.5, 2.5).
        AnnotationCase{"Rot90k1", geo::Rot90{1}, 2, 3, box(0, 0, 1, 2), box(0, 2, 2, 3), kp(0.5, 0.5), 0.5, 2.5,
                       5 * kPi / 3},
        AnnotationCase{"Rot90k2", geo::Rot90{2}, 4, 10, box(1, 1, 3, 2), box(7, 2, 9, 3), kp(2.5, 1.5), 7.5, 2.5,
                       7 * kPi / 6},
        AnnotationCase{"Rot90k3", geo::Rot90{3}, 2, 3, box(0, 0, 1, 2), box(0, 0, 2, 1), kp(0.5, 0.5), 1.5, 0.5,
                       2 * kPi / 3},
        AnnotationCase{"Rot90k4", geo::Rot90{4}, 2, 3, box(0, 0, 1, 2), box(0, 0, 1, 2), kp(0.5, 0.5), 0.5, 0.5,
                       kPi / 6}),
    [](const auto& info) { return std::string(info.param.name); });

// remove_invisible decides whether keypoints that leave the output stay;
// removal keeps the order of the rest, and boxes are clipped to the output.
TEST(Annotations, RemovalFollowsTheFlagAndKeepsOrder) {
    for (bool remove : {true, false}) {
        Sample s = sample_of(counting(ImageDtype::Uint8, 3, 4, 1, 0));
        // The keypoint with id 1 sits at x = -3, outside the 4-wide image. HFlip sends it to 4 -
        // (-3) = 7, still outside, so it is dropped only when remove is true.
        s.keypoints = {{1, 1, 0, 1, 0}, {-3, 1, 0, 1, 1}, {2, 2, 0, 1, 2}};
        // The second box spans x = -2 .. 2 and flips to 2 .. 6. Clipped to the 4-wide output it
        // becomes 2 .. 4, keeping 2 of its 4 units, hence visibility 0.5.
        s.boxes = {{0, 0, 1, 1, 1.0, 0}, {-2, 0, 2, 1, 1.0, 1}};
        ASSERT_TRUE(apply_geo_op(s, geo::HFlip{}, remove).ok());
        std::vector<uint64_t> ids;
        for (const auto& k : s.keypoints) ids.push_back(k.id);
        EXPECT_EQ(ids, (remove ? std::vector<uint64_t>{0, 2} : std::vector<uint64_t>{0, 1, 2}));
        if (!remove) {
            EXPECT_EQ(s.keypoints[1].x, 7.0);
        }
        // A box half outside the input lands half outside the output: clipped,
        // with its visibility halved.
        ASSERT_EQ(s.boxes.size(), 2u);
        EXPECT_EQ(s.boxes[1].x_min, 2.0);
        EXPECT_EQ(s.boxes[1].x_max, 4.0);
        EXPECT_EQ(s.boxes[1].visibility, 0.5);
    }
}

// ---- Output size checks -------------------------------------------------------

geo::Affine affine_op(uint64_t out_h, uint64_t out_w, AffineMatrix m = {}) {
    geo::Affine op;
    op.matrix = m;
    // out sets the output size, given as height then width.
    op.out = {out_h, out_w};
    return op;
}

const AffineMatrix kSingular{0, 0, 0, 1, 1, 0};  // a = b = 0

struct FailureCase {
    const char* name;
    uint64_t image_channels, extra_channels, mask_channels;  // 0: no such buffer
    GeoOp op;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpFailures : public ::testing::TestWithParam<FailureCase> {};

// Every failure is InvalidInput and comes before any buffer is replaced.
TEST_P(OpFailures, LeaveTheSampleUntouched) {
    const FailureCase& c = GetParam();
    constexpr uint64_t H = 10, W = 5;
    Sample s = sample_of(counting(ImageDtype::Uint8, H, W, c.image_channels, 0));
    if (c.extra_channels) s.extra_images = list(counting(ImageDtype::Float32, H, W, c.extra_channels, 0));
    if (c.mask_channels) s.masks = list(counting(ImageDtype::Int32, H, W, c.mask_channels, 0));
    s.boxes = {box(1, 1, 2, 2)};
    // The storage pointer shows whether the image buffer was replaced, not just whether its
    // contents changed.
    const void* image_storage = s.image.storage();
    Status st = apply_geo_op(s, c.op, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(s.image.storage(), image_storage);
    EXPECT_EQ(s.image.shape(), (Shape3{H, W, c.image_channels}));
    // The box is unchanged, so annotations were not moved before the failure.
    EXPECT_EQ(s.boxes[0].x_max, 2.0);
}

geo::Perspective perspective_op(Homography h) {
    geo::Perspective op;
    op.homography = h;
    // The output size is the same 10 x 5 as the test image, so only the homography can fail.
    op.out = {10, 5};
    return op;
}

geo::CropResize crop_op(uint64_t out_h, uint64_t out_w) {
    geo::CropResize op;
    op.rect = {0, 0, 5, 10};
    op.out = {out_h, out_w};
    return op;
}

// 46341 squared is 2147488281, just over 2147483647, while 46340 squared is 2147395600 and fits.
// 25000 x 25000 x 4 = 2.5e9 fails, but with 2 channels it is 1.25e9 and passes. In EmptyBeforeSize
// the 2000000 side is over the limit too, yet the empty error is reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpFailures,
    ::testing::Values(
        FailureCase{"ZeroWidth", 1, 0, 0, affine_op(10, 0), "transform would produce an empty 10x0 image"},
        FailureCase{"ZeroHeight", 1, 0, 0, crop_op(0, 7), "transform would produce an empty 0x7 image"},
        FailureCase{"EmptyBeforeSize", 1, 0, 0, affine_op(0, 2000000), "transform would produce an empty 0x2000000 image"},
        FailureCase{"TooTall", 3, 0, 0, affine_op(1048577, 1), "the transformed image would be 1048577x1x3" + kLimit},
        FailureCase{"TooWide", 1, 0, 0, affine_op(1, 1048577), "the transformed image would be 1x1048577x1" + kLimit},
        FailureCase{"TooManyElements", 1, 0, 0, affine_op(46341, 46341),
                    "the transformed image would be 46341x46341x1" + kLimit},
        // The widest buffer counts, whichever list it is in.
        FailureCase{"WiderMask", 1, 0, 4, affine_op(25000, 25000),
                    "the transformed image would be 25000x25000x4" + kLimit},
        FailureCase{"WiderAdditionalImage", 1, 3, 2, affine_op(30000, 30000),
                    "the transformed image would be 30000x30000x3" + kLimit},
        FailureCase{"SizeBeforeSingular", 1, 0, 0, affine_op(46341, 46341, kSingular),
                    "the transformed image would be 46341x46341x1" + kLimit},
        // The same outputs within the limits reach the matrix check.
        FailureCase{"LargestSquarePasses", 1, 0, 0, affine_op(46340, 46340, kSingular),
                    "affine transform is singular (zero scale?)"},
        FailureCase{"NarrowMaskPasses", 1, 0, 2, affine_op(25000, 25000, kSingular),
                    "affine transform is singular (zero scale?)"},
        FailureCase{"SingularAffine", 2, 1, 1, affine_op(10, 5, kSingular), "affine transform is singular (zero scale?)"},
        FailureCase{"AlmostSingularAffine", 1, 0, 0, affine_op(10, 5, {1e-13, 0, 0, 0, 1, 0}),
                    "affine transform is singular (zero scale?)"},
        FailureCase{"SingularPerspective", 1, 0, 1, perspective_op({1e-16, 0, 0, 0, 1, 0, 0, 0, 1}),
                    "perspective transform is singular"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpFailures, SingularPerspectiveAsTheCallerSeesIt) {
    Sample s = sample_of(counting(ImageDtype::Float32, 4, 4, 1, 0));
    // The tiny first entry of the homography is enough to make it singular.
    Status st = apply_geo_op(s, perspective_op({1e-16, 0, 0, 0, 1, 0, 0, 0, 1}), true);
    ASSERT_FALSE(st.ok());
    // format_core_error puts the kind's text before the message.
    EXPECT_EQ(format_core_error(st.error()), "invalid input: perspective transform is singular");
}

// An absurd padding must fail the size check rather than wrap around to a
// small size.
TEST(OpFailures, HugePaddingFailsTheSizeCheck) {
    Sample s = sample_of(counting(ImageDtype::Uint8, 3, 4, 1, 0));
    geo::Pad pad;
    // The height is 3 + top + bottom, and (2^64 - 2) + 5 + 3 wraps to 6 in 64 bits, which would
    // otherwise pass as a small valid size.
    pad.top = UINT64_MAX - 1;
    pad.bottom = 5;
    Status st = apply_geo_op(s, pad, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    // rfind from position 0 returns 0 only when the message starts with this prefix.
    EXPECT_EQ(st.error().message.rfind("the transformed image would be ", 0), 0u) << st.error().message;
}

// The result is the largest channel count over the image, the additional images and the masks: 2
// alone, 5 from a mask, and 6 from the image.
TEST(CountMaxChannels, TakesEveryBuffer) {
    EXPECT_EQ(count_max_channels(sample_of(counting(ImageDtype::Uint8, 2, 2, 2, 0))), 2u);
    EXPECT_EQ(count_max_channels(sample_of(counting(ImageDtype::Uint8, 2, 2, 1, 0),
                                           list(counting(ImageDtype::Float32, 2, 2, 3, 0)),
                                           list(counting(ImageDtype::Uint16, 2, 2, 5, 0),
                                                counting(ImageDtype::Int32, 2, 2, 4, 0)))),
              5u);
    EXPECT_EQ(count_max_channels(sample_of(counting(ImageDtype::Uint8, 2, 2, 6, 0),
                                           list(counting(ImageDtype::Float32, 2, 2, 3, 0)))),
              6u);
}

}  // namespace
