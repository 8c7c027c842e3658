// Building a pipeline from its specification: the root composition, the
// order of the checks, the box-option checks, and the pipeline's own random
// stream under its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/forks.hpp"
#include "geo/bbox_params.hpp"
#include "pipeline.hpp"
#include "support/pipelines.hpp"
#include "support/threads.hpp"

using test_support::build;

using namespace kavro;

namespace {

// Builds with seed 1 and returns the error message, or "<ok>" on success so the comparison fails
// showing that text; every failure must also be InvalidParameter. Messages from reading the text
// carry the prefix "bad pipeline spec: ", while checks on the values read do not.
std::string build_error(const std::string& text) {
    auto r = build_pipeline_from_json(text, 1);
    if (r.ok()) return "<ok>";
    EXPECT_EQ(r.error().kind, CoreError::Kind::InvalidParameter);
    return r.error().message;
}

TEST(Pipeline, RootIsComposeOfTheSpecTransformsWithTheSpecP) {
    auto p = build(R"({"transforms": [{"type": "HorizontalFlip"}, ["VerticalFlip", 0.2]], "p": 0.25})");
    ASSERT_TRUE(p);
    // get_if yields null unless the root holds a Compose, so the ASSERT stops before it is
    // dereferenced.
    const Compose* root = p->root().get_if<Compose>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->p, 0.25);
    ASSERT_EQ(root->transforms.size(), 2u);
    EXPECT_EQ(root->transforms[0].type_name(), "HorizontalFlip");
    EXPECT_EQ(root->transforms[1].type_name(), "VerticalFlip");
    // The second transform came from the array form ["VerticalFlip", 0.2], whose second element
    // sets its p.
    EXPECT_EQ(root->transforms[1].p(), 0.2);
    // The spec keeps its own copy, as read.
    ASSERT_EQ(p->spec().transforms.size(), 2u);
    EXPECT_EQ(p->spec().p, 0.25);
}

TEST(Pipeline, EmptyTransformListIsValid) {
    auto p = build(R"({"transforms": []})");
    ASSERT_TRUE(p);
    ASSERT_NE(p->root().get_if<Compose>(), nullptr);
    EXPECT_TRUE(p->root().get_if<Compose>()->transforms.empty());
}

struct BuildErrorCase {
    std::string text;
    std::string expected;
};

class PipelineBuildErrors : public ::testing::TestWithParam<BuildErrorCase> {};

