#pragma once
// The probability gate and the transform dispatcher: compositions choose and
// order their children; every other transform draws its parameters, records
// them and changes the sample.
#include "core/error.hpp"
#include "core/rng.hpp"
#include "dispatch/run_options.hpp"
#include "geo/sample.hpp"
#include "records/transform.hpp"

namespace kavro {

// One draw decides; the transform runs when its p exceeds the draw's unit fraction.
Status apply_with_probability(const Transform& transform, Sample& sample, RandomStream& stream,
                              const RunOptions& run);

Status apply_transform(const Transform& transform, Sample& sample, RandomStream& stream, const RunOptions& run);

}  // namespace kavro
