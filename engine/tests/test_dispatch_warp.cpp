// The dispatcher cases of the warp family. Rotate, Affine, ShiftScaleRotate and
// Perspective run through the pipeline: their draws, records, output frames,
// and how every buffer, box and keypoint follows them; and their output frames
// computed alone. ElasticTransform through its dispatch case and whole runs:
// its draws and record, the remap of the fields the helpers make, and every
// buffer, box and keypoint through a pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/rng.hpp"
#include "dispatch/affine_params.hpp"
#include "dispatch/cases.hpp"
#include "dispatch/elastic_params.hpp"
#include "geo/geo_op.hpp"
#include "json/number_text.hpp"
#include "ops/copy/flip.hpp"
#include "ops/filter/blur.hpp"
#include "ops/filter/noise.hpp"
#include "ops/warp/elastic_fields.hpp"
#include "ops/warp/remap.hpp"
#include "pipeline.hpp"
#include "records/applied.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/pipelines.hpp"
#include "support/runs.hpp"
#include "support/samples.hpp"
#include "support/streams.hpp"

using test_support::advanced;
using test_support::applied_json;
using test_support::build;
using test_support::bytes_of;
using test_support::elements;
using test_support::input_of;
using test_support::make_sample;
using test_support::patterned;
using test_support::run;
using test_support::splitmix;
using test_support::Values;

using namespace kavro;

namespace {

// A quiet NaN, fed to the frame helpers to check that degenerate input yields a minimal frame.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps one transform object, or several joined by commas, in a pipeline spec's transforms array.
// options goes after the closing bracket, so it must begin with a comma, e.g. `, "bbox_params":
// {...}`.
std::string spec_of(const std::string& transform, const std::string& options = "") {
    return R"({"transforms": [)" + transform + "]" + options + "}";
}

// Builds the pipeline and runs one sample with the given seed. A spec that fails to build is
// turned into an invalid_parameter error, so callers see a failed Result instead of dereferencing
// a null pipeline.
Result<SampleOutput> run_spec(const std::string& spec, SampleInput input, uint64_t seed = 5) {
    PipelinePtr p = build(spec);
    if (!p) return err(CoreError::invalid_parameter("no pipeline"));
    return run_sample(*p, std::move(input), seed, true);
}

const char* kInterpNames[] = {"nearest", "linear", "cubic"};
const char* kModeNames[] = {"constant", "replicate", "reflect", "wrap", "reflect101"};

// ---- Identity warps ----------------------------------------------------------------

struct IdentityCase {
    std::string name;
    std::string transform;  // with %I (interpolation) and %B (border mode)
    std::string record;     // the expected applied list for a 5 x 7 image
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

// A uint8 image, a float32 extra image and masks of every element type, all
// h x w and patterned, for the transforms that must give each back bit for bit.
struct EveryBuffer {
    ImageBuffer image;
    ImageBuffer extra;
    std::vector<ImageBuffer> masks;

