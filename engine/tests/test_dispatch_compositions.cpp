// The probability gate and the four compositions: which children run, the
// exact draws each consumes (checked against a replay of the same seeded
// stream), the records they leave, and where a failure stops them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "support/samples.hpp"
#include "support/streams.hpp"

using test_support::advanced;
using test_support::make_sample;
using test_support::parse;
using test_support::pixels;
using test_support::records_json;
using test_support::small_image;

using namespace kavro;

namespace {

const std::vector<uint8_t> kHFlipped{3, 2, 1, 6, 5, 4};

// ---- The gate ---------------------------------------------------------------

TEST(DispatchGate, OneDrawWhetherOrNotTheTransformApplies) {
    for (double p : {0.0, 1.0}) {
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(7);
        ASSERT_TRUE(apply_with_probability(parse(R"({"type":"HorizontalFlip","p":)" + std::to_string(p) + "}"), s,
                                           stream, RunOptions{})
                        .ok());
        EXPECT_EQ(stream, advanced(7, 1)) << "p " << p;
        if (p == 0.0) {
            EXPECT_EQ(pixels(s.image), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
            EXPECT_EQ(records_json(s), "[]");
        } else {
            EXPECT_EQ(pixels(s.image), kHFlipped);
            EXPECT_EQ(records_json(s), R"([{"name":"HorizontalFlip","params":{}}])");
        }
    }
}

// The transform runs only when p is strictly above the unit fraction of the
// draw: p equal to it does not apply, the next double above it does.
TEST(DispatchGate, ComparisonIsStrict) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        RandomStream replay = seed_random_stream(seed);
        const double u = static_cast<double>(next_u64(replay) >> 11) * 0x1.0p-53;
        for (const auto& [p, applies] : {std::pair{u, false}, std::pair{std::nextafter(u, 2.0), true}}) {
            HorizontalFlip flip;
            flip.p = p;
            Sample s = make_sample(small_image());
            RandomStream stream = seed_random_stream(seed);
            ASSERT_TRUE(apply_with_probability(Transform{flip}, s, stream, RunOptions{}).ok());
            EXPECT_EQ(s.applied.records()->size(), applies ? 1u : 0u) << "seed " << seed << " p " << p;
            EXPECT_EQ(stream, replay);
        }
    }
}

TEST(DispatchGate, ComposeOfThreeUnappliedChildrenTakesFourDraws) {
    const Transform root = parse(R"({"type":"Compose","p":1,"transforms":[
        {"type":"HorizontalFlip","p":0},{"type":"VerticalFlip","p":0},{"type":"Transpose","p":0}]})");
    Sample s = make_sample(small_image());
    RandomStream stream = seed_random_stream(11);
    ASSERT_TRUE(apply_with_probability(root, s, stream, RunOptions{}).ok());
    EXPECT_EQ(stream, advanced(11, 4));
    EXPECT_EQ(records_json(s), "[]");
    EXPECT_EQ(pixels(s.image), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(DispatchGate, OnlyAppliedTransformsAreRecorded) {
    const Transform root = parse(R"({"type":"Compose","transforms":[
        {"type":"HorizontalFlip","p":1},{"type":"VerticalFlip","p":0},{"type":"Transpose","p":1}]})");
    Sample s = make_sample(small_image());
    RandomStream stream = seed_random_stream(3);
    ASSERT_TRUE(apply_with_probability(root, s, stream, RunOptions{}).ok());
    EXPECT_EQ(stream, advanced(3, 4));
    EXPECT_EQ(records_json(s), R"([{"name":"HorizontalFlip","params":{}},{"name":"Transpose","params":{}}])");
    // Flipped left to right, then transposed.
    EXPECT_EQ(s.image.shape(), (Shape3{3, 2, 1}));
    EXPECT_EQ(pixels(s.image), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
}

TEST(DispatchGate, RecordingOffStillTransformsAndKeepsNoList) {
    const Transform root = parse(R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":1}]})");
    Sample s = make_sample(small_image(), /*record=*/false);
    RandomStream stream = seed_random_stream(3);
    ASSERT_TRUE(apply_with_probability(root, s, stream, RunOptions{}).ok());
    EXPECT_EQ(s.applied.records(), nullptr);
    EXPECT_EQ(pixels(s.image), kHFlipped);
    EXPECT_EQ(stream, advanced(3, 2));
}

// ---- Compose and Sequential -------------------------------------------------

