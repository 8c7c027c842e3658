// One sample through a pipeline: the input checks in their order with their
// texts, the size limits, the pass-through of a pipeline that applies
// nothing, the applied-record list, the output seed and reproducibility, and
// the keypoint flag handed down to the geometric step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "run.hpp"
#include "support/buffers.hpp"
#include "support/pipelines.hpp"
#include "support/runs.hpp"

using test_support::applied_json;
using test_support::build;
using test_support::counting;
using test_support::elements;
using test_support::input_of;
using test_support::list;
using test_support::with_extras;
using test_support::zeros;

using namespace kavro;

namespace {

// Supplies a non-finite value for the annotation rows in the read-error cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Tail shared by every size-limit message; a full message is a label, then the shape as HxWxC,
// then this text.
const std::string kLimit = ", over kavro' size limit (1048576 px per side, 2147483647 elements)";

// Never written or read: only the checks look at it, so its pages are never touched.
ImageBuffer untouched(ImageDtype d, uint64_t h, uint64_t w, uint64_t c) {
    // Uninitialized storage fits inputs that only pass through the checks, so shapes of billions
    // of elements cost no fill.
    return ImageBuffer::allocate(d, {h, w, c}, ImageBuffer::Init::Uninitialized);
}

// ---- Input checks -----------------------------------------------------------

const char* kBare = R"({"transforms": []})";

// One failing input: make builds it, message is the exact expected error text, and spec is the
// pipeline text, by default one with no transforms and no box or keypoint options.
struct CheckCase {
    const char* name;
    std::function<SampleInput()> make;
    std::string message;
    const char* spec = kBare;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class InputChecks : public ::testing::TestWithParam<CheckCase> {};

// Runs once with seed 1 and recording on; the run must fail with InvalidInput and exactly the
// listed text, so cases that hold several faults pin which check comes first.
TEST_P(InputChecks, FailWithTheFirstCheckInOrder) {
    const CheckCase& c = GetParam();
    auto p = build(c.spec);
    ASSERT_TRUE(p);
    auto r = run_sample(*p, c.make(), 1, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message, c.message);
}

using D = ImageDtype;

// Box options only; used where boxes must be read and keypoints refused.
const char* kBoxes = R"({"transforms": [], "bbox_params": {"format": "pascal_voc"}})";
const char* kKeypoints = R"({"transforms": [], "keypoint_params": {"format": "xy"}})";
// Both options, with keypoint_params given as a list; the build must still succeed for the case
// that uses it.
const char* kBoth = R"({"transforms": [], "bbox_params": {"format": "pascal_voc"}, "keypoint_params": ["xy"]})";

// Order pinned by these cases: empty image, image size, image element type, each additional image
// in full, masks, boxes, then keypoints. Cases that combine faults show the earlier check winning.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputChecks,
    ::testing::Values(
        // 1. An empty image; nothing else is looked at.
        CheckCase{"EmptyHeight", [] { return input_of(zeros(D::Uint8, 0, 5, 3)); },
                  "image must be non-empty, got shape (0, 5, 3)"},
        CheckCase{"EmptyWidth", [] { return input_of(zeros(D::Float32, 4, 0, 1)); },
                  "image must be non-empty, got shape (4, 0, 1)"},
        CheckCase{"EmptyChannelsBeforeEverythingElse",
                  [] { return with_extras(zeros(D::Uint16, 4, 4, 0), list(zeros(D::Int32, 1, 1, 0))); },
                  "image must be non-empty, got shape (4, 4, 0)"},
        // 2. Size limits of the image.
        CheckCase{"TallImage", [] { return input_of(zeros(D::Uint8, 1048577, 1, 1)); },
                  "the input image would be 1048577x1x1" + kLimit},
        CheckCase{"WideImage", [] { return input_of(zeros(D::Uint8, 1, 1048577, 1)); },
                  "the input image would be 1x1048577x1" + kLimit},
        CheckCase{"OneElementTooMany", [] { return input_of(untouched(D::Uint8, 1048576, 2048, 1)); },
                  "the input image would be 1048576x2048x1" + kLimit},
        CheckCase{"SizeBeforeDtype", [] { return input_of(zeros(D::Uint16, 1048577, 1, 1)); },
                  "the input image would be 1048577x1x1" + kLimit},
        // 3. Element type of the image.
        CheckCase{"Uint16Image", [] { return input_of(zeros(D::Uint16, 2, 2, 1)); },
                  "image dtype must be uint8 or float32, got uint16"},
        CheckCase{"Int32Image", [] { return input_of(zeros(D::Int32, 2, 2, 3)); },
                  "image dtype must be uint8 or float32, got int32"},
        // 4. Additional images, each fully before the next.
        CheckCase{"ExtraWrongWidth",
                  [] {
                      // Extra 0 matches; extra 1 is one column short and is reported with its own
                      // index.
                      return with_extras(zeros(D::Uint8, 4, 6, 3),
                                         list(zeros(D::Float32, 4, 6, 1), zeros(D::Uint8, 4, 5, 1)));
                  },
                  "additional image 1 has shape (4, 5) but the image is (4, 6)"},
        CheckCase{"ExtraShapeBeforeChannels",
                  [] { return with_extras(zeros(D::Uint8, 4, 6, 3), list(zeros(D::Uint8, 3, 6, 0))); },
                  "additional image 0 has shape (3, 6) but the image is (4, 6)"},
        CheckCase{"ExtraNoChannels",
                  [] { return with_extras(zeros(D::Uint8, 4, 6, 3), list(zeros(D::Uint8, 4, 6, 0))); },
                  "additional image 0 has no channels"},
        CheckCase{"ExtraTooLarge",
                  [] { return with_extras(zeros(D::Uint8, 1024, 1024, 1), list(untouched(D::Uint8, 1024, 1024, 2048))); },
                  "an additional image would be 1024x1024x2048" + kLimit},
        CheckCase{"ExtraInt32",
                  [] { return with_extras(zeros(D::Float32, 4, 6, 4), list(zeros(D::Int32, 4, 6, 1))); },
                  "additional image 0 dtype must be uint8 or float32, got int32"},
        CheckCase{"ExtraUint16",
                  [] {
                      // Extra 0 passes as float32 with 2 channels, so extras need not match the
                      // image's type or channel count.
                      return with_extras(zeros(D::Uint8, 4, 6, 1),
                                         list(zeros(D::Float32, 4, 6, 2), zeros(D::Uint16, 4, 6, 1)));
                  },
                  "additional image 1 dtype must be uint8 or float32, got uint16"},
        CheckCase{"ExtraCheckedFullyBeforeTheNext",
                  [] {
                      // Extra 0 fails on its type although extra 1's shape is wrong too, so each
                      // extra is checked fully before the next.
                      return with_extras(zeros(D::Uint8, 4, 6, 1),
                                         list(zeros(D::Int32, 4, 6, 1), zeros(D::Uint8, 9, 9, 1)));
                  },
                  "additional image 0 dtype must be uint8 or float32, got int32"},
        CheckCase{"ExtrasBeforeMasks",
                  [] {
                      // The third argument is the mask list; the extra's width 7 is reported, not
                      // the mask's width 8.
                      return with_extras(zeros(D::Uint8, 4, 6, 1), list(zeros(D::Uint8, 4, 7, 1)),
                                         list(zeros(D::Uint8, 4, 8, 1)));
                  },
                  "additional image 0 has shape (4, 7) but the image is (4, 6)"},
        // 5. Masks: the same checks without the element type.
        CheckCase{"MaskWrongShape",
                  [] {
                      // Masks skip the type check, so the int32 mask 0 passes and only mask 1's
                      // width fails.
                      return with_extras(zeros(D::Uint8, 4, 6, 1), {},
                                         list(zeros(D::Int32, 4, 6, 1), zeros(D::Uint16, 4, 7, 1)));
                  },
                  "mask 1 has shape (4, 7) but the image is (4, 6)"},
        CheckCase{"MaskNoChannels",
                  [] { return with_extras(zeros(D::Uint8, 4, 6, 1), {}, list(zeros(D::Float32, 4, 6, 0))); },
                  "mask 0 has no channels"},
        CheckCase{"MaskTooLarge",
                  [] {
                      // Each side is within the limit, but 1024 * 1024 * 2048 = 2147483648
                      // elements, one more than allowed; the image case of 1048576 x 2048 reaches
                      // the same total.
                      return with_extras(zeros(D::Uint8, 1024, 1024, 1), {}, list(untouched(D::Uint8, 1024, 1024, 2048)));
                  },
                  "a mask would be 1024x1024x2048" + kLimit},
        // 6. Boxes only with box options, read with them.
        CheckCase{"BoxesWithoutOptions",
                  [] {
                      // The default spec has no bbox_params, so any box row is refused.
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      in.bbox_rows = {{0, 0, 1, 1}};
                      return in;
                  },
                  "bboxes were passed but the pipeline has no bbox_params"},
        CheckCase{"MasksBeforeBoxes",
                  [] {
                      // The mask check comes first, although the box rows would also be refused.
                      SampleInput in = with_extras(zeros(D::Uint8, 4, 6, 1), {}, list(zeros(D::Uint8, 4, 6, 0)));
                      in.bbox_rows = {{0, 0, 1, 1}};
                      return in;
                  },
                  "mask 0 has no channels"},
        CheckCase{"BoxReadError",
                  [] {
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      // Row 0 is valid; the error names row 1 and prints its values, NaN included.
                      in.bbox_rows = {{0, 0, 1, 1}, {kNaN, 0, 1, 1}};
                      return in;
                  },
                  "bbox 1 has non-finite values: [NaN, 0.0, 1.0, 1.0]", kBoxes},
        CheckCase{"BoxesBeforeKeypoints",
                  [] {
                      // With both kinds of rows and no options, the box refusal is reported.
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      in.bbox_rows = {{0, 0, 1, 1}};
                      in.keypoint_rows = {{0, 0, 0, 0}};
                      return in;
                  },
                  "bboxes were passed but the pipeline has no bbox_params"},
        CheckCase{"BoxReadErrorBeforeKeypointReadError",
                  [] {
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      // In pascal_voc this row reads as x_min 3 and x_max 1, a width of -2; this
                      // box error is reported before the keypoint's NaN.
                      in.bbox_rows = {{3, 0, 1, 1}};
                      in.keypoint_rows = {{kNaN, 0, 0, 0}};
                      return in;
                  },
                  "bbox 0 [3.0, 0.0, 1.0, 1.0] (PascalVoc) has negative width or height", kBoth},
        // 7. Keypoints only with keypoint options, read with them.
        CheckCase{"KeypointsWithoutOptions",
                  [] {
                      // With box options only, the boxes pass and the keypoints are refused.
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      in.bbox_rows = {{0, 0, 1, 1}};
                      in.keypoint_rows = {{0, 0, 0, 0}};
                      return in;
                  },
                  "keypoints were passed but the pipeline has no keypoint_params", kBoxes},
        CheckCase{"KeypointReadError",
                  [] {
                      SampleInput in = input_of(zeros(D::Uint8, 4, 6, 1));
                      // Only the first two fields, the coordinates, appear in the message.
                      in.keypoint_rows = {{kNaN, 1, 0, 0}};
                      return in;
                  },
                  "keypoint 0 has non-finite coordinates: [NaN, 1.0]", kKeypoints}),
    [](const auto& info) { return std::string(info.param.name); });

// An input that must pass every check; make builds it.
struct PassCase {
    const char* name;
    std::function<SampleInput()> make;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class InputPasses : public ::testing::TestWithParam<PassCase> {};

// Runs with recording off; the output must keep the image shape and the counts of extras and
// masks, and must return no annotation rows.
TEST_P(InputPasses, RunsAndHandsTheBuffersBack) {
    auto p = build(kBare);
    ASSERT_TRUE(p);
    SampleInput in = GetParam().make();
    // Shape and counts are read before the input is moved into the run.
    const Shape3 shape = in.image.shape();
    const size_t extras = in.extra_images.size(), masks = in.masks.size();
    auto r = run_sample(*p, std::move(in), 1, false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->image.shape(), shape);
    EXPECT_EQ(r->extra_images.size(), extras);
    EXPECT_EQ(r->masks.size(), masks);
    EXPECT_TRUE(r->bboxes.empty() && r->bbox_ids.empty() && r->keypoints.empty() && r->keypoint_ids.empty());
}

// Limits at their edge: 46340 * 46340 = 2147395600 is within 2147483647 elements, while 46341 *
// 46341 = 2147488281 is not, and a side of 1048576 is the largest allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputPasses,
    ::testing::Values(
        PassCase{"LargestSquare", [] { return input_of(untouched(D::Uint8, 46340, 46340, 1)); }},
        PassCase{"SidesAtTheLimit", [] { return input_of(zeros(D::Float32, 1048576, 1, 1)); }},
        PassCase{"MasksOfEveryType",
                 [] {
                     // Extras may differ from the image in type and channels, and masks may be any
                     // of the four types with any channel count.
                     return with_extras(zeros(D::Float32, 3, 5, 4), list(zeros(D::Uint8, 3, 5, 7)),
                                        list(zeros(D::Int32, 3, 5, 1), zeros(D::Uint16, 3, 5, 2),
                                             zeros(D::Uint8, 3, 5, 1), zeros(D::Float32, 3, 5, 9)));
                 }},
        // Empty rows need no options.
        PassCase{"NoRowsWithoutOptions", [] { return input_of(zeros(D::Uint8, 3, 5, 1)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Overflowing products count as over the limit.
TEST(SizeLimit, ElementCountWithoutOverflow) {
    // Dimensions, and whether their product stays within the element limit.
    struct Case {
        uint64_t h, w, c;
        bool within;
    };
    // Products that wrap in 64 bits must still count as over: 2^32 * 2^32, 2^21 * 2^21 * 2^22 and
    // 4 * 4 * 2^60 each equal 2^64, which wraps to 0.
    for (const Case& c : {Case{46340, 46340, 1, true}, Case{46341, 46341, 1, false}, Case{1, 1, 2147483647, true},
                          Case{1, 1, 2147483648, false}, Case{1u << 20, 2048, 1, false},
                          Case{uint64_t{1} << 32, uint64_t{1} << 32, 1, false},
                          Case{uint64_t{1} << 21, uint64_t{1} << 21, uint64_t{1} << 22, false},
                          Case{4, 4, uint64_t{1} << 60, false}, Case{1, 1, UINT64_MAX, false}}) {
        EXPECT_EQ(within_element_limit(c.h, c.w, c.c), c.within) << c.h << "x" << c.w << "x" << c.c;
    }
    // The message joins the label, the shape as HxWxC and the shared limit text.
    EXPECT_EQ(size_limit_error("a mask", 2, 3, 4).message, "a mask would be 2x3x4" + kLimit);
}

// ---- Pass-through, records, seed ----------------------------------------------

// A pipeline of p 0 applies nothing; the image comes back as it went in, in
// standard layout; boxes are still read (clamped) and written (filtered).
TEST(Run, PipelineOfPZeroPassesTheInputThrough) {
    // The whole pipeline has p 0, so the flip with p 1 never runs, yet boxes and keypoints are
    // still read and filtered.
    auto p = build(R"({"transforms": [{"type": "HorizontalFlip", "p": 1}], "p": 0,
        "bbox_params": {"format": "pascal_voc", "min_area": 2}, "keypoint_params": {"format": "xy"}})");
    ASSERT_TRUE(p);
    // A column-major 4 x 8 x 2 image.
    ImageBuffer image = ImageBuffer::allocate_with_layout(D::Uint8, {4, 8, 2}, {1, 4, 32}, 0);
    ASSERT_FALSE(image.is_standard_layout());
    // Each value is its position in standard order, (y * 8 + x) * 2 + c, giving 0 through 63.
    for (uint64_t y = 0; y < 4; ++y)
        for (uint64_t x = 0; x < 8; ++x)
            for (uint64_t c = 0; c < 2; ++c) image.at<uint8_t>(y, x, c) = static_cast<uint8_t>((y * 8 + x) * 2 + c);
    const std::vector<double> before = elements(image);
    SampleInput in = input_of(std::move(image));
    in.bbox_rows = {{-5, 1, 3, 3},   // clamped to (0, 1, 3, 3): kept
                    {10, 0, 12, 2},  // wholly right of the image: zero width after clamping
                    {1, 1, 2, 2},    // area 1, below min_area
                    {2, 2, 4, 3}};   // area 2, equal to min_area: kept
    // Keypoint (9, 1) lies right of the 8-column image and is dropped; (1, 1) is kept with id 0.
    in.keypoint_rows = {{1, 1, 0, 0}, {9, 1, 0, 0}};

    auto r = run_sample(*p, std::move(in), 5, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->image.is_standard_layout());
    // Standard strides for 8 columns of 2 channels: 16 per row, 2 per column, 1 per channel.
    EXPECT_EQ(r->image.strides(), (Strides3{16, 2, 1}));
    EXPECT_EQ(elements(r->image), before);
    EXPECT_EQ(r->bboxes, (std::vector<AnnotationRow>{{0, 1, 3, 3}, {2, 2, 4, 3}}));
    // Ids are the input row indices of the kept boxes.
    EXPECT_EQ(r->bbox_ids, (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(r->keypoints, (std::vector<AnnotationRow>{{1, 1, 0, 0}}));
    EXPECT_EQ(r->keypoint_ids, (std::vector<uint64_t>{0}));
    // Recording on with nothing applied: an empty list, not an absent one.
    EXPECT_EQ(applied_json(*r), "[]");
    // The output echoes the seed passed to the run.
    EXPECT_EQ(r->seed, 5u);
}

// Inputs that borrow a caller's elements: whatever the pipeline does to a
// buffer (nothing, writes in place, replaces it), the caller's elements stay
// as they were, every output owns its storage, and the bytes are those of a
// run on owned copies.
TEST(Run, BorrowedInputsAreOnlyReadAndNeverHandedBack) {
    // Four pipelines: one that applies nothing, one with a single gamma step, one with
    // CoarseDropout and a mask fill, and one chaining a flip and a gamma step.
    const char* specs[] = {
        R"({"transforms": [{"type": "HorizontalFlip", "p": 1}], "p": 0})",
        R"({"transforms": [{"type": "RandomGamma", "gamma_limit": [150, 150], "p": 1}]})",
        R"({"transforms": [{"type": "CoarseDropout", "fill_mask": [7], "p": 1}]})",
        R"({"transforms": [{"type": "HorizontalFlip", "p": 1}, {"type": "RandomGamma", "p": 1}]})",
    };
    const ImageBuffer image = counting(D::Uint8, 6, 10, 3);
    const ImageBuffer extra = counting(D::Uint8, 6, 10, 3, 50);
    const ImageBuffer mask = counting(D::Float32, 6, 10, 1, 1);
    const std::vector<const ImageBuffer*> originals{&image, &extra, &mask};
    // The result views b's own storage instead of a copy, so a write through it would change the
    // originals.
    auto borrowed = [](const ImageBuffer& b) { return ImageBuffer::borrow(b.dtype(), b.shape(), b.storage()); };
    // Builds image, extra and mask through the same make, so one run borrows all three and the
    // other clones all three.
    auto sample = [&](auto make) {
        SampleInput in = input_of(make(image));
        in.extra_images.push_back(make(extra));
        in.masks.push_back(make(mask));
        return in;
    };
    for (const char* text : specs) {
        SCOPED_TRACE(text);
        auto p = build(text);
        ASSERT_TRUE(p);
        // Snapshot of the originals, compared after both runs.
        const std::vector<std::vector<double>> before{elements(image), elements(extra), elements(mask)};
        auto got = run_sample(*p, sample(borrowed), 4, false);
        // The same pipeline and seed on cloned inputs give the reference outputs.
        auto want = run_sample(*p, sample([](const ImageBuffer& b) { return b.clone(); }), 4, false);
        ASSERT_TRUE(got.ok() && want.ok());
        const std::vector<const ImageBuffer*> outs{&got->image, &got->extra_images[0], &got->masks[0]};
        const std::vector<const ImageBuffer*> wants{&want->image, &want->extra_images[0], &want->masks[0]};
        for (size_t i = 0; i < outs.size(); ++i) {
            EXPECT_FALSE(outs[i]->is_borrowed());
            // No output may share storage with any original.
            for (const ImageBuffer* o : originals) EXPECT_NE(outs[i]->storage(), o->storage());
            EXPECT_EQ(elements(*outs[i]), elements(*wants[i]));
            EXPECT_EQ(elements(*originals[i]), before[i]);
        }
    }
}

TEST(Run, RecordingDecidesWhetherTheListExists) {
    auto p = build(R"({"transforms": [{"type": "HorizontalFlip", "p": 1}, {"type": "VerticalFlip", "p": 0}]})");
    ASSERT_TRUE(p);
    // The horizontal flip has p 1 and the vertical flip p 0, so exactly one step applies; both
    // runs use seed 9.
    auto on = run_sample(*p, input_of(counting(D::Uint8, 2, 3, 1)), 9, true);
    auto off = run_sample(*p, input_of(counting(D::Uint8, 2, 3, 1)), 9, false);
    ASSERT_TRUE(on.ok() && off.ok());
    EXPECT_EQ(applied_json(*on), R"([{"name":"HorizontalFlip","params":{}}])");
    // Recording off leaves the list absent, not empty.
    EXPECT_FALSE(off->applied.has_value());
    // The 2 x 3 image holds 0 through 5; the flip reverses each row, giving 2 1 0 and 5 4 3.
    EXPECT_EQ(elements(on->image), (std::vector<double>{2, 1, 0, 5, 4, 3}));
    // Recording does not change the pixels.
    EXPECT_EQ(elements(off->image), elements(on->image));
}

// Equal pipeline, input and seed give equal outputs; the output carries the seed.
TEST(Run, SameSeedSameOutput) {
    const std::string spec = R"({"transforms": [{"type": "OneOf", "p": 1, "transforms": [
        {"type": "HorizontalFlip"}, {"type": "Transpose"}]}, {"type": "RandomRotate90"},
        {"type": "SomeOf", "n": 2, "transforms": [{"type": "VerticalFlip"}, {"type": "HorizontalFlip"},
        {"type": "Transpose"}]}], "bbox_params": {"format": "coco"}, "keypoint_params": {"format": "xya"}})";
    // Each run gets a fresh input, since each run takes its input.
    auto make = [] {
        SampleInput in = with_extras(counting(D::Uint8, 5, 7, 3), list(counting(D::Float32, 5, 7, 2, 100)),
                                     list(counting(D::Int32, 5, 7, 1, -50)));
        in.bbox_rows = {{1, 1, 3, 2}, {0, 0, 7, 5}};
        in.keypoint_rows = {{1.5, 2.5, 30, 0}, {6.5, 0.5, 0, 0}};
        return in;
    };
    // Seeds include zero and a value with the top bit set.
    for (uint64_t seed : {0ull, 1ull, 0xfedcba9876543210ull}) {
        auto a = build(spec, 1);
        auto b = build(spec, 2);  // the pipeline's own stream plays no part
        ASSERT_TRUE(a && b);
        auto ra = run_sample(*a, make(), seed, true);
        auto rb = run_sample(*b, make(), seed, true);
        ASSERT_TRUE(ra.ok() && rb.ok());
        // Each output carries the seed it was run with.
        EXPECT_EQ(ra->seed, seed);
        EXPECT_EQ(rb->seed, seed);
        EXPECT_EQ(ra->image.shape(), rb->image.shape());
        EXPECT_EQ(elements(ra->image), elements(rb->image));
        EXPECT_EQ(elements(ra->extra_images[0]), elements(rb->extra_images[0]));
        EXPECT_EQ(elements(ra->masks[0]), elements(rb->masks[0]));
        EXPECT_EQ(ra->bboxes, rb->bboxes);
        EXPECT_EQ(ra->bbox_ids, rb->bbox_ids);
        EXPECT_EQ(ra->keypoints, rb->keypoints);
        EXPECT_EQ(ra->keypoint_ids, rb->keypoint_ids);
        EXPECT_EQ(applied_json(*ra), applied_json(*rb));
    }
}

// Runs share a pipeline without a lock; a run's result depends only on its
// own input and seed, never on runs on other threads.
TEST(Run, ConcurrentRunsMatchSerialRuns) {
    // Two steps are drawn from three with replacement, so one step can appear twice.
    auto p = build(R"({"transforms": [{"type": "SomeOf", "n": 2, "replace": true, "transforms": [
        {"type": "HorizontalFlip"}, {"type": "RandomRotate90"}, {"type": "Transpose"}]}],
        "keypoint_params": {"format": "xy"}})");
    ASSERT_TRUE(p);
    // 6 threads of 20 runs each, 120 seeds in all.
    constexpr int kThreads = 6, kEach = 20;
    // Folds the applied list, the image elements and the keypoint positions into one string; a
    // failed run yields a marker that matches no real result.
    auto run = [&](uint64_t seed) {
        SampleInput in = input_of(counting(D::Uint8, 3, 4, 2));
        in.keypoint_rows = {{0.5, 1.5, 0, 0}};
        auto r = run_sample(*p, std::move(in), seed, true);
        if (!r.ok()) return std::string("<failed>");
        std::string key = applied_json(*r);
        for (double v : elements(r->image)) key += " " + std::to_string(v);
        for (const auto& row : r->keypoints) key += " kp " + std::to_string(row[0]) + "," + std::to_string(row[1]);
        return key;
    };
    std::vector<std::string> serial(kThreads * kEach), parallel(kThreads * kEach);
    // Serial results come first and serve as the reference for the same seeds.
    for (int i = 0; i < kThreads * kEach; ++i) serial[i] = run(1000 + i);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes only its own slice of parallel, so the results need no lock.
            for (int i = t * kEach; i < (t + 1) * kEach; ++i) parallel[i] = run(1000 + i);
        });
    }
    for (auto& th : threads) th.join();
    // Equal strings mean every seed gave the same applied list, image and keypoints whichever
    // thread ran it.
    EXPECT_EQ(parallel, serial);
}