    // The four masks cover uint8, uint16, int32 and float32 with 1, 2, 1 and 3 channels. A warp
    // that touched any type or channel layout would show up here.
    EveryBuffer(uint64_t h, uint64_t w)
        : image(patterned(ImageDtype::Uint8, {h, w, 3}, Values::Blendable)),
          extra(patterned(ImageDtype::Float32, {h, w, 2}, Values::Blendable)) {
        masks.push_back(patterned(ImageDtype::Uint8, {h, w, 1}, Values::Blendable));
        masks.push_back(patterned(ImageDtype::Uint16, {h, w, 2}, Values::Blendable));
        masks.push_back(patterned(ImageDtype::Int32, {h, w, 1}, Values::Blendable));
        masks.push_back(patterned(ImageDtype::Float32, {h, w, 3}, Values::Blendable));
    }
    // An input holding copies of them.
    SampleInput input() const {
        SampleInput in;
        in.image = image.clone();
        in.extra_images.push_back(extra.clone());
        for (const ImageBuffer& m : masks) in.masks.push_back(m.clone());
        return in;
    }
    // Compares raw bytes, not values: an output must match bit for bit, and a changed sign of zero
    // counts as a difference.
    void expect_unchanged(const SampleOutput& out) const {
        EXPECT_EQ(bytes_of(out.image), bytes_of(image));
        EXPECT_EQ(bytes_of(out.extra_images[0]), bytes_of(extra));
        for (size_t k = 0; k < masks.size(); ++k) EXPECT_EQ(bytes_of(out.masks[k]), bytes_of(masks[k])) << k;
    }
};

class DispatchIdentityTransform : public ::testing::TestWithParam<IdentityCase> {};

std::string with(std::string t, const std::string& key, const std::string& value) {
    for (size_t at = t.find(key); at != std::string::npos; at = t.find(key)) t.replace(at, key.size(), value);
    return t;
}

// Each transform is pinned to the identity. For every interpolation and border mode, all buffers
// must come back unchanged, the box and keypoint must stay where they were, and the record must
// match the expected text.
TEST_P(DispatchIdentityTransform, ReproducesEveryBufferBitForBitWithItsRecord) {
    const EveryBuffer buffers(5, 7);
    for (const char* interp : kInterpNames)
        for (const char* mode : kModeNames) {
            SCOPED_TRACE(std::string(interp) + " " + mode);
            const std::string t = with(with(GetParam().transform, "%I", std::string("\"") + interp + "\""), "%B",
                                       std::string("\"") + mode + "\"");
            SampleInput in = buffers.input();
            // Fractional coordinates make any half-pixel shift in the box or keypoint mapping
            // visible.
            in.bbox_rows = {{1.0, 1.5, 4.0, 3.25}};
            in.keypoint_rows = {{2.5, 1.5, 30.0, 0.0}};
            auto out = run_spec(spec_of(t, R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xya"})"),
                                std::move(in));
            ASSERT_TRUE(out.ok()) << format_core_error(out.error());
            buffers.expect_unchanged(*out);
            EXPECT_EQ(applied_json(*out), GetParam().record);
            ASSERT_EQ(out->bboxes.size(), 1u);
            EXPECT_EQ(out->bboxes[0], (AnnotationRow{1.0, 1.5, 4.0, 3.25}));
            ASSERT_EQ(out->keypoints.size(), 1u);
            EXPECT_EQ(out->keypoints[0][0], 2.5);
            EXPECT_EQ(out->keypoints[0][1], 1.5);
            // Only the angle column is compared within a tolerance; the x and y columns must be
            // exact.
            EXPECT_NEAR(out->keypoints[0][2], 30.0, 1e-12);
        }
}

// p 1 makes the transform always apply. Non-zero fill and fill_mask values would reveal any pixel
// taken from outside the image under the constant mode.
const std::string kOptions = R"("p": 1, "interpolation": %I, "mask_interpolation": %I, "border_mode": %B, "fill": [77, 1], "fill_mask": [5])";

// Rotate gets limit [0, 0], Affine keeps its defaults, ShiftScaleRotate gets zero shifts and
// rotation with scale_limit [1, 1], and Perspective gets scale [0, 0]. The Perspective record then
// shows the identity matrix and the corners of the 7 x 5 image.
INSTANTIATE_TEST_SUITE_P(
    Transforms, DispatchIdentityTransform,
    ::testing::Values(
        IdentityCase{"Rotate", R"({"type": "Rotate", "limit": [0, 0], )" + kOptions + "}",
                     R"([{"name":"Rotate","params":{"angle":0.0,"height":5,"width":7}}])"},
        IdentityCase{"Affine", R"({"type": "Affine", )" + kOptions + "}",
                     R"([{"name":"Affine","params":{"height":5,"rotate":0.0,"scale":[1.0,1.0],"shear":[0.0,0.0],)"
                     R"("translate_px":[0.0,0.0],"width":7}}])"},
        IdentityCase{"ShiftScaleRotate",
                     R"({"type": "ShiftScaleRotate", "shift_limit_x": [0, 0], "shift_limit_y": [0, 0], )"
                     R"("scale_limit": [1, 1], "rotate_limit": [0, 0], )" +
                         kOptions + "}",
                     R"([{"name":"ShiftScaleRotate","params":{"angle":0.0,"dx_px":0.0,"dy_px":0.0,"scale":1.0}}])"},
        IdentityCase{"Perspective", R"({"type": "Perspective", "scale": [0, 0], )" + kOptions + "}",
                     R"([{"name":"Perspective","params":{"height":5,"matrix":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],)"
                     R"("points":[[0.0,0.0],[7.0,0.0],[7.0,5.0],[0.0,5.0]],"width":7}}])"}),
    [](const auto& info) { return info.param.name; });

// ---- Output frames -------------------------------------------------------------------

struct TurnCase {
    double angle;
    bool fit;
    // -90 and 270 both equal three quarter turns, and ±180 equals two.
    uint8_t k;  // the quarter turns it equals
};

// With nearest sampling an exact quarter turn must reproduce rotate90_image byte for byte, for a
// float image and an int32 mask alike. fit_output is true for the ±90 and 270 cases, where the 4 x
// 6 frame becomes 6 x 4; the half turns keep the frame.
TEST(DispatchRotate, QuarterTurnsWithNearestEqualTheQuarterTurnKernel) {
    for (const TurnCase c : {TurnCase{90, true, 1}, TurnCase{-90, true, 3}, TurnCase{180, false, 2},
                             TurnCase{270, true, 3}, TurnCase{-180, false, 2}}) {
        SCOPED_TRACE(c.angle);
        const ImageBuffer image = patterned(ImageDtype::Float32, {4, 6, 3}, Values::Blendable);
        const ImageBuffer mask = patterned(ImageDtype::Int32, {4, 6, 1}, Values::Blendable);
        SampleInput in = input_of(image.clone());
        in.masks.push_back(mask.clone());
        // std::to_string writes e.g. "90.000000", which is still a valid JSON number for the
        // limit.
        const std::string t = R"({"type": "Rotate", "p": 1, "interpolation": "nearest", "fit_output": )" +
                              std::string(c.fit ? "true" : "false") + R"(, "limit": [)" + std::to_string(c.angle) +
                              ", " + std::to_string(c.angle) + "]}";
        auto out = run_spec(spec_of(t), std::move(in));
        ASSERT_TRUE(out.ok()) << format_core_error(out.error());
        EXPECT_EQ(bytes_of(out->image), bytes_of(rotate90_image(image, c.k)));
        EXPECT_EQ(bytes_of(out->masks[0]), bytes_of(rotate90_image(mask, c.k)));
    }
}

TEST(DispatchRotate, FitOutputRoundsTheTurnedFrameOutwards) {
    // EXPECT rather than ASSERT is used inside the lambda, because ASSERT_* can only appear in
    // functions returning void.
    auto frame = [](uint64_t h, uint64_t w) {
        auto out = run_spec(spec_of(R"({"type": "Rotate", "p": 1, "limit": [90, 90], "fit_output": true})"),
                            input_of(patterned(ImageDtype::Uint8, {h, w, 1}, Values::Blendable)));
        EXPECT_TRUE(out.ok());
        return std::pair{out->image.height(), out->image.width()};
    };
    // A 4 x 6 image turned a quarter comes out exactly 6 x 4.
    EXPECT_EQ(frame(4, 6), (std::pair<uint64_t, uint64_t>{6, 4}));
    // Half-pixel corners add a row and a column.
    EXPECT_EQ(frame(4, 5), (std::pair<uint64_t, uint64_t>{6, 5}));
}

// With a zero angle, crop_border keeps the whole 40 x 60 frame.
TEST(DispatchRotate, CropBorderKeepsTheLargestInnerRectangle) {
    auto out0 = run_spec(spec_of(R"({"type": "Rotate", "p": 1, "limit": [0, 0], "crop_border": true})"),
                         input_of(patterned(ImageDtype::Uint8, {40, 60, 3}, Values::Blendable)));
    ASSERT_TRUE(out0.ok());
    EXPECT_EQ(out0->image.shape(), (Shape3{40, 60, 3}));
    // The expected crop is the largest inner rectangle for width 60, height 40 and the angle in
    // radians (degrees times pi / 180). Each side is floored and clamped to between 1 and the
    // original side. The record carries the angle and the cropped height and width.
    for (double angle : {30.0, -12.5, 89.0, 135.0, 45.0}) {
        const std::string limit = std::to_string(angle);
        auto out = run_spec(spec_of(R"({"type": "Rotate", "p": 1, "crop_border": true, "limit": [)" + limit + ", " + limit +
                                    "]}"),
                            input_of(patterned(ImageDtype::Uint8, {40, 60, 3}, Values::Blendable)));
        ASSERT_TRUE(out.ok());
        const RectSize r = find_largest_inner_rect(60, 40, angle * 0.017453292519943295);
        const uint64_t cw = std::clamp<uint64_t>(static_cast<uint64_t>(std::floor(r.width)), 1, 60);
        const uint64_t ch = std::clamp<uint64_t>(static_cast<uint64_t>(std::floor(r.height)), 1, 40);
        EXPECT_EQ(out->image.shape(), (Shape3{ch, cw, 3})) << angle;
        // json_float_text formats the angle the way the record writer does, so the strings compare
        // exactly.
        EXPECT_EQ(applied_json(*out), "[{\"name\":\"Rotate\",\"params\":{\"angle\":" + json::json_float_text(angle) +
                                          ",\"height\":" + std::to_string(ch) + ",\"width\":" + std::to_string(cw) + "}}]");
    }
}

TEST(DispatchAffine, NearSingularMatrixFailsWithItsMessage) {
    // Scales of 1e-7 give a determinant of 1e-14.
    auto out = run_spec(spec_of(R"({"type": "Affine", "p": 1, "scale_x": [1e-7, 1e-7], "scale_y": [1e-7, 1e-7]})"),
                        input_of(patterned(ImageDtype::Uint8, {4, 4, 1}, Values::Blendable)));
    // The singular matrix is reported as InvalidInput, and the exact message text is checked as
    // well.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(out.error().message, "affine transform is singular (zero scale?)");
}

// Calls apply_geo_op directly with a hand-built homography, so no draws are involved. Its
// dependent rows give a determinant of 0, and the call must fail before any buffer is resampled.
TEST(DispatchPerspective, SingularMatrixFailsWithItsMessage) {
    Sample sample;
    sample.image = patterned(ImageDtype::Uint8, {4, 4, 1}, Values::Blendable);
    geo::Perspective op;
    op.homography = Homography{1, 2, 3, 2, 4, 6, 0, 0, 1};  // the second row is twice the first
    op.out = {4, 4};
    const Status st = apply_geo_op(sample, op, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message, "perspective transform is singular");
}

// Scaling is about the image centre (4, 5). The x scale of 2 doubles the 8-pixel width to 16, and
// the y scale of 0.5 halves the 10-pixel height.
TEST(DispatchAffine, FitOutputGivesTheFittedFrame) {
    auto out = run_spec(spec_of(R"({"type": "Affine", "p": 1, "scale_x": [2, 2], "scale_y": [0.5, 0.5], "fit_output": true})"),
                        input_of(patterned(ImageDtype::Uint8, {10, 8, 1}, Values::Blendable)));
    ASSERT_TRUE(out.ok());
    // x spans [-4, 12]; y spans [2.5, 7.5], rounded outwards to [2, 8].
    EXPECT_EQ(out->image.shape(), (Shape3{6, 16, 1}));
}

// ---- Boxes and keypoints ---------------------------------------------------------------

struct Moved {
    std::vector<AnnotationRow> boxes;
    std::vector<AnnotationRow> keypoints;
};

// Runs one transform on a patterned 1-channel uint8 image with pascal_voc boxes and keypoints in
// kp_format, and returns what survives. A failed run is recorded as a test failure and returns
// empty vectors, so the callers' size assertions fail too.
Moved move_annotations(const std::string& transform, uint64_t h, uint64_t w, std::vector<AnnotationRow> boxes,
                       std::vector<AnnotationRow> keypoints, const std::string& kp_format = "xya",
                       bool remove_invisible = true) {
    SampleInput in = input_of(patterned(ImageDtype::Uint8, {h, w, 1}, Values::Blendable));
    in.bbox_rows = std::move(boxes);
    in.keypoint_rows = std::move(keypoints);
    auto out = run_spec(spec_of(transform, R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": ")" +
                                               kp_format + R"(", "remove_invisible": )" +
                                               (remove_invisible ? "true" : "false") + "}"),
                        std::move(in));
    EXPECT_TRUE(out.ok()) << format_core_error(out.error());
    if (!out.ok()) return {};
    return {out->bboxes, out->keypoints};
}

