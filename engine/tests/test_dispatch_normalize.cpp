// Normalize through its dispatch case and whole runs: every image becomes
// float32 and masks stay, a failing extra image, and the statistics modes
// with no draw of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "ops/color/normalize.hpp"
#include "pipeline.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/normalize_formula.hpp"

using test_support::buffer;
using test_support::elements;
using test_support::rgb8_formula;

using namespace kavro;

namespace {

// ---- Dispatcher ------------------------------------------------------------------

TEST(DispatchNormalize, EveryImageBecomesFloat32AndMasksStay) {
    // A single mean and std apply to every channel. With max_pixel_value 1 each value v becomes (v
    // - 0.5) / 0.5 = 2v - 1, so the uint8 0 and 255 give -1 and 509, and the float 0.5 and 1.0
    // give 0 and 1.
    Sample sample;
    sample.image = buffer<uint8_t>({1, 2, 3}, {0, 0, 0, 255, 255, 255});
    sample.extra_images.push_back(buffer<float>({1, 2, 3}, {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));
    sample.masks.push_back(buffer<uint8_t>({1, 2, 1}, {3, 4}));
    sample.applied = AppliedList::on();
    Normalize t;
    t.mean = {0.5};
    t.std = {0.5};
    t.max_pixel_value = 1.0;
    RandomStream s = seed_random_stream(1);
    // A copy of the stream taken before the call. Normalize must leave the stream equal to it
    // afterwards.
    const RandomStream before = s;
    ASSERT_TRUE(apply_transform(Transform{t}, sample, s, RunOptions{}).ok());
    EXPECT_EQ(s, before);  // no draw
    Rgb8Pattern scale{}, offset{};
    // All 12 entries of the pattern get the same scale 2 and offset -1. The expected image
    // therefore follows 2v - 1 whatever each entry stands for.
    for (size_t k = 0; k < 12; ++k) {
        scale[k] = 2.0f;
        offset[k] = -1.0f;
    }
    EXPECT_EQ(elements<float>(sample.image), rgb8_formula({0, 0, 0, 255, 255, 255}, scale, offset));
    EXPECT_EQ(elements<float>(sample.extra_images[0]), (std::vector<float>{0, 0, 0, 1, 1, 1}));
    // Masks are not normalized: the uint8 mask keeps its type and its values 3 and 4.
    ASSERT_EQ(sample.masks[0].dtype(), ImageDtype::Uint8);
    EXPECT_EQ(sample.masks[0].span<uint8_t>()[1], 4);
    EXPECT_EQ(write_applied_records_json(*sample.applied.records()), R"([{"name":"Normalize","params":{}}])");
}

// The default Normalize has three mean values. The 3-channel image passes and has already become
// float32 when the 1-channel extra image fails. The extra image is left as uint8, and the applied
// list still holds the one record added before the failure.
TEST(DispatchNormalize, AFailingExtraImageLeavesTheEarlierBuffersReplaced) {
    Sample sample;
    sample.image = buffer<uint8_t>({1, 1, 3}, {1, 2, 3});
    sample.extra_images.push_back(buffer<uint8_t>({1, 1, 1}, {4}));
    sample.applied = AppliedList::on();
    RandomStream s = seed_random_stream(1);
    Status st = apply_transform(Transform{Normalize{}}, sample, s, RunOptions{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(format_core_error(st.error()), "invalid parameter: Normalize: mean has 3 values but the image has 1 channels");
    EXPECT_EQ(sample.image.dtype(), ImageDtype::Float32);
    EXPECT_EQ(sample.extra_images[0].dtype(), ImageDtype::Uint8);
    EXPECT_EQ(sample.applied.records()->size(), 1u);
}

// min_max scales each buffer by its own minimum and maximum. With two distinct values per buffer
// the results are exactly 0 and 1, while the int32 mask is left untouched.
TEST(DispatchNormalize, StatisticsModesThroughARunAndNoDraws) {
    auto p = build_pipeline_from_json(
        R"({"transforms": [{"type": "Normalize", "normalization": "min_max"}, {"type": "RandomRotate90", "p": 1}]})", 1);
    ASSERT_TRUE(p.ok());
    SampleInput in;
    in.image = buffer<uint8_t>({1, 2, 1}, {10, 250});
    in.extra_images.push_back(buffer<float>({1, 2, 1}, {1.0f, 3.0f}));
    in.masks.push_back(buffer<int32_t>({1, 2, 1}, {5, 6}));
    auto r = run_sample(**p, std::move(in), 42, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->image.dtype(), ImageDtype::Float32);
    EXPECT_EQ(r->extra_images[0].dtype(), ImageDtype::Float32);
    EXPECT_EQ(r->masks[0].dtype(), ImageDtype::Int32);
    // Gates: root, Normalize, RandomRotate90; then the rotation's own draw.
    RandomStream s = seed_random_stream(42);
    // Three outputs are skipped for the gates. The top two bits of the next output are the
    // rotation's factor, 0 to 3.
    for (int i = 0; i < 3; ++i) next_u64(s);
    EXPECT_EQ(r->applied->at(1).params.find("factor")->as_u64(), next_u64(s) >> 62);
    // Every buffer by its own range: 0 and 1 in both, whatever the rotation.
    std::vector<float> a = elements<float>(r->image), b = elements<float>(r->extra_images[0]);
    // Sorting removes the order the rotation may have changed, so only the set of values is
    // compared.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(b, (std::vector<float>{0.0f, 1.0f}));
}

}  // namespace