TEST(DispatchCompose, EmptyListDoesNothingAndDrawsNothing) {
    for (const char* text : {R"({"type":"Compose","transforms":[]})", R"({"type":"Sequential","transforms":[]})"}) {
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(5);
        ASSERT_TRUE(apply_transform(parse(text), s, stream, RunOptions{}).ok());
        EXPECT_EQ(stream, seed_random_stream(5)) << text;
        EXPECT_EQ(records_json(s), "[]");
    }
}

// Sequential behaves as Compose in the dispatcher: each child in list order
// through its own gate.
TEST(DispatchCompose, SequentialGatesEveryChildInOrder) {
    const Transform t = parse(R"({"type":"Sequential","transforms":[
        {"type":"Transpose","p":1},{"type":"VerticalFlip","p":0},{"type":"HorizontalFlip","p":1}]})");
    Sample s = make_sample(small_image());
    RandomStream stream = seed_random_stream(9);
    ASSERT_TRUE(apply_transform(t, s, stream, RunOptions{}).ok());
    EXPECT_EQ(stream, advanced(9, 3));
    EXPECT_EQ(records_json(s), R"([{"name":"Transpose","params":{}},{"name":"HorizontalFlip","params":{}}])");
    // Transposed to 3 x 2 (1 4 / 2 5 / 3 6), then mirrored.
    EXPECT_EQ(pixels(s.image), (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
}

// A failing child ends its composition at once: the records pushed before the
// failure stay, later children are not visited (no gate draw), and the error
// comes back unchanged. The image is taller than the side limit, so any
// geometric step fails: a transpose fails after pushing its record, while an
// empty SomeOf pick records without touching the image.
struct FailureCase {
    const char* name;
    const char* text;
    int draws;
    const char* records;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DispatchCompositionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DispatchCompositionFailure, StopsAtTheFirstFailingChild) {
    const FailureCase& c = GetParam();
    Sample s = make_sample(ImageBuffer::allocate(ImageDtype::Uint8, {1048577, 1, 1}, ImageBuffer::Init::Zeroed));
    RandomStream stream = seed_random_stream(21);
    Status st = apply_transform(parse(c.text), s, stream, RunOptions{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(st.error().message,
              "the transformed image would be 1x1048577x1, over kavro' size limit (1048576 px per side, "
              "2147483647 elements)");
    EXPECT_EQ(records_json(s), c.records);
    EXPECT_EQ(stream, advanced(21, c.draws));
}

#define KAVRO_EMPTY_PICK R"({"type":"SomeOf","n":0,"replace":true,"p":1,"transforms":[{"type":"HorizontalFlip"}]})"

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchCompositionFailure,
    ::testing::Values(
        // Two gates: the empty pick's and the transpose's.
        FailureCase{"Compose",
                    R"({"type":"Compose","transforms":[)" KAVRO_EMPTY_PICK R"(,
                        {"type":"Transpose","p":1},{"type":"VerticalFlip","p":1}]})",
                    2, R"([{"name":"SomeOf","params":{"indices":[]}},{"name":"Transpose","params":{}}])"},
        FailureCase{"NestedSequential",
                    R"({"type":"Compose","transforms":[{"type":"Sequential","p":1,"transforms":[
                        {"type":"Transpose","p":1},{"type":"VerticalFlip","p":1}]},{"type":"HorizontalFlip","p":1}]})",
                    2, R"([{"name":"Transpose","params":{}}])"},
        // All three chosen (sorted 0, 1, 2): two shuffle draws, then the gates
        // of the empty pick and the transpose.
        FailureCase{"SomeOf",
                    R"({"type":"SomeOf","n":3,"transforms":[)" KAVRO_EMPTY_PICK R"(,
                        {"type":"Transpose","p":1},{"type":"VerticalFlip","p":1}]})",
                    4,
                    R"([{"name":"SomeOf","params":{"indices":[0,1,2]}},{"name":"SomeOf","params":{"indices":[]}},)"
                    R"({"name":"Transpose","params":{}}])"},
        // The one child with weight is chosen by one draw and fails.
        FailureCase{"OneOf",
                    R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0},{"type":"Transpose","p":0.5}]})",
                    1, R"([{"name":"Transpose","params":{}}])"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef KAVRO_EMPTY_PICK

// ---- OneOf ------------------------------------------------------------------