// Checks all four columns within tol and names the column that differs.
void expect_row_near(const AnnotationRow& got, const AnnotationRow& want, double tol = 1e-9) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "column " << i;
}

// A 45-degree turn of the centred 10 x 10 box on a 20 x 20 image moves its corners onto the axes,
// 5√2 ≈ 7.07 from the centre. The largest-box method gives [2.93, 17.07] on both axes. The ellipse
// method turns the inscribed circle of radius 5, which keeps [5, 15].
TEST(DispatchRotateAnnotations, BoxesByLargestBoxAndByEllipse) {
    const double r = 5.0 * std::sqrt(2.0);
    const Moved largest = move_annotations(R"({"type": "Rotate", "p": 1, "limit": [45, 45]})", 20, 20,
                                           {{5, 5, 15, 15}}, {});
    ASSERT_EQ(largest.boxes.size(), 1u);
    expect_row_near(largest.boxes[0], {10 - r, 10 - r, 10 + r, 10 + r});
    const Moved ellipse = move_annotations(R"({"type": "Rotate", "p": 1, "limit": [45, 45], "rotate_method": "ellipse"})",
                                           20, 20, {{5, 5, 15, 15}}, {});
    ASSERT_EQ(ellipse.boxes.size(), 1u);
    expect_row_near(ellipse.boxes[0], {5, 5, 15, 15});
    // A box cut in half by the turned frame, clipped to the output.
    const Moved shifted = move_annotations(R"({"type": "ShiftScaleRotate", "p": 1, "rotate_limit": [0, 0], )"
                                           R"("scale_limit": [1, 1], "shift_limit_x": [0.5, 0.5], "shift_limit_y": [0, 0]})",
                                           20, 20, {{5, 5, 15, 15}}, {});
    // A shift of 0.5 of the 20-pixel width is 10 px. x 5..15 moves to 15..25 and is clipped to 20,
    // while y stays 5..15.
    ASSERT_EQ(shifted.boxes.size(), 1u);
    expect_row_near(shifted.boxes[0], {15, 5, 20, 15});
}

