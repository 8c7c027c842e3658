// ElasticTransform through its dispatch case and whole runs: its draws and
// record, the remap of the fields the helpers make, and every buffer, box and
// keypoint through a pipeline.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/rng.hpp"
#include "dispatch/cases.hpp"
#include "dispatch/elastic_params.hpp"
#include "ops/blur.hpp"
#include "ops/elastic_fields.hpp"
#include "ops/noise.hpp"
#include "ops/remap.hpp"
#include "pipeline.hpp"
#include "records/applied.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/pipelines.hpp"
#include "support/streams.hpp"

using test_support::advanced;
using test_support::build;
using test_support::bytes_of;
using test_support::elements;
using test_support::patterned;
using test_support::splitmix;
using test_support::Values;

using namespace kavro;

namespace {

// ---- The dispatcher case -------------------------------------------------------------

Sample sample_of(ImageBuffer image) {
    Sample s;
    s.image = std::move(image);
    s.applied = AppliedList::on();
    return s;
}

struct DrawCase {
    const char* what;
    uint64_t h, w;
    double sigma;
    bool approximate, same_dxdy;
    NoiseDistribution distribution;
    uint64_t draws;
};

// Each case drives one ElasticTransform through dispatch_case on a fresh stream seeded with 77. It
// then checks three things: how far the stream moved, the single applied record, and that the
// image shape is kept.
TEST(DispatchElastic, DrawsFollowTheGridAndTheRecordHoldsAlphaAndSigma) {
    // The expected counts imply one stream step per four gaussian values and one step per uniform
    // value, with a second field only when same_dxdy is off. For example, the 8 x 16 grid has 128
    // cells, so gaussian noise takes 32 steps per field and uniform noise takes 128 steps.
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
        Sample s = sample_of(patterned(ImageDtype::Uint8, {c.h, c.w, 3}, Values::Blendable));
        RandomStream stream = seed_random_stream(77);
        ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
        // Comparing with a stream advanced by exactly c.draws fails if the case draws even one
        // value more or fewer than the grid calls for.
        EXPECT_EQ(stream, advanced(seed_random_stream(77), c.draws));
        // The record holds only alpha and sigma, whatever the other fields are. The ternary picks
        // how each whole sigma used here is written in the JSON, with a trailing ".0".
        EXPECT_EQ(write_applied_records_json(*s.applied.records()),
                  R"([{"name":"ElasticTransform","params":{"alpha":3.5,"sigma":)" + std::string(c.sigma == 6 ? "6.0" : c.sigma == 50 ? "50.0" : "100.0") +
                      "}}]");
        // Shape3 holds height, width and channels. The remap keeps all three, so the output is the
        // same size as the input.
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
    // The three cases between them cover both distributions, both same_dxdy settings, the
    // approximate flag, all three interpolations and three border modes.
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
        // A two-value fill is passed through unchanged to remap_displacement in the replay. The
        // constant-border case then compares against exactly the same fill.
        t.fill = {17, 40};
        Sample s = sample_of(image.clone());
        RandomStream stream = seed_random_stream(3);
        ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());

        // Replaying seed 3 by hand relies on the case drawing nothing before the noise.
        RandomStream replay = seed_random_stream(3);
        // elastic_grid supplies the grid size, the blur sigma and kernel size on that grid, and
        // the reduction that scales alpha. It is computed from the same inputs the case sees.
        const ElasticGrid g = elastic_grid(c.h, c.w, c.sigma, c.approximate);
        // A single field is drawn when same_dxdy is set, which matches the halved draw counts in
        // the first test.
        auto fields = draw_displacement_noise(c.same_dxdy ? 1 : 2, g.grid_h, g.grid_w, c.distribution, replay);
        // Only gaussian noise is normalised; uniform noise goes straight to smoothing.
        if (c.distribution == NoiseDistribution::Gaussian) normalise_gaussian_noise(fields);
        // The fields are blurred on the grid, scaled by the strength derived from alpha and the
        // reduction, and then stretched to the full h x w.
        fields = smooth_displacement_fields(std::move(fields), g.grid_h, g.grid_w,
                                            make_gaussian_kernel(g.grid_sigma, g.ksize),
                                            elastic_strength(c.alpha, g.reduction), c.h, c.w);
        const DisplacementField& dx = fields[0];
        // With same_dxdy, dy aliases dx, so both axes move by the same amount at every pixel.
        const DisplacementField& dy = c.same_dxdy ? fields[0] : fields[1];
        const ImageBuffer want =
            remap_displacement(image, dx, dy, c.w, {c.h, c.w}, c.interpolation, c.mode, t.fill);
        EXPECT_EQ(bytes_of(s.image), bytes_of(want)) << c.h << "x" << c.w;
        // This guards against a vacuous pass: if neither side had moved, the equality above would
        // still hold.
        EXPECT_NE(bytes_of(s.image), bytes_of(image));
    }
}