TEST_P(PipelineBuildErrors, AreInvalidParameterWithExactText) {
    EXPECT_EQ(build_error(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineBuildErrors,
    ::testing::Values(
        // Reading failures carry the reader's text with its position.
        BuildErrorCase{R"({"p": 0.5})", "bad pipeline spec: missing field `transforms` at line 1 column 10"},
        BuildErrorCase{R"({"transforms": []} {"transforms": []})",
                       "bad pipeline spec: trailing characters at line 1 column 20"},
        BuildErrorCase{R"({"transforms":[{"type":"Resize","height":-1,"width":5}]})",
                       "bad pipeline spec: invalid value: integer `-1`, expected usize at line 1 column 55"},
        // The spec's p belongs to the root Compose.
        BuildErrorCase{R"({"transforms": [], "p": 1.5})", "Compose.p must be in [0, 1], got 1.5"},
        // The tree is checked before the box options.
        BuildErrorCase{R"({"transforms": [], "p": 1.5, "bbox_params": {"format": "coco", "min_visibility": 2}})",
                       "Compose.p must be in [0, 1], got 1.5"},
        BuildErrorCase{R"({"transforms": [], "bbox_params": {"format": "coco", "min_visibility": 1.5}})",
                       "BboxParams.min_visibility must be in [0, 1]"},
        BuildErrorCase{R"({"transforms": [], "bbox_params": ["yolo", 0, 0, 0, 0, true, 0]})",
                       "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got 0"}));

struct BboxCheckCase {
    BboxParams params;
    std::string expected;  // empty: passes
};

class BboxParamChecks : public ::testing::TestWithParam<BboxCheckCase> {};

// Each row runs validate_bbox_params alone; on failure only the first failing check's message is
// reported, as the row with both a bad area and a bad visibility shows.
TEST_P(BboxParamChecks, GiveTheFirstFailure) {
    Status s = validate_bbox_params(GetParam().params);
    if (GetParam().expected.empty()) {
        EXPECT_TRUE(s.ok()) << s.error().message;
    } else {
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().kind, CoreError::Kind::InvalidParameter);
        EXPECT_EQ(s.error().message, GetParam().expected);
    }
}

// Starts from a default BboxParams and applies one edit; the captureless lambdas in the table
// convert to this plain function pointer.
BboxParams with(void (*set)(BboxParams&)) {
    BboxParams b;
    set(b);
    return b;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kVisibility = "BboxParams.min_visibility must be in [0, 1]";
const std::string kSizes = "BboxParams.min_area/min_width/min_height must be finite and >= 0";
// The ratio message ends with the rejected value, printed as 0, -2.5, inf or NaN in the rows
// below.
const std::string kRatio = "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got ";

// Bounds are inclusive: min_visibility 1.0 passes, and min_width -0.0 passes since -0.0 >= 0
// holds, while NaN fails every range check. max_accept_ratio must be finite and strictly positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, BboxParamChecks,
    ::testing::Values(
        BboxCheckCase{BboxParams{}, ""},
        BboxCheckCase{with([](BboxParams& b) { b.min_visibility = 1.0; }), ""},
        BboxCheckCase{with([](BboxParams& b) { b.min_visibility = 1.5; }), kVisibility},
        BboxCheckCase{with([](BboxParams& b) { b.min_visibility = kNaN; }), kVisibility},
        BboxCheckCase{with([](BboxParams& b) { b.min_visibility = -0.1; }), kVisibility},
        BboxCheckCase{with([](BboxParams& b) { b.min_width = -0.0; }), ""},
        BboxCheckCase{with([](BboxParams& b) { b.min_width = -1.0; }), kSizes},
        BboxCheckCase{with([](BboxParams& b) { b.min_area = kNaN; }), kSizes},
        BboxCheckCase{with([](BboxParams& b) { b.min_height = kInf; }), kSizes},
        // Visibility is checked first.
        BboxCheckCase{with([](BboxParams& b) {
                          b.min_area = -1.0;
                          b.min_visibility = 2.0;
                      }),
                      kVisibility},
        BboxCheckCase{with([](BboxParams& b) { b.max_accept_ratio = 0.5; }), ""},
        BboxCheckCase{with([](BboxParams& b) { b.max_accept_ratio = 0.0; }), kRatio + "0"},
        BboxCheckCase{with([](BboxParams& b) { b.max_accept_ratio = -2.5; }), kRatio + "-2.5"},
        BboxCheckCase{with([](BboxParams& b) { b.max_accept_ratio = kInf; }), kRatio + "inf"},
        BboxCheckCase{with([](BboxParams& b) { b.max_accept_ratio = kNaN; }), kRatio + "NaN"}));

// Takes n successive seeds from the pipeline's own stream; each call advances it by one step.
std::vector<uint64_t> draws(Pipeline& p, int n) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) out.push_back(draw_pipeline_seed(p));
    return out;
}

// A separate stream seeded the same way, giving the outputs the pipeline's draws must match.
std::vector<uint64_t> stream_outputs(uint64_t seed, int n) {
    RandomStream s = seed_random_stream(seed);
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) out.push_back(next_u64(s));
    return out;
}

TEST(PipelineStream, SameSeedGivesSameDrawsFromTheSeededStream) {
    const std::string text = R"({"transforms": [{"type": "HorizontalFlip"}]})";
    auto a = build(text, 42);
    auto b = build(text, 42);
    ASSERT_TRUE(a && b);
    const auto expected = stream_outputs(42, 5);
    EXPECT_EQ(draws(*a, 5), expected);
    EXPECT_EQ(draws(*b, 5), expected);
}

// Three draws advance the stream, then reseeding with 9 must match a pipeline built with 9, and a
// second reseed restarts at the first output.
TEST(PipelineStream, ReseedEqualsAFreshPipeline) {
    const std::string text = R"({"transforms": []})";
    auto p = build(text, 1);
    auto fresh = build(text, 9);
    ASSERT_TRUE(p && fresh);
    draws(*p, 3);
    reseed_pipeline(*p, 9);
    EXPECT_EQ(draws(*p, 4), draws(*fresh, 4));
    reseed_pipeline(*p, 9);
    EXPECT_EQ(draw_pipeline_seed(*p), stream_outputs(9, 1)[0]);
}

// Without a seed each pipeline takes its own entropy, so their first two draws differ; a later
// numeric reseed makes the stream reproducible again.
TEST(PipelineStream, EntropySeedingGivesDistinctStreams) {
    auto a = build(R"({"transforms": []})", std::nullopt);
    auto b = build(R"({"transforms": []})", std::nullopt);
    ASSERT_TRUE(a && b);
    EXPECT_NE(draws(*a, 2), draws(*b, 2));
    reseed_pipeline(*a, std::nullopt);
    reseed_pipeline(*a, 3);
    EXPECT_EQ(draws(*a, 2), stream_outputs(3, 2));
}