TEST(DispatchRotateAnnotations, KeypointsTurnWithThePicture) {
    // A quarter turn counter-clockwise as displayed: right of the centre goes
    // above it, an angle of 0 (pointing right) points up, 270 degrees, and 45
    // (down and right) points up and right, 315.
    const Moved m = move_annotations(R"({"type": "Rotate", "p": 1, "limit": [90, 90]})", 20, 20, {},
                                     {{15, 10, 0, 0}, {10, 10, 45, 0}});
    // (15, 10) lies 5 px right of the centre (10, 10) and moves to (10, 5). The point at the
    // centre stays put, and only its angle turns from 45 to 315.
    ASSERT_EQ(m.keypoints.size(), 2u);
    expect_row_near(m.keypoints[0], {10, 5, 270, 0});
    expect_row_near(m.keypoints[1], {10, 10, 315, 0});
}

// keep_ratio makes the y scale follow the x scale of 2, about the centre (10, 5) of the 10 x 20
// image. (12, 6) lies (2, 1) from the centre and goes to (14, 7), and the xys scale column
// doubles, 1.5 to 3 and 1 to 2.
TEST(DispatchAffineAnnotations, ScaleAboutTheCentreScalesKeypoints) {
    const Moved m = move_annotations(R"({"type": "Affine", "p": 1, "scale_x": [2, 2], "keep_ratio": true})", 10, 20, {},
                                     {{10, 5, 1.5, 0}, {12, 6, 1, 0}}, "xys");
    ASSERT_EQ(m.keypoints.size(), 2u);
    EXPECT_EQ(m.keypoints[0], (AnnotationRow{10, 5, 3, 0}));
    EXPECT_EQ(m.keypoints[1], (AnnotationRow{14, 7, 2, 0}));
}

TEST(DispatchPerspectiveAnnotations, QuadCornersGoToTheOutputCorners) {
    const std::string t = R"({"type": "Perspective", "p": 1, "scale": [0.1, 0.2]})";
    // The first run tells the quadrilateral; the second, with the same seed,
    // carries keypoints placed on its corners.
    auto first = run_spec(spec_of(t), input_of(patterned(ImageDtype::Uint8, {30, 40, 1}, Values::Blendable)));
    ASSERT_TRUE(first.ok());
    // The record's points hold the four quadrilateral corners as [x, y] pairs. Each becomes an xy
    // keypoint for the second run.
    const ParamValue* points = (*first->applied)[0].params.find("points");
    ASSERT_NE(points, nullptr);
    std::vector<AnnotationRow> kps;
    for (const ParamValue& p : points->as_array()) kps.push_back({p.as_array()[0].as_f64(), p.as_array()[1].as_f64(), 0, 0});
    // remove_invisible is false, so all four corners come back, including those landing on x = 40
    // and y = 30.
    const Moved m = move_annotations(t, 30, 40, {{0, 0, 40, 30}}, kps, "xy", false);
    ASSERT_EQ(m.keypoints.size(), 4u);
    expect_row_near(m.keypoints[0], {0, 0, 0, 0}, 1e-9);
    expect_row_near(m.keypoints[1], {40, 0, 0, 0}, 1e-9);
    expect_row_near(m.keypoints[2], {40, 30, 0, 0}, 1e-9);
    expect_row_near(m.keypoints[3], {0, 30, 0, 0}, 1e-9);
    // The whole image contains the quadrilateral, so its box covers the output.
    ASSERT_EQ(m.boxes.size(), 1u);
    // A tolerance of 0: the box must cover the 40 x 30 output exactly.
    expect_row_near(m.boxes[0], {0, 0, 40, 30}, 0);
}

// Each of the four warps runs on every mask element type, and each moves the image corners off the
// frame. A mask holding only 3 and 7 must come out with those values plus the fill 9, and nothing
// blended.
TEST(DispatchWarpMasks, NearestMasksHoldOnlySourceValuesAndTheMaskFill) {
    const std::string transforms[] = {
        R"({"type": "Rotate", "p": 1, "limit": [30, 30], "fill_mask": [9]})",
        R"({"type": "Affine", "p": 1, "shear_x": [20, 20], "scale_x": [0.7, 0.7], "rotate": [10, 10], "fill_mask": [9]})",
        R"({"type": "ShiftScaleRotate", "p": 1, "rotate_limit": [20, 20], "scale_limit": [0.8, 0.8], "fill_mask": [9]})",
        R"({"type": "Perspective", "p": 1, "scale": [0.2, 0.3], "keep_size": false, "fit_output": true, "fill_mask": [9]})"};
    for (const std::string& t : transforms)
        for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32}) {
            SampleInput in = input_of(patterned(ImageDtype::Uint8, {16, 21, 3}, Values::Blendable));
            ImageBuffer mask = ImageBuffer::allocate(d, {16, 21, 1});
            dispatch_dtype(d, [&](auto tag) {
                using T = typename decltype(tag)::type;
                auto s = mask.span<T>();
                // The integer division mixes runs of the two values: i = 0, 1, 2, 3, 4 give 3, 7,
                // 3, 3, 7.
                for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<T>((i * 7 / 5) % 2 == 0 ? 3 : 7);
            });
            in.masks.push_back(std::move(mask));
            auto out = run_spec(spec_of(t), std::move(in), 17);
            ASSERT_TRUE(out.ok()) << format_core_error(out.error());
            std::set<double> seen;
            dispatch_dtype(d, [&](auto tag) {
                using T = typename decltype(tag)::type;
                for (T v : out->masks[0].span<T>()) seen.insert(static_cast<double>(v));
            });
            EXPECT_TRUE(seen.count(9)) << t << " " << dtype_name(d) << ": the corners must show the fill";
            for (double v : seen) EXPECT_TRUE(v == 3 || v == 7 || v == 9) << t << " " << dtype_name(d) << ": " << v;
        }
}

// ---- Draws and records -------------------------------------------------------------------