TEST(DispatchOneOf, NoWeightNoDraw) {
    for (const char* text :
         {R"({"type":"OneOf","transforms":[]})",
          R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0},{"type":"VerticalFlip","p":0}]})"}) {
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(4);
        ASSERT_TRUE(apply_transform(parse(text), s, stream, RunOptions{}).ok());
        EXPECT_EQ(stream, seed_random_stream(4)) << text;
        EXPECT_EQ(records_json(s), "[]");
        EXPECT_EQ(pixels(s.image), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
}

// The chosen child's p is only a weight: it is not rolled, so a lone child of
// weight 0.3 always runs, and the next draw is its own.
TEST(DispatchOneOf, LoneChildRunsWithoutAGate) {
    for (uint64_t seed = 0; seed < 8; ++seed) {
        RandomStream replay = seed_random_stream(seed);
        next_u64(replay);  // the choice
        const uint64_t k = next_u64(replay) >> 62;
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(seed);
        ASSERT_TRUE(
            apply_transform(parse(R"({"type":"OneOf","transforms":[{"type":"RandomRotate90","p":0.3}]})"), s, stream,
                            RunOptions{})
                .ok());
        EXPECT_EQ(stream, replay);
        EXPECT_EQ(records_json(s), R"([{"name":"RandomRotate90","params":{"factor":)" + std::to_string(k) + "}}]");
    }
}

// u = draw_uniform_f64(0, sum of weights); the first child whose weight is
// above what is left of u is chosen, so a child of weight 0 never is.
TEST(DispatchOneOf, ChoosesByWeights) {
    struct Case {
        const char* text;
        std::vector<double> weights;
    };
    const std::vector<std::string> names{"HorizontalFlip", "VerticalFlip", "Transpose"};
    for (const Case& c : {Case{R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0.2},
                                   {"type":"VerticalFlip","p":0.8}]})",
                               {0.2, 0.8}},
                          Case{R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0.5},
                                   {"type":"VerticalFlip","p":0},{"type":"Transpose","p":0.5}]})",
                               {0.5, 0.0, 0.5}}}) {
        const Transform t = parse(c.text);
        std::vector<int> picked(c.weights.size(), 0);
        for (uint64_t seed = 0; seed < 40; ++seed) {
            RandomStream replay = seed_random_stream(seed);
            const double sum = std::accumulate(c.weights.begin(), c.weights.end(), -0.0);
            double u = sum * (static_cast<double>(next_u64(replay) >> 11) * 0x1.0p-53);
            size_t expected = c.weights.size() - 1;
            for (size_t i = 0; i < c.weights.size(); ++i) {
                if (c.weights[i] > u) {
                    expected = i;
                    break;
                }
                u -= c.weights[i];
            }
            ++picked[expected];
            Sample s = make_sample(small_image());
            RandomStream stream = seed_random_stream(seed);
            ASSERT_TRUE(apply_transform(t, s, stream, RunOptions{}).ok());
            EXPECT_EQ(stream, replay);
            EXPECT_EQ(records_json(s), R"([{"name":")" + names[expected] + R"(","params":{}}])") << "seed " << seed;
        }
        EXPECT_GT(picked.front(), 0) << c.text;
        EXPECT_GT(picked.back(), 0) << c.text;
        if (c.weights.size() == 3) {
            EXPECT_EQ(picked[1], 0);
        }
    }
}

// ---- SomeOf -----------------------------------------------------------------

const char* kThreeChildren =
    R"([{"type":"HorizontalFlip","p":1},{"type":"VerticalFlip","p":1},{"type":"Transpose","p":1}])";
const std::vector<std::string> kThreeNames{"HorizontalFlip", "VerticalFlip", "Transpose"};

std::string some_of(uint64_t n, bool replace, const std::string& children = kThreeChildren) {
    return R"({"type":"SomeOf","n":)" + std::to_string(n) + R"(,"replace":)" + (replace ? "true" : "false") +
           R"(,"transforms":)" + children + "}";
}

// The record text for chosen (sorted) indices, each child applied once per
// occurrence.
std::string expected_some_of_records(const std::vector<uint64_t>& chosen, bool children_apply) {
    std::string s = R"([{"name":"SomeOf","params":{"indices":[)";
    for (size_t i = 0; i < chosen.size(); ++i) s += (i ? "," : "") + std::to_string(chosen[i]);
    s += "]}}";
    if (children_apply)
        for (uint64_t i : chosen) s += R"(,{"name":")" + kThreeNames[i] + R"(","params":{}})";
    return s + "]";
}

