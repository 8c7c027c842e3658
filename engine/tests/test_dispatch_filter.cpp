// The dispatcher cases of the filter family, GaussNoise and GaussianBlur: their
// draws in order, their records, and the buffers they reach, through whole
// runs. A CLAHE after the transform shows, by its recorded clip limit, where
// the transform left the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/rng.hpp"
#include "ops/color/clahe.hpp"
#include "ops/filter/blur.hpp"
#include "ops/filter/noise.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/runs.hpp"

using test_support::elements;
using test_support::probe_clip;
using test_support::ramp_bytes;
using test_support::record;
using test_support::replay_after_gates;
using test_support::run_images;

using namespace kavro;

namespace {

// A pipeline of the given transforms (each with p 1) followed by a CLAHE whose
// recorded clip limit shows how many draws came before it.
std::string with_probe(const std::string& transform) {
    // The CLAHE draws its clip limit from [1, 4] after the transform. A recorded limit equal to
    // the next replayed draw shows that the transform used exactly the draws the test replays.
    return R"({"transforms": [)" + transform + R"(, {"type": "CLAHE", "clip_limit": [1, 4], "p": 1}]})";
}

// ---- GaussianBlur ------------------------------------------------------------------

struct BlurCase {
    const char* what;
    const char* limits;   // blur_limit and sigma_limit as JSON
    uint64_t side;        // the image is side x side
    uint64_t lo, hi;      // the odd sizes drawn from ([0, 0]: no size drawn)
    double sigma_lo, sigma_hi;
};

class DispatchGaussianBlurDraws : public ::testing::TestWithParam<BlurCase> {};

// The size rule is rebuilt from the limits and compared with the recorded ksize and sigma. The
// probe's clip limit then confirms the draw count.
TEST_P(DispatchGaussianBlurDraws, SizeRulesAndRecord) {
    const BlurCase& c = GetParam();
    const std::string spec = with_probe(std::string(R"({"type": "GaussianBlur", )") + c.limits + R"(, "p": 1})");
    const SampleOutput out = run_images(spec, ImageBuffer::allocate(ImageDtype::Uint8, {c.side, c.side, 1},
                                                                    ImageBuffer::Init::Zeroed));
    // The transform's draws are redone on this stream in the order the case makes them: size
    // first, then sigma.
    RandomStream r = replay_after_gates();
    uint64_t ksize = 0;
    // The size is lo plus twice a uniform integer in [0, (hi - lo) / 2], so it stays odd. For
    // example, lo 5 and hi 7 give 5 or 7. When hi is 0, no size is drawn.
    if (c.hi != 0) ksize = c.lo + 2 * static_cast<uint64_t>(draw_uniform_int(r, 0, static_cast<int64_t>((c.hi - c.lo) / 2)));
    // Sigma is drawn even for a fixed range such as [1, 1], which is why a fixed size still costs
    // two draws.
    const double sigma = draw_uniform_f64(r, c.sigma_lo, c.sigma_hi);
    // For a 10 x 10 image the cap is 21, so a blur_limit of [3, 101] can record no more than 21
    // taps.
    const uint64_t cap = 2 * c.side + 1;
    uint64_t taps = 0;
    if (ksize != 0) {
        taps = std::min(ksize, cap);
    } else {
        // The size derived from sigma is 2 * floor(3.5 * sigma) + 1. For example, sigma 2 gives 15
        // taps. In the 3 x 3 case, sigma 5 gives d = 34, which is more than 6, so the tap count
        // falls back to the cap of 7.
        const uint64_t d = 2 * static_cast<uint64_t>(3.5 * sigma);
        taps = d <= 2 * c.side ? d + 1 : cap;
    }
    ASSERT_EQ(out.applied->size(), 2u);
    EXPECT_EQ(record(out, 0).name, "GaussianBlur");
    EXPECT_EQ(record(out, 0).params,
              ParamValue::object({{"ksize", ParamValue(taps)}, {"sigma", ParamValue(sigma)}}))
        << c.what;
    EXPECT_EQ(record(out, 1).params.find("clip_limit")->as_f64(), probe_clip(r)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DispatchGaussianBlurDraws,
    ::testing::Values(
        BlurCase{"size from sigma, one draw", R"("blur_limit": [0, 0], "sigma_limit": [0.5, 3.0])", 10, 0, 0, 0.5, 3.0},
        BlurCase{"3 is 3, two draws", R"("blur_limit": [3, 3], "sigma_limit": [1, 2])", 10, 3, 3, 1, 2},
        BlurCase{"1 is raised to 3", R"("blur_limit": [1, 1], "sigma_limit": [1, 2])", 10, 3, 3, 1, 2},
        BlurCase{"4 is made odd", R"("blur_limit": [4, 4], "sigma_limit": [1, 2])", 10, 5, 5, 1, 2},
        BlurCase{"even upper bound raised", R"("blur_limit": [4, 6], "sigma_limit": [0, 0])", 10, 5, 7, 0, 0},
        BlurCase{"capped to 2 max(H, W) + 1", R"("blur_limit": [3, 101], "sigma_limit": [1, 1])", 10, 3, 101, 1, 1},
        BlurCase{"sigma's size past the cap", R"("blur_limit": [0, 0], "sigma_limit": [5, 5])", 3, 0, 0, 5, 5}));

// One kernel, built from the recorded sigma and ksize, must reproduce the image and both extras.
// The uint8 extra, which starts equal to the image, must end equal to it too.
TEST(DispatchGaussianBlur, OneKernelForTheImageAndEveryExtraImage) {
    const std::vector<uint8_t> bytes = ramp_bytes(9 * 11 * 3);
    std::vector<float> floats(bytes.size());
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = bytes[i] / 255.0f;
    std::vector<ImageBuffer> extra;
    extra.push_back(ImageBuffer::from_elements<uint8_t>({9, 11, 3}, bytes));
    extra.push_back(ImageBuffer::from_elements<float>({9, 11, 3}, floats));
    const SampleOutput out =
        run_images(R"({"transforms": [{"type": "GaussianBlur", "blur_limit": [3, 9], "sigma_limit": [0.3, 2], "p": 1}]})",
                   ImageBuffer::from_elements<uint8_t>({9, 11, 3}, bytes), std::move(extra));
    const ParamValue& params = record(out, 0).params;
    // The kernel is rebuilt only from what the record holds, so the record must carry the exact
    // sigma and tap count used.
    const GaussianKernel k = make_gaussian_kernel(params.find("sigma")->as_f64(), params.find("ksize")->as_u64());
    ASSERT_EQ(k.taps.size(), params.find("ksize")->as_u64());
    ImageBuffer want_u8 = ImageBuffer::from_elements<uint8_t>({9, 11, 3}, bytes);
    ImageBuffer want_f32 = ImageBuffer::from_elements<float>({9, 11, 3}, floats);
    blur_image(want_u8, k);
    blur_image(want_f32, k);
    EXPECT_EQ(elements<uint8_t>(out.image), elements<uint8_t>(want_u8));
    EXPECT_EQ(elements<uint8_t>(out.extra_images[0]), elements<uint8_t>(want_u8));
    EXPECT_EQ(elements<float>(out.extra_images[1]), elements<float>(want_f32));
}

// ---- GaussNoise --------------------------------------------------------------------

TEST(DispatchGaussNoise, ThreeDrawsRecordAndReplay) {
    // The noise case draws sigma, then mean, then a seed for its own noise stream. After that, the
    // probe draws its clip limit.
    const std::vector<uint8_t> bytes = ramp_bytes(6 * 7 * 3);
    std::vector<ImageBuffer> extra;
    extra.push_back(ImageBuffer::from_elements<uint8_t>({6, 7, 3}, bytes));
    extra.push_back(ImageBuffer::from_elements<float>({6, 7, 1}, std::vector<float>(42, 0.5f)));
    const SampleOutput out = run_images(with_probe(R"({"type": "GaussNoise", "std_range": [0.1, 0.3],
                                                      "mean_range": [-0.05, 0.05], "noise_scale_factor": 0.5, "p": 1})"),
                                        ImageBuffer::from_elements<uint8_t>({6, 7, 3}, bytes), std::move(extra));
    RandomStream r = replay_after_gates();
    const double sigma = draw_uniform_f64(r, 0.1, 0.3);
    const double mean = draw_uniform_f64(r, -0.05, 0.05);
    // This seed starts a separate stream for the noise values, so the image size does not change
    // how far the main stream moves.
    const uint64_t seed = next_u64(r);
    EXPECT_EQ(record(out, 0).name, "GaussNoise");
    EXPECT_EQ(record(out, 0).params, ParamValue::object({{"mean", ParamValue(mean)}, {"sigma", ParamValue(sigma)}}));
    EXPECT_EQ(record(out, 1).params.find("clip_limit")->as_f64(), probe_clip(r));

    // The probe's CLAHE ran afterwards; replay both on fresh copies.
    ImageBuffer want = ImageBuffer::from_elements<uint8_t>({6, 7, 3}, bytes);
    ImageBuffer want_f = ImageBuffer::from_elements<float>({6, 7, 1}, std::vector<float>(42, 0.5f));
    // The noise stream is reseeded before each buffer. Every buffer is therefore expected to
    // receive noise that starts from the same seed.
    RandomStream noise_stream = seed_random_stream(seed);
    ASSERT_TRUE(add_gaussian_noise(want, noise_stream, true, mean, sigma, 0.5).ok());
    noise_stream = seed_random_stream(seed);
    ASSERT_TRUE(add_gaussian_noise(want_f, noise_stream, true, mean, sigma, 0.5).ok());
    // The same clip limit is applied to both buffers, because the probe's CLAHE draws once for the
    // whole sample.
    const double clip = probe_clip(r);
    ASSERT_TRUE(clahe_image(want, clip, 8, 8).ok());
    ASSERT_TRUE(clahe_image(want_f, clip, 8, 8).ok());
    EXPECT_EQ(elements<uint8_t>(out.image), elements<uint8_t>(want));
    EXPECT_EQ(elements<uint8_t>(out.extra_images[0]), elements<uint8_t>(want));
    EXPECT_EQ(elements<float>(out.extra_images[1]), elements<float>(want_f));
}

// Fixed ranges still use up their draws, and two extras of equal shape and content must end with
// equal values.
TEST(DispatchGaussNoise, FixedRangesStillDrawAndEqualShapesGetEqualNoise) {
    const std::vector<float> flat(5 * 4 * 3, 0.5f);
    std::vector<ImageBuffer> extra;
    extra.push_back(ImageBuffer::from_elements<float>({5, 4, 3}, flat));
    const SampleOutput out = run_images(with_probe(R"({"type": "GaussNoise", "std_range": [0.1, 0.1], "per_channel": false,
                                                      "p": 1})"),
                                        ImageBuffer::from_elements<float>({5, 4, 3}, flat), std::move(extra));
    RandomStream r = replay_after_gates();
    // A degenerate range returns its single bound, yet it still advances the stream by one draw.
    EXPECT_EQ(draw_uniform_f64(r, 0.1, 0.1), 0.1);
    EXPECT_EQ(draw_uniform_f64(r, 0.0, 0.0), 0.0);
    // This discards the noise seed so that the next replayed draw lines up with the probe.
    next_u64(r);
    EXPECT_EQ(record(out, 0).params, ParamValue::object({{"mean", ParamValue(0.0)}, {"sigma", ParamValue(0.1)}}));
    EXPECT_EQ(record(out, 1).params.find("clip_limit")->as_f64(), probe_clip(r));
    // Equal shapes and equal inputs produce equal outputs, which follows from each buffer's noise
    // restarting from the same seed.
    EXPECT_EQ(elements<float>(out.image), elements<float>(out.extra_images[0]));
}

}  // namespace