template <class R>
void expect_draws(const R& record, uint64_t n, const Shape3& shape = {6, 8, 1}) {
    Sample sample;
    sample.image = patterned(ImageDtype::Uint8, shape, Values::Blendable);
    RandomStream stream = seed_random_stream(42);
    RandomStream expected = stream;
    for (uint64_t i = 0; i < n; ++i) next_u64(expected);
    ASSERT_TRUE(dispatch_case(record, sample, stream, RunOptions{}).ok());
    EXPECT_EQ(stream, expected) << n << " draws";
}

// The default draw counts per transform: Rotate 1, ShiftScaleRotate 4, Perspective 17 and Affine
// 7.
TEST(DispatchWarpDraws, EachTransformTakesItsDraws) {
    expect_draws(Rotate{}, 1);
    expect_draws(ShiftScaleRotate{}, 4);
    expect_draws(Perspective{}, 17);
    expect_draws(Affine{}, 7);
    // keep_ratio uses one draw fewer than the default Affine, 6 instead of 7.
    Affine keep;
    keep.keep_ratio = true;
    expect_draws(keep, 6);
    // With both scale ranges spanning below and above 1, balanced_scale adds one draw per axis: 7
    // + 2 = 9.
    Affine balanced;
    balanced.balanced_scale = true;
    balanced.scale_x = {0.5, 2.0};
    balanced.scale_y = {0.5, 2.0};
    expect_draws(balanced, 9);
    // One side of 1 only: one draw.
    balanced.scale_x = {1.0, 2.0};
    balanced.scale_y = {1.0, 2.0};
    expect_draws(balanced, 7);
}

// peek is a copy that reads the first output without consuming it. Below 0.5 the scale must land
// in [0.5, 1), otherwise in [1, 2).
TEST(DispatchWarpDraws, BalancedScalePicksTheSideByTheFirstDraw) {
    for (uint64_t seed = 0; seed < 64; ++seed) {
        RandomStream s = seed_random_stream(seed);
        RandomStream peek = s;
        const double u1 = unit_fraction(next_u64(peek));
        const double v = draw_affine_scale(true, s, 0.5, 2.0);
        if (u1 < 0.5) {
            EXPECT_TRUE(v >= 0.5 && v < 1.0) << v;
        } else {
            EXPECT_TRUE(v >= 1.0 && v < 2.0) << v;
        }
    }
}

// The shifts are fractions of the 10-pixel side. -0.25 gives -2.5, cut to -2, and 0.19 gives 1.9,
// cut to 1. Both are recorded as reals.
TEST(DispatchWarpRecords, ShiftsAreCutTowardZero) {
    auto out = run_spec(spec_of(R"({"type": "ShiftScaleRotate", "p": 1, "shift_limit_x": [-0.25, -0.25], )"
                                R"("shift_limit_y": [0.19, 0.19], "scale_limit": [1, 1], "rotate_limit": [0, 0]})"),
                        input_of(patterned(ImageDtype::Uint8, {10, 10, 1}, Values::Blendable)));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(applied_json(*out),
              R"([{"name":"ShiftScaleRotate","params":{"angle":0.0,"dx_px":-2.0,"dy_px":1.0,"scale":1.0}}])");
}

// Over 16 seeds, the drawn x shift from [-3.7, 2.9] must be a whole number in [-3, 2] stored with
// the Float kind. The fixed y range [4, 4] gives 4.0.
TEST(DispatchWarpRecords, PixelTranslationsAreWholeNumbersRecordedAsReals) {
    for (uint64_t seed = 0; seed < 16; ++seed) {
        auto out = run_spec(spec_of(R"({"type": "Affine", "p": 1, "translate_px": true, "translate_x": [-3.7, 2.9], )"
                                    R"("translate_y": [4, 4]})"),
                            input_of(patterned(ImageDtype::Uint8, {6, 6, 1}, Values::Blendable)), seed);
        ASSERT_TRUE(out.ok());
        const ParamValue* t = (*out->applied)[0].params.find("translate_px");
        ASSERT_NE(t, nullptr);
        const ParamValue& tx = t->as_array()[0];
        ASSERT_EQ(tx.kind(), ParamValue::Kind::Float);
        EXPECT_TRUE(tx.as_f64() >= -3 && tx.as_f64() <= 2 && tx.as_f64() == std::trunc(tx.as_f64())) << tx.as_f64();
        EXPECT_EQ(t->as_array()[1].as_f64(), 4.0);
    }
}

// ---- Output frames computed alone ----------------------------------------------------

TEST(DispatchPerspectiveFrame, SizesByTheFlags) {
    // The corners run clockwise from the top left, on an image 90 high and 110 wide.
    const std::array<Point2, 4> quad = {Point2{1, 2}, {101, 5}, {98, 77}, {3, 80}};
    // Longer opposite edges: top hypot(100, 3), left hypot(2, 78).
    const auto plain = perspective_frame(quad, 90, 110, false, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->out.width, static_cast<uint64_t>(std::hypot(100.0, 3.0)));
    EXPECT_EQ(plain->out.height, static_cast<uint64_t>(std::hypot(2.0, 78.0)));
    // With both flags set, the output takes the image size, 110 x 90. The matrix's last row is
    // unchanged from the plain frame, and h22 is 1.
    const auto kept = perspective_frame(quad, 90, 110, true, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->out.width, 110u);
    EXPECT_EQ(kept->out.height, 90u);
    EXPECT_EQ(kept->matrix.h20, plain->matrix.h20) << "the last row is kept";
    EXPECT_EQ(kept->matrix.h22, 1.0);
    // Three collinear corners give no frame.
    EXPECT_FALSE(perspective_frame({Point2{0, 0}, {10, 0}, {20, 0}, {0, 10}}, 20, 20, false, true));
}

// Each image corner is projected by dividing the homography numerators by the weight. It must fall
// within the fitted output, with 1e-9 slack below zero and half a pixel beyond the far edges.
TEST(DispatchPerspectiveFrame, FitOutputCoversTheWholeImage) {
    const std::array<Point2, 4> quad = {Point2{10, 8}, {50, 4}, {56, 40}, {6, 33}};
    const auto f = perspective_frame(quad, 44, 60, true, false);
    ASSERT_TRUE(f);
    // Every image corner lands inside the fitted output.
    for (const Point2 c : {Point2{0, 0}, Point2{60, 0}, Point2{60, 44}, Point2{0, 44}}) {
        const double w = homography_weight(f->matrix, c.x, c.y);
        const Point2 n = homography_numerators(f->matrix, c.x, c.y);
        EXPECT_GE(n.x / w, -1e-9);
        EXPECT_GE(n.y / w, -1e-9);
        EXPECT_LE(n.x / w, static_cast<double>(f->out.width) + 0.5);
        EXPECT_LE(n.y / w, static_cast<double>(f->out.height) + 0.5);
    }
}

