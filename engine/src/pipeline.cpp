/*
 * Builds pipelines from a specification, validating it before any seed is drawn, and gives every
 * stream access, whether reseeding or drawing, through with_locked_stream so that each step runs
 * under the pipeline's lock.
 */
#include "pipeline.hpp"

#include <utility>

#include "geo/bbox_params.hpp"
#include "records/validate.hpp"
#include "records/write.hpp"

namespace kavro {

namespace {

// A given seed makes the stream repeatable; without one, each call takes fresh entropy.
RandomStream new_stream(std::optional<uint64_t> seed) {
    return seed ? seed_random_stream(*seed) : seed_random_stream_from_entropy();
}

}  // namespace

Result<PipelinePtr> create_pipeline(PipelineSpec spec, std::optional<uint64_t> seed) {
    Transform root{Compose{spec.transforms, spec.p}};
    KAVRO_TRY(validate_transform(root, 0));
    if (spec.bbox_params) KAVRO_TRY(validate_bbox_params(*spec.bbox_params));
    // Seeded last: a refused specification draws nothing from the entropy source.
    const RandomStream stream = new_stream(seed);
    return std::make_unique<Pipeline>(std::move(spec), std::move(root), stream);
}

Result<PipelinePtr> build_pipeline_from_json(std::string_view text, std::optional<uint64_t> seed) {
    auto spec = read_pipeline_spec(text);
    // The reader's error is flattened into the message text, so callers see one InvalidParameter
    // kind for every reading failure.
    if (!spec) return err(CoreError::invalid_parameter("bad pipeline spec: " + spec.error().display()));
    return create_pipeline(std::move(spec).value(), seed);
}

void reseed_pipeline(Pipeline& pipeline, std::optional<uint64_t> seed) {
    // The new stream is made while the lock is held, so a reseed and a draw
    // never interleave.
    with_locked_stream(pipeline, [&](RandomStream& stream) { stream = new_stream(seed); });
}

uint64_t draw_pipeline_seed(Pipeline& pipeline) {
    return with_locked_stream(pipeline, [](RandomStream& stream) { return next_u64(stream); });
}

std::string pipeline_to_json(const Pipeline& pipeline) { return write_pipeline_spec_json(pipeline.spec()); }

// Without keypoint options the rows still have the two xy columns.
uint64_t keypoint_columns(const PipelineSpec& spec) {
    if (!spec.keypoint_params) return 2;
    switch (spec.keypoint_params->format) {
        case KeypointFormat::Xy:
        case KeypointFormat::Yx: return 2;
        case KeypointFormat::Xya:
        case KeypointFormat::Xys: return 3;
        case KeypointFormat::Xyas:
        case KeypointFormat::Xysa: return 4;
    }
    // Reached only by a format value outside the listed enumerators; it keeps every path
    // returning.
    return 2;
}

}  // namespace kavro
