#pragma once
// The engine's object for one pipeline specification: the specification as
// read, the root composition built from it and validated once, and the
// pipeline's own random stream, the only thing that changes after
// construction.
//
// Any number of threads may run samples against one pipeline while others
// draw seeds or reseed: runs read only `spec()` and `root()`, and the stream is
// reached only under the pipeline's lock. That lock is never carried locked
// into a child made by fork, and the child's stream is the parent's at the
// moment of the fork: a seeded pipeline goes on where it was.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fork.hpp"
#include "core/rng.hpp"
#include "records/pipeline_spec.hpp"
#include "records/transform.hpp"

namespace kavro {

class Pipeline {
public:
    // Use create_pipeline or build_pipeline_from_json, which validate first.
    Pipeline(PipelineSpec spec, Transform root, RandomStream stream)
        : spec_(std::move(spec)), root_(std::move(root)), stream_(stream) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The specification exactly as read, defaults filled in; what to_json writes.
    const PipelineSpec& spec() const { return spec_; }
    // A Compose of a copy of the spec's transforms with the spec's p; what runs.
    const Transform& root() const { return root_; }

private:
    friend uint64_t draw_pipeline_seed(Pipeline& pipeline);
    friend void reseed_pipeline(Pipeline& pipeline, std::optional<uint64_t> seed);
    template <class F>
    friend auto with_locked_stream(Pipeline& pipeline, F&& body);

    const PipelineSpec spec_;
    const Transform root_;
    ForkSafeMutex lock_;
    // Set when a holder of the lock failed while holding it; never cleared,
    // so the stream is not used again in a state nobody vouches for.
    bool lock_failed_ = false;
    RandomStream stream_;
};

using PipelinePtr = std::unique_ptr<Pipeline>;

// Runs `body` on the pipeline's stream under its lock. A body that throws
// marks the lock failed on its way out, and every later holder refuses the
// stream with an internal error, leaving it untouched.
template <class F>
auto with_locked_stream(Pipeline& pipeline, F&& body) {
    std::lock_guard guard(pipeline.lock_);
    if (pipeline.lock_failed_) {
        internal_error("the pipeline's random stream is unusable: an earlier holder of its lock failed");
    }
    try {
        return body(pipeline.stream_);
    } catch (...) {
        pipeline.lock_failed_ = true;
        throw;
    }
}

// Validates the root composition from depth 0 (so a spec p outside [0, 1] is
// reported for Compose and the spec's own transforms sit at depth 1), then the
// box options, and only then seeds the stream: from `seed`, or from entropy
// when none is given, so a refused specification takes nothing from the
// entropy source.
Result<PipelinePtr> create_pipeline(PipelineSpec spec, std::optional<uint64_t> seed);

// Reads the specification text (one JSON value, nothing but whitespace after
// it) and creates the pipeline. A reading failure is InvalidParameter
// "bad pipeline spec: {}" with the reader's message and its position.
Result<PipelinePtr> build_pipeline_from_json(std::string_view text, std::optional<uint64_t> seed);

// Replaces the stream: from `seed`, or from entropy when none is given. After
// reseeding with s the stream is that of a pipeline created with seed s.
void reseed_pipeline(Pipeline& pipeline, std::optional<uint64_t> seed);

// The next raw output of the pipeline's stream; concurrent draws are
// serialised, each taking a distinct step.
uint64_t draw_pipeline_seed(Pipeline& pipeline);

// The specification as compact JSON text; the root composition is never
// written. The same text for the whole life of the pipeline.
std::string pipeline_to_json(const Pipeline& pipeline);

// Columns of the keypoint rows handed back to callers: 2 for xy and yx (and
// without keypoint options), 3 for xya and xys, 4 for xyas and xysa.
uint64_t keypoint_columns(const PipelineSpec& spec);

}  // namespace kavro