// Draws from several threads are serialised: together they are exactly the
// first outputs of the one stream, each taken once.
TEST(PipelineStream, ConcurrentDrawsAreDistinctStepsOfOneStream) {
    auto p = build(R"({"transforms": []})", 5);
    ASSERT_TRUE(p);
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    // got is sized before any thread starts and each thread writes only its own slot, so the
    // vector is never resized while threads run.
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { got[t] = draws(*p, kEach); });
    }
    for (auto& th : threads) th.join();
    std::vector<uint64_t> all;
    for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
    auto expected = stream_outputs(5, kThreads * kEach);
    // The interleaving is unknown, so both sides are sorted: equal multisets mean none of the 4000
    // outputs was skipped or drawn twice.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(PipelineStream, FailedHolderMarksTheLock) {
    auto p = build(R"({"transforms": []})", 5);
    ASSERT_TRUE(p);
    // The callback throws while holding the stream's lock; afterwards both drawing and reseeding
    // throw InternalError instead of proceeding.
    EXPECT_THROW(with_locked_stream(*p, [](RandomStream&) -> int { internal_error("broken"); }), InternalError);
    EXPECT_THROW(draw_pipeline_seed(*p), InternalError);
    EXPECT_THROW(reseed_pipeline(*p, 1), InternalError);
}

// A thread draws from the stream while another forks: the fork waits for the
// draw, and the child's stream goes on exactly where the parent's stood. The
// draw ends only once the fork has begun and the forking thread sleeps in it.
TEST(PipelineStream, ChildOfAForkDuringADrawKeepsTheStreamAndItsLock) {
    auto p = build(R"({"transforms": []})", 17);
    ASSERT_TRUE(p);
    const auto expected = stream_outputs(17, 3);
    std::atomic<bool> drawing{false};
    const test_support::ForkMeeting meeting;
    std::thread drawer([&] {
        with_locked_stream(*p, [&](RandomStream& s) {
            // The flag is set only once the lock is held, so the main thread forks while the draw
            // is in progress.
            test_support::set(drawing);
            meeting.await_forker_waiting();
            return next_u64(s);
        });
    });
    test_support::await(drawing);
    // The child returns 1 if its first draw is not expected[1], the step after the parent's draw,
    // and 2 if reseeding with 17 does not restart at expected[0]; reseeding also shows the child
    // can take the lock that was held when the fork was requested.
    const int code = test_support::run_in_child([&] {
        if (draw_pipeline_seed(*p) != expected[1]) return 1;
        reseed_pipeline(*p, 17);
        return draw_pipeline_seed(*p) == expected[0] ? 0 : 2;
    });
    drawer.join();
    EXPECT_EQ(code, 0);
    // The drawer took expected[0] and the child's draws happened in another process, so the
    // parent's next draw is expected[1].
    EXPECT_EQ(draw_pipeline_seed(*p), expected[1]);
}

TEST(PipelineJson, WritesTheSpecNotTheRootAndNeverChanges) {
    auto p = build(R"({"transforms": [{"type": "HorizontalFlip"}]})", 1);
    ASSERT_TRUE(p);
    // Defaults are written out in full: the flip's p 0.5, the root p 1.0 and null option records.
    const std::string expected =
        R"({"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,"bbox_params":null,"keypoint_params":null})";
    EXPECT_EQ(pipeline_to_json(*p), expected);
    draws(*p, 3);
    reseed_pipeline(*p, 2);
    reseed_pipeline(*p, std::nullopt);
    EXPECT_EQ(pipeline_to_json(*p), expected);
}

TEST(Pipeline, KeypointColumnsFollowTheFormat) {
    // Column counts: two for x and y, one more for each of the letters a and s in either order; a
    // missing or null keypoint_params also gives 2.
    const std::pair<const char*, uint64_t> cases[] = {
        {R"({"transforms": []})", 2},
        {R"({"transforms": [], "keypoint_params": null})", 2},
        {R"({"transforms": [], "keypoint_params": ["xy"]})", 2},
        {R"({"transforms": [], "keypoint_params": ["yx"]})", 2},
        {R"({"transforms": [], "keypoint_params": ["xya"]})", 3},
        {R"({"transforms": [], "keypoint_params": ["xys"]})", 3},
        {R"({"transforms": [], "keypoint_params": ["xyas"]})", 4},
        {R"({"transforms": [], "keypoint_params": ["xysa"]})", 4},
    };
    for (const auto& [text, columns] : cases) {
        auto p = build(text);
        ASSERT_TRUE(p);
        EXPECT_EQ(keypoint_columns(p->spec()), columns) << text;
    }
}

}  // namespace