TEST(DispatchSomeOf, WithoutReplacementShufflesThenGatesEachChosenChild) {
    for (uint64_t seed = 0; seed < 6; ++seed) {
        RandomStream replay = seed_random_stream(seed);
        std::vector<uint64_t> order{0, 1, 2};
        shuffle_values(replay, order);  // two draws
        std::vector<uint64_t> chosen(order.begin(), order.begin() + 2);
        std::sort(chosen.begin(), chosen.end());
        next_u64(replay);  // the two gates
        next_u64(replay);
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(seed);
        ASSERT_TRUE(apply_transform(parse(some_of(2, false)), s, stream, RunOptions{}).ok());
        EXPECT_EQ(stream, replay);
        EXPECT_EQ(records_json(s), expected_some_of_records(chosen, true)) << "seed " << seed;
    }
}

// With replacement n may exceed the list; a child drawn twice runs twice,
// with two gate draws, in ascending index order.
TEST(DispatchSomeOf, WithReplacementDrawsOneIndexEachAndRepeats) {
    for (uint64_t seed = 0; seed < 6; ++seed) {
        RandomStream replay = seed_random_stream(seed);
        std::vector<uint64_t> chosen = draw_indices_with_replacement(replay, 5, 3);
        std::sort(chosen.begin(), chosen.end());
        for (int i = 0; i < 5; ++i) next_u64(replay);
        Sample s = make_sample(small_image());
        RandomStream stream = seed_random_stream(seed);
        ASSERT_TRUE(apply_transform(parse(some_of(5, true)), s, stream, RunOptions{}).ok());
        EXPECT_EQ(stream, replay);
        EXPECT_EQ(records_json(s), expected_some_of_records(chosen, true)) << "seed " << seed;
    }
}

struct SomeOfDrawCase {
    const char* name;
    std::string text;
    int draws;
    std::string records;
};

void PrintTo(const SomeOfDrawCase& c, std::ostream* os) { *os << c.name; }

class DispatchSomeOfDraws : public ::testing::TestWithParam<SomeOfDrawCase> {};

TEST_P(DispatchSomeOfDraws, ConsumeAndRecordExactly) {
    const SomeOfDrawCase& c = GetParam();
    Sample s = make_sample(small_image());
    RandomStream stream = seed_random_stream(17);
    ASSERT_TRUE(apply_transform(parse(c.text), s, stream, RunOptions{}).ok());
    EXPECT_EQ(stream, advanced(17, c.draws));
    EXPECT_EQ(records_json(s), c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchSomeOfDraws,
    ::testing::Values(
        // n = 0 still shuffles (len - 1 draws) without replacement, draws
        // nothing with it; both record an empty list and apply nothing.
        SomeOfDrawCase{"ZeroWithoutReplacement", some_of(0, false), 2,
                       R"([{"name":"SomeOf","params":{"indices":[]}}])"},
        SomeOfDrawCase{"ZeroWithReplacement", some_of(0, true), 0, R"([{"name":"SomeOf","params":{"indices":[]}}])"},
        // An empty list draws nothing and records nothing.
        SomeOfDrawCase{"EmptyList", some_of(2, false, "[]"), 0, "[]"},
        SomeOfDrawCase{"EmptyListWithReplacement", some_of(2, true, "[]"), 0, "[]"},
        // A non-empty list records even when no chosen child passes its gate.
        SomeOfDrawCase{"NoChildPassesItsGate",
                       some_of(2, false, R"([{"type":"HorizontalFlip","p":0},{"type":"VerticalFlip","p":0}])"), 3,
                       R"([{"name":"SomeOf","params":{"indices":[0,1]}}])"},
        // A lone child: no shuffle draw, one gate draw.
        SomeOfDrawCase{"LoneChild", some_of(1, false, R"([{"type":"HorizontalFlip","p":1}])"), 1,
                       R"([{"name":"SomeOf","params":{"indices":[0]}},{"name":"HorizontalFlip","params":{}}])"},
        // With replacement and a list of one, every index is 0 and each still
        // takes its draw.
        SomeOfDrawCase{"LoneChildWithReplacement", some_of(2, true, R"([{"type":"VerticalFlip","p":0}])"), 4,
                       R"([{"name":"SomeOf","params":{"indices":[0,0]}}])"},
        // n above the length without replacement (refused by validation) takes
        // the whole list.
        SomeOfDrawCase{"MoreThanTheList",
                       some_of(5, false, R"([{"type":"HorizontalFlip","p":0},{"type":"VerticalFlip","p":0}])"), 3,
                       R"([{"name":"SomeOf","params":{"indices":[0,1]}}])"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