// A 1 x 1 grid with one gaussian field: the value is normalised to +1 or -1,
// so the whole image moves by alpha / reduction pixels along both axes.
TEST(DispatchElastic, OneCellGridShiftsTheWholeImageDiagonally) {
    const uint64_t n = 8;
    const ImageBuffer image = patterned(ImageDtype::Uint16, {n, n, 2}, Values::Blendable);
    ElasticTransform t;
    // The trailing note gives the reduction for this 8 x 8 image at sigma 40. The normalised ±1
    // value times 30 / 10 gives a shift of 3 pixels.
    t.alpha = 30;  // reduction 10: three pixels
    t.sigma = 40;
    t.same_dxdy = true;
    t.interpolation = Interpolation::Nearest;
    // The expected loop below uses 9 wherever the source position falls outside the image. This
    // only holds if the default border mode is a constant one.
    t.fill = {9};
    Sample s = sample_of(image.clone());
    RandomStream stream = seed_random_stream(12);
    ASSERT_TRUE(dispatch_case(t, s, stream, RunOptions{}).ok());
    RandomStream replay = seed_random_stream(12);
    // The table is antisymmetric: the lower half of the indices is negative.
    const int64_t step = (next_u64(replay) & 0xFFFF) >= 32768 ? 3 : -3;
    const auto in = image.span<uint16_t>();
    std::vector<uint16_t> want;
    for (int64_t y = 0; y < int64_t(n); ++y)
        for (int64_t x = 0; x < int64_t(n); ++x) {
            // With nearest sampling and a whole-pixel shift, each output pixel copies the source
            // at (y + step, x + step). For step 3, pixel (5, 5) reads (8, 8), which is outside, so
            // it gets the fill.
            const int64_t sy = y + step, sx = x + step;
            const bool inside = sx >= 0 && sx < int64_t(n) && sy >= 0 && sy < int64_t(n);
            for (int64_t c = 0; c < 2; ++c) want.push_back(inside ? in[size_t((sy * int64_t(n) + sx) * 2 + c)] : 9);
        }
    EXPECT_EQ(elements<uint16_t>(s.image), want);
}

// ---- Whole runs ----------------------------------------------------------------------

Result<SampleOutput> run(const std::string& transform, SampleInput input, uint64_t seed,
                         const std::string& options = "") {
    // The options text is appended right after the transforms array, so it must start with a comma
    // or be empty.
    PipelinePtr p = build(R"({"transforms": [)" + transform + "]" + options + "}");
    // A spec that fails to build is turned into an error result, so callers see it through the
    // same ok() check as a failed run.
    if (!p) return err(CoreError::invalid_parameter("no pipeline"));
    return run_sample(*p, std::move(input), seed, true);
}

struct ZeroCase {
    const char* what;
    const char* options;  // the transform's fields besides alpha, p and the sampling
};

// gtest prints each parameter by its label instead of by raw bytes.
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.what; }

class DispatchElasticAlphaZero : public ::testing::TestWithParam<ZeroCase> {};

// alpha 0 makes every offset 0 (or -0): each buffer comes back bit for bit,
// keypoints stay, and a box grows to the whole pixel cells whose centres it
// holds, joined with its own outline.
TEST_P(DispatchElasticAlphaZero, LeavesEveryBufferAndAnnotationInPlace) {
    // Buffers of four dtypes and several channel counts go through the same run, so every mask
    // path is checked for exact identity.
    const Shape3 img_shape{24, 30, 3};
    const ImageBuffer image = patterned(ImageDtype::Uint8, img_shape, Values::Blendable);
    const ImageBuffer extra = patterned(ImageDtype::Float32, {24, 30, 2}, Values::Blendable);
    std::vector<ImageBuffer> masks;
    masks.push_back(patterned(ImageDtype::Uint8, {24, 30, 1}, Values::Blendable));
    masks.push_back(patterned(ImageDtype::Uint16, {24, 30, 2}, Values::Blendable));
    masks.push_back(patterned(ImageDtype::Int32, {24, 30, 1}, Values::Blendable));
    masks.push_back(patterned(ImageDtype::Float32, {24, 30, 3}, Values::Blendable));
    // All fifteen pairs of interpolation and border mode are covered. With zero offsets, neither
    // the kernel nor the border handling may change a single value.
    for (const char* interp : {"nearest", "linear", "cubic"})
        for (const char* mode : {"constant", "replicate", "reflect", "wrap", "reflect101"}) {
            SCOPED_TRACE(std::string(interp) + " " + mode);
            SampleInput in;
            in.image = image.clone();
            in.extra_images.push_back(extra.clone());
            for (const ImageBuffer& m : masks) in.masks.push_back(m.clone());
            // Taking the first box in pascal_voc: the pixel centres from 10.5 to 20.5 lie inside,
            // so the cells span 10 to 21. Joined with the outline 10.2 to 20.7, that gives {10,
            // 10, 21, 21}. In the second box, y only reaches 3.25, which stays as the upper bound.
            in.bbox_rows = {{10.2, 10.2, 20.7, 20.7}, {1.0, 1.5, 4.0, 3.25}};
            // In xyas rows the angles 30 and 350 are compared only within 1e-9. The positions,
            // including x = 29.75 just inside the width of 30, must come back exactly.
            in.keypoint_rows = {{2.5, 1.5, 30.0, 2.0}, {29.75, 0.0, 350.0, 1.0}};
            const std::string t = R"({"type": "ElasticTransform", "alpha": 0, "p": 1, "interpolation": ")" +
                                   std::string(interp) + R"(", "mask_interpolation": ")" + interp +
                                   R"(", "border_mode": ")" + mode + R"(", "fill": [77], )" + GetParam().options + "}";
            auto out = run(t, std::move(in), 8,
                           R"(, "bbox_params": {"format": "pascal_voc"}, "keypoint_params": {"format": "xyas"})");
            ASSERT_TRUE(out.ok()) << format_core_error(out.error());
            EXPECT_EQ(bytes_of(out->image), bytes_of(image));
            EXPECT_EQ(bytes_of(out->extra_images[0]), bytes_of(extra));
            for (size_t k = 0; k < masks.size(); ++k) EXPECT_EQ(bytes_of(out->masks[k]), bytes_of(masks[k])) << k;
            ASSERT_EQ(out->bboxes.size(), 2u);
            // Exact equality here means the box rule gives whole-cell bounds, not a copy of the
            // input.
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