TEST(DispatchFitAffineOutput, Cases) {
    // The identity keeps the 4 x 6 frame and adds no offset.
    const AffineFrame id = fit_affine_output({1, 0, 0, 0, 1, 0}, 4, 6);
    EXPECT_EQ(id.out.height, 4u);
    EXPECT_EQ(id.out.width, 6u);
    EXPECT_EQ(id.matrix.c, 0.0);
    EXPECT_EQ(id.matrix.f, 0.0);
    // A quarter turn about the centre of a 4 x 6 image (cos 90 degrees is not
    // exactly 0).
    const double co = std::cos(90 * 0.017453292519943295), si = std::sin(90 * 0.017453292519943295);
    const AffineMatrix turn{co, si, 3 + (-(co * 3) - si * 2), -si, co, 2 + (si * 3 - co * 2)};
    const AffineFrame t = fit_affine_output(turn, 4, 6);
    // The quarter turn maps x to about y + 1, spanning [1, 5], and y to about 5 - x, spanning [-1,
    // 5]. That makes a 6-high, 4-wide frame.
    EXPECT_EQ(t.out.height, 6u);
    EXPECT_EQ(t.out.width, 4u);
    // x + 2.5 spans [2.5, 8.5], widened to [2, 9], so the width is 7 and offset c is 0.5. y - 3.25
    // spans [-3.25, 0.75], widened to [-4, 1], so the height is 5 and offset f is 0.75.
    const AffineFrame shift = fit_affine_output({1, 0, 2.5, 0, 1, -3.25}, 4, 6);
    EXPECT_EQ(shift.out.width, 7u);
    EXPECT_EQ(shift.out.height, 5u);
    EXPECT_EQ(shift.matrix.c, 0.5);
    EXPECT_EQ(shift.matrix.f, 0.75);
    // A zero x scale collapses every x to 3, and the width falls to the minimum of 1. All-NaN
    // entries give a height of 1.
    EXPECT_EQ(fit_affine_output({0, 0, 3, 0, 1, 0}, 4, 6).out.width, 1u);
    EXPECT_EQ(fit_affine_output({kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 4, 6).out.height, 1u);
}

TEST(DispatchFindLargestInnerRect, Cases) {
    // A zero angle keeps the whole 640 x 480.
    const RectSize zero_angle = find_largest_inner_rect(640, 480, 0.0);
    EXPECT_EQ(zero_angle.width, 640.0);
    EXPECT_EQ(zero_angle.height, 480.0);
    // A 45-degree turn of a 100 x 100 square keeps a square of 100 / √2 ≈ 70.71.
    const RectSize diag = find_largest_inner_rect(100, 100, 0.7853981633974483);
    EXPECT_NEAR(diag.width, 70.71, 0.01);
    EXPECT_NEAR(diag.height, 70.71, 0.01);
    const RectSize thin = find_largest_inner_rect(400, 10, 0.2);
    EXPECT_NEAR(thin.width, 25.167, 0.001);
    EXPECT_NEAR(thin.height, 5.102, 0.001);
    // Swapping width and height swaps the result.
    const RectSize tall = find_largest_inner_rect(10, 400, 0.2);
    EXPECT_NEAR(tall.width, 5.102, 0.001);
    EXPECT_NEAR(tall.height, 25.167, 0.001);
    const RectSize full = find_largest_inner_rect(640, 480, 10 * 0.017453292519943295);
    EXPECT_NEAR(full.width, 582.03, 0.01);
    EXPECT_NEAR(full.height, 384.78, 0.01);
    // A zero, negative or NaN side gives a 0 x 0 rectangle.
    for (auto [w, h] : {std::pair{0.0, 5.0}, std::pair{5.0, -1.0}, std::pair{kNaN, 5.0}}) {
        const RectSize r = find_largest_inner_rect(w, h, 0.3);
        EXPECT_EQ(r.width, 0.0);
        EXPECT_EQ(r.height, 0.0);
    }
}

// ---- ElasticTransform ------------------------------------------------------------

// ---- The dispatcher case -------------------------------------------------------------

struct DrawCase {
    const char* what;
    uint64_t h, w;
    double sigma;
    bool approximate, same_dxdy;
    NoiseDistribution distribution;
    // The number of stream outputs the case must consume.
    uint64_t draws;
};

// Sigma 50 reduces the 100 x 200 grid to 8 x 16 = 128 cells. A gaussian field uses one output per
// four cells, 32, and a uniform field one per cell, 128. The unreduced 10 x 13 grid has 130 cells,
// giving ceil(130 / 4) = 33 gaussian outputs per field. same_dxdy draws a single field, and the
// one-cell grid takes one output per field. The approximate cases take the same counts as the
// unreduced grid.
TEST(DispatchElastic, DrawsFollowTheGridAndTheRecordHoldsAlphaAndSigma) {
    const DrawCase cases[] = {
        {"reduced_grid", 100, 200, 50, false, false, NoiseDistribution::Gaussian, 2 * 32},  // 8 x 16 grid
        {"reduced_same", 100, 200, 50, false, true, NoiseDistribution::Gaussian, 32},
        {"reduced_uniform", 100, 200, 50, false, false, NoiseDistribution::Uniform, 2 * 128},
        {"reduced_uniform_same", 100, 200, 50, false, true, NoiseDistribution::Uniform, 128},
        {"full_grid", 10, 13, 6, false, false, NoiseDistribution::Gaussian, 2 * 33},  // ceil(130 / 4)
        {"approximate", 10, 13, 50, true, false, NoiseDistribution::Gaussian, 2 * 33},
        {"approximate_uniform_same", 10, 13, 50, true, true, NoiseDistribution::Uniform, 130},
        {"single_cell", 4, 4, 100, false, false, NoiseDistribution::Gaussian, 2},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.what);
        ElasticTransform t;
        t.alpha = 3.5;
        t.sigma = c.sigma;
        t.approximate = c.approximate;
        t.same_dxdy = c.same_dxdy;
        t.noise_distribution = c.distribution;
        Sample s = make_sample(patterned(ImageDtype::Uint8, {c.h, c.w, 3}, Values::Blendable));
        RandomStream stream = seed_random_stream(77);
        ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
        EXPECT_EQ(stream, advanced(seed_random_stream(77), c.draws));
        // The record writes sigma with a decimal point, e.g. 50.0.
        EXPECT_EQ(write_applied_records_json(*s.applied.records()),
                  R"([{"name":"ElasticTransform","params":{"alpha":3.5,"sigma":)" + std::string(c.sigma == 6 ? "6.0" : c.sigma == 50 ? "50.0" : "100.0") +
                      "}}]");
        EXPECT_EQ(s.image.shape(), (Shape3{c.h, c.w, 3}));
    }
}

