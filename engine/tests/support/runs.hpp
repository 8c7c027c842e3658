#pragma once
// One sample through a whole pipeline in tests: the input built from buffers,
// a run of a list of transforms, the records read back, and the stream of a
// run replayed past its gates. And runs under one fixed seed whose last
// transform may be a CLAHE (the probe): its recorded clip limit shows where the
// transforms before it left the stream.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/buffer.hpp"
#include "core/error.hpp"
#include "core/rng.hpp"
#include "geo/sample.hpp"
#include "pipeline.hpp"
#include "records/applied.hpp"
#include "run.hpp"
#include "support/buffers.hpp"
#include "support/pipelines.hpp"
#include "support/streams.hpp"

namespace test_support {

using kavro::SampleInput;
using kavro::SampleOutput;

// ---- Inputs -----------------------------------------------------------------------

// An input holding the image alone: a temporary is taken over, any other image
// cloned.
inline SampleInput input_of(ImageBuffer&& image) {
    SampleInput in;
    in.image = std::move(image);
    return in;
}
inline SampleInput input_of(const ImageBuffer& image) { return input_of(image.clone()); }

inline SampleInput with_extras(ImageBuffer image, std::vector<ImageBuffer> extras,
                               std::vector<ImageBuffer> masks = {}) {
    SampleInput in = input_of(std::move(image));
    in.extra_images = std::move(extras);
    in.masks = std::move(masks);
    return in;
}

// ---- Runs -------------------------------------------------------------------------

// `transforms` (the items of the pipeline's list, as JSON) run on `in` with
// `seed`, recording; `options` follows the list in the specification, as in
// R"(, "bbox_params": {...})". A pipeline that does not build is a test failure.
inline kavro::Result<SampleOutput> run(const std::string& transforms, SampleInput in, uint64_t seed,
                                       const std::string& options = "") {
    const kavro::PipelinePtr p = build(R"({"transforms": [)" + transforms + "]" + options + "}");
    if (!p) return kavro::err(kavro::CoreError::invalid_parameter("no pipeline"));
    return kavro::run_sample(*p, std::move(in), seed, true);
}

// The stream of a run with `seed` after the gates of the root composition and
// of its first transform.
inline RandomStream after_gates(uint64_t seed) { return advanced(seed, 2); }

// ---- Records ----------------------------------------------------------------------

inline std::string applied_json(const SampleOutput& out) {
    return out.applied ? kavro::write_applied_records_json(*out.applied) : "<absent>";
}

inline const kavro::AppliedRecord& record(const SampleOutput& out, size_t i) { return out.applied->at(i); }

inline const kavro::ParamValue& params_of(const SampleOutput& out, size_t i = 0) {
    if (!out.applied || out.applied->size() <= i) kavro::internal_error("no such record");
    return (*out.applied)[i].params;
}

// The whole number under `key`.
inline uint64_t u(const kavro::ParamValue& p, const char* key) {
    const kavro::ParamValue* v = p.find(key);
    if (!v) kavro::internal_error(std::string("no key ") + key);
    return v->as_u64();
}

// ---- Runs under one seed, with a CLAHE probe ------------------------------------------

inline constexpr uint64_t kRunSeed = 20240611;

// The specification run with kRunSeed on the image and the additional images,
// recording; a pipeline or run that fails is a test failure.
inline SampleOutput run_images(const std::string& spec, ImageBuffer image, std::vector<ImageBuffer> extra = {}) {
    const kavro::PipelinePtr p = build(spec);
    if (!p) return {};
    auto out = kavro::run_sample(*p, with_extras(std::move(image), std::move(extra)), kRunSeed, true);
    if (!out.ok()) ADD_FAILURE() << kavro::format_core_error(out.error());
    return std::move(out).value();
}

// The stream of a run with kRunSeed after the root gate and the first
// transform's gate.
inline RandomStream replay_after_gates() { return after_gates(kRunSeed); }

// The clip limit a following CLAHE (the probe) records, from the stream as the
// transform before it left it.
inline double probe_clip(RandomStream r) {
    kavro::next_u64(r);  // the probe's gate
    return kavro::draw_uniform_f64(r, 1.0, 4.0);
}

}  // namespace test_support