// The last argument names each instantiation after its label, so a failure shows which sigma setup
// broke.
INSTANTIATE_TEST_SUITE_P(
    SigmaCases, DispatchElasticAlphaZero,
    ::testing::Values(ZeroCase{"reduced_grid", R"("sigma": 50)"}, ZeroCase{"full_grid", R"("sigma": 6)"},
                      ZeroCase{"approximate", R"("sigma": 50, "approximate": true)"},
                      ZeroCase{"same_dxdy", R"("sigma": 20, "same_dxdy": true)"},
                      ZeroCase{"uniform", R"("sigma": 3, "noise_distribution": "uniform")"}),
    [](const auto& info) { return std::string(info.param.what); });

// The masks should hold only their own levels 0, 3 and 200, plus the mask fill 7 where samples
// fall outside. The image, by contrast, shows blending.
TEST(DispatchElasticRun, NearestMasksHoldOnlySourceValuesAndTheMaskFill) {
    const uint64_t h = 40, w = 48;
    // An image of two values: any third value shows a bilinear blend.
    ImageBuffer image = ImageBuffer::allocate(ImageDtype::Uint8, {h, w, 1});
    std::vector<ImageBuffer> masks;
    for (ImageDtype d : {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32})
        masks.push_back(ImageBuffer::allocate(d, {h, w, 2}));
    // One splitmix state feeds the image and then every mask in turn. The inputs are therefore
    // fixed, and the masks differ from each other.
    uint64_t s = 1;
    const int levels[] = {0, 3, 200};
    for (uint8_t& v : image.span<uint8_t>()) v = (splitmix(s) & 1) ? 200 : 0;
    for (ImageBuffer& m : masks)
        dispatch_dtype(m.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            // The levels 0, 3 and 200 fit every dtype used, so the cast keeps them exact.
            for (T& v : m.span<T>()) v = static_cast<T>(levels[splitmix(s) % 3]);
        });
    SampleInput in;
    in.image = image.clone();
    for (const ImageBuffer& m : masks) in.masks.push_back(m.clone());
    // Alpha 300 with sigma 5 moves pixels far enough that some samples leave the image and take
    // fill_mask.
    auto out = run(R"({"type": "ElasticTransform", "alpha": 300, "sigma": 5, "p": 1, "fill_mask": [7]})",
                   std::move(in), 4);
    ASSERT_TRUE(out.ok()) << format_core_error(out.error());
    std::set<double> image_values;
    for (uint8_t v : out->image.span<uint8_t>()) image_values.insert(v);
    // The input has only the values 0 and 200. More than three distinct outputs can only come from
    // interpolated blends.
    EXPECT_GT(image_values.size(), 3u);  // blended
    for (const ImageBuffer& m : out->masks)
        dispatch_dtype(m.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::set<double> seen;
            for (T v : m.span<T>()) seen.insert(static_cast<double>(v));
            // The check is for equality rather than a subset. Every level and the fill must
            // actually appear, which shows that nothing is blended and that the border was
            // reached.
            EXPECT_EQ(seen, (std::set<double>{0, 3, 7, 200})) << dtype_name(m.dtype());
        });
}

// The same seed must give identical bytes, boxes and keypoints, while another seed must change the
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
        return std::move(out).value();
    };
    // Each call clones the image into a new input, so nothing carries over between runs except the
    // seed.
    const SampleOutput a = once(21), b = once(21), c = once(22);
    EXPECT_EQ(bytes_of(a.image), bytes_of(b.image));
    EXPECT_EQ(a.bboxes, b.bboxes);
    EXPECT_EQ(a.keypoints, b.keypoints);
    EXPECT_NE(bytes_of(a.image), bytes_of(c.image));
}

}  // namespace