// The op the case builds is the remap of the fields made by the helpers in
// their order: noise, common normalisation, blur, strength, stretch.
TEST(DispatchElastic, RemapsThroughTheFieldsTheHelpersMake) {
    struct Case {
        uint64_t h, w;
        double alpha, sigma;
        bool approximate, same_dxdy;
        NoiseDistribution distribution;
        Interpolation interpolation;
        BorderMode mode;
    };
    const Case cases[] = {
        {60, 90, 400, 50, false, false, NoiseDistribution::Gaussian, Interpolation::Linear, BorderMode::Reflect101},
        {40, 30, 60, 5, false, true, NoiseDistribution::Uniform, Interpolation::Nearest, BorderMode::Wrap},
        {33, 47, 80, 12, true, false, NoiseDistribution::Gaussian, Interpolation::Cubic, BorderMode::Constant},
    };
    for (const Case& c : cases) {
        const ImageBuffer image = patterned(ImageDtype::Uint8, {c.h, c.w, 3}, Values::Blendable);
        ElasticTransform t;
        t.alpha = c.alpha;
        t.sigma = c.sigma;
        t.approximate = c.approximate;
        t.same_dxdy = c.same_dxdy;
        t.noise_distribution = c.distribution;
        t.interpolation = c.interpolation;
        t.border_mode = c.mode;
        t.fill = {17, 40};
        Sample s = make_sample(image.clone());
        RandomStream stream = seed_random_stream(3);
        ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());

        RandomStream replay = seed_random_stream(3);
        // The replay repeats the case's steps from the same seed: the grid, then the noise for one
        // or two fields. Only gaussian noise is normalised; then come blur and strength on the
        // grid and stretching to h x w.
        const ElasticGrid g = elastic_grid(c.h, c.w, c.sigma, c.approximate);
        auto fields = draw_displacement_noise(c.same_dxdy ? 1 : 2, g.grid_h, g.grid_w, c.distribution, replay);
        if (c.distribution == NoiseDistribution::Gaussian) normalise_gaussian_noise(fields);
        fields = smooth_displacement_fields(std::move(fields), g.grid_h, g.grid_w,
                                            make_gaussian_kernel(g.grid_sigma, g.ksize),
                                            elastic_strength(c.alpha, g.reduction), c.h, c.w);
        const DisplacementField& dx = fields[0];
        // With same_dxdy the one field serves both axes.
        const DisplacementField& dy = c.same_dxdy ? fields[0] : fields[1];
        const ImageBuffer want =
            remap_displacement(image, dx, dy, {c.h, c.w}, c.interpolation, c.mode, t.fill);
        EXPECT_EQ(bytes_of(s.image), bytes_of(want)) << c.h << "x" << c.w;
        // The output must differ from the input, so each case really warps.
        EXPECT_NE(bytes_of(s.image), bytes_of(image));
    }
}

// A 1 x 1 grid with one gaussian field: the value is normalised to +1 or -1,
// so the whole image moves by alpha / reduction pixels along both axes.
TEST(DispatchElastic, OneCellGridShiftsTheWholeImageDiagonally) {
    const uint64_t n = 8;
    const ImageBuffer image = patterned(ImageDtype::Uint16, {n, n, 2}, Values::Blendable);
    ElasticTransform t;
    t.alpha = 30;  // reduction 10: three pixels
    t.sigma = 40;
    t.same_dxdy = true;
    t.interpolation = Interpolation::Nearest;
    t.fill = {9};
    Sample s = make_sample(image.clone());
    RandomStream stream = seed_random_stream(12);
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    RandomStream replay = seed_random_stream(12);
    // The table is antisymmetric: the lower half of the indices is negative.
    const int64_t step = (next_u64(replay) & 0xFFFF) >= 32768 ? 3 : -3;
    const auto in = image.span<uint16_t>();
    std::vector<uint16_t> want;
    for (int64_t y = 0; y < int64_t(n); ++y)
        for (int64_t x = 0; x < int64_t(n); ++x) {
            // Each output pixel samples its source at the same step along both axes. A source
            // outside the 8 x 8 image yields the fill 9.
            const int64_t sy = y + step, sx = x + step;
            const bool inside = sx >= 0 && sx < int64_t(n) && sy >= 0 && sy < int64_t(n);
            for (int64_t c = 0; c < 2; ++c) want.push_back(inside ? in[size_t((sy * int64_t(n) + sx) * 2 + c)] : 9);
        }
    EXPECT_EQ(elements<uint16_t>(s.image), want);
}

// ---- Whole runs ----------------------------------------------------------------------

struct ZeroCase {
    const char* what;
    // Joined into the transform JSON after the shared fields, so it must be valid JSON members.
    const char* options;  // the transform's fields besides alpha, p and the sampling
};

// Lets gtest print a case by its what label.
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.what; }

class DispatchElasticAlphaZero : public ::testing::TestWithParam<ZeroCase> {};