// ---- Options handed down -------------------------------------------------------

// The keypoint flag reaches the geometric step: with remove_invisible false a
// keypoint that leaves the image is kept and written where it went.
TEST(Run, KeypointFlagIsHandedDown) {
    // The same pipeline and input are run once with remove_invisible true and once with it false.
    for (bool remove : {true, false}) {
        auto p = build(std::string(R"({"transforms": [{"type": "HorizontalFlip", "p": 1}],
            "keypoint_params": {"format": "xy", "remove_invisible": )") +
                       (remove ? "true" : "false") + "}}");
        ASSERT_TRUE(p);
        SampleInput in = input_of(zeros(D::Uint8, 3, 4, 1));
        // With width 4, the flip here maps x to 4 - x: -3 goes to 7, outside the image, and 1 goes
        // to 3.
        in.keypoint_rows = {{-3, 1, 0, 0}, {1, 1, 0, 0}};
        auto r = run_sample(*p, std::move(in), 3, false);
        ASSERT_TRUE(r.ok());
        if (remove) {
            // The outside keypoint is removed, and the kept one still has id 1.
            EXPECT_EQ(r->keypoints, (std::vector<AnnotationRow>{{3, 1, 0, 0}}));
            EXPECT_EQ(r->keypoint_ids, (std::vector<uint64_t>{1}));
        } else {
            // Both are kept, and the first is written at 7, beyond the right edge.
            EXPECT_EQ(r->keypoints, (std::vector<AnnotationRow>{{7, 1, 0, 0}, {3, 1, 0, 0}}));
            EXPECT_EQ(r->keypoint_ids, (std::vector<uint64_t>{0, 1}));
        }
    }
}

}  // namespace