// alpha 0 makes every offset 0 (or -0): each buffer comes back bit for bit,
// keypoints stay, and a box grows to the whole pixel cells whose centres it
// holds, joined with its own outline.
TEST_P(DispatchElasticAlphaZero, LeavesEveryBufferAndAnnotationInPlace) {
    const EveryBuffer buffers(24, 30);
    for (const char* interp : {"nearest", "linear", "cubic"})
        for (const char* mode : {"constant", "replicate", "reflect", "wrap", "reflect101"}) {
            SCOPED_TRACE(std::string(interp) + " " + mode);
            SampleInput in = buffers.input();
            // The first box keeps the cells whose centres 10.5..20.5 lie inside, which span [10,
            // 21] on both axes. The second box's x centres 1.5..3.5 span [1, 4] and its y centres
            // 1.5..2.5 span [1, 3]; joined with its own outline this gives [1, 1, 4, 3.25].
            in.bbox_rows = {{10.2, 10.2, 20.7, 20.7}, {1.0, 1.5, 4.0, 3.25}};
            // The second keypoint sits at x 29.75, just inside the 30-pixel width.
            in.keypoint_rows = {{2.5, 1.5, 30.0, 2.0}, {29.75, 0.0, 350.0, 1.0}};
            const std::string t = R"({"type": "ElasticTransform", "alpha": 0, "p": 1, "interpolation": ")" +
                                   std::string(interp) + R"(", "mask_interpolation": ")" + interp +
                                   R"(", "border_mode": ")" + mode + R"(", "fill": [77], )" + GetParam().options + "}";
            auto out = run(t, std::move(in), 8,
                           R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xyas"})");
            ASSERT_TRUE(out.ok()) << format_core_error(out.error());
            buffers.expect_unchanged(*out);
            ASSERT_EQ(out->bboxes.size(), 2u);
            EXPECT_EQ(out->bboxes[0], (AnnotationRow{10, 10, 21, 21}));
            EXPECT_EQ(out->bboxes[1], (AnnotationRow{1, 1, 4, 3.25}));
            ASSERT_EQ(out->keypoints.size(), 2u);
            EXPECT_EQ(out->keypoints[0][0], 2.5);
            EXPECT_EQ(out->keypoints[0][1], 1.5);
            EXPECT_NEAR(out->keypoints[0][2], 30.0, 1e-9);
            EXPECT_EQ(out->keypoints[0][3], 2.0);
            EXPECT_EQ(out->keypoints[1][0], 29.75);
            EXPECT_NEAR(out->keypoints[1][2], 350.0, 1e-9);
        }
}

// The cases cover the reduced grid, the full grid, approximate, same_dxdy and uniform noise, each
// with alpha 0.
INSTANTIATE_TEST_SUITE_P(
    SigmaCases, DispatchElasticAlphaZero,
    ::testing::Values(ZeroCase{"reduced_grid", R"("sigma": 50)"}, ZeroCase{"full_grid", R"("sigma": 6)"},
                      ZeroCase{"approximate", R"("sigma": 50, "approximate": true)"},
                      ZeroCase{"same_dxdy", R"("sigma": 20, "same_dxdy": true)"},
                      ZeroCase{"uniform", R"("sigma": 3, "noise_distribution": "uniform")"}),
    [](const auto& info) { return std::string(info.param.what); });

// The image holds only 0 and 200, and the masks only 0, 3 and 200. alpha 300 moves pixels far
// enough to reach the border. The image must show blended values, while every mask must hold
// exactly its three source values plus the fill 7.
TEST(DispatchElasticRun, NearestMasksHoldOnlySourceValuesAndTheMaskFill) {
    const uint64_t h = 40, w = 48;
    // An image of two values: any third value shows a bilinear blend.
    ImageBuffer image = ImageBuffer::allocate(ImageDtype::Uint8, {h, w, 1});
    std::vector<ImageBuffer> masks;
    for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32})
        masks.push_back(ImageBuffer::allocate(d, {h, w, 2}));
    // One splitmix state runs through the image and then each mask in turn, so the inputs are the
    // same every run.
    uint64_t s = 1;
    const int levels[] = {0, 3, 200};
    for (uint8_t& v : image.span<uint8_t>()) v = (splitmix(s) & 1) ? 200 : 0;
    for (ImageBuffer& m : masks)
        dispatch_dtype(m.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            for (T& v : m.span<T>()) v = static_cast<T>(levels[splitmix(s) % 3]);
        });
    SampleInput in;
    in.image = image.clone();
    for (const ImageBuffer& m : masks) in.masks.push_back(m.clone());
    auto out = run(R"({"type": "ElasticTransform", "alpha": 300, "sigma": 5, "p": 1, "fill_mask": [7]})",
                   std::move(in), 4);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    std::set<double> image_values;
    for (uint8_t v : out->image.span<uint8_t>()) image_values.insert(v);
    EXPECT_GT(image_values.size(), 3u);  // blended
    for (const ImageBuffer& m : out->masks)
        dispatch_dtype(m.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::set<double> seen;
            for (T v : m.span<T>()) seen.insert(static_cast<double>(v));
            EXPECT_EQ(seen, (std::set<double>{0, 3, 7, 200})) << dtype_name(m.dtype());
        });
}

// The same seed must give identical pixels, boxes and keypoints, and a different seed a different
// image.
TEST(DispatchElasticRun, ResultsFollowTheSeedAlone) {
    const ImageBuffer image = patterned(ImageDtype::Float32, {30, 26, 3}, Values::Blendable);
    auto once = [&](uint64_t seed) {
        SampleInput in;
        in.image = image.clone();
        in.bbox_rows = {{3, 4, 20, 25}};
        in.keypoint_rows = {{10, 12, 0, 0}};
        auto out = run(R"({"type": "ElasticTransform", "alpha": 40, "sigma": 6, "p": 1})", std::move(in), seed,
                       R"(, "bbox_params": {"format": "coco"}, "keypoint_params": {"format": "xy"})");
        EXPECT_TRUE(out.ok());
        // Moves the SampleOutput out of the Result instead of copying it.
        return std::move(out).value();
    };
    const SampleOutput a = once(21), b = once(21), c = once(22);
    EXPECT_EQ(bytes_of(a.image), bytes_of(b.image));
    EXPECT_EQ(a.bboxes, b.bboxes);
    EXPECT_EQ(a.keypoints, b.keypoints);
    EXPECT_NE(bytes_of(a.image), bytes_of(c.image));
}

}  // namespace
