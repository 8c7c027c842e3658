#pragma once
// The engine's single entry for augmentation: one sample through a pipeline.
#include <cstdint>

#include "core/error.hpp"
#include "pipeline.hpp"
#include "sample.hpp"

namespace kavro {

// Checks the input, converts the annotations in, runs the root transform on a
// stream seeded from `seed`, and converts the annotations out. Takes no lock;
// any number of runs may share one pipeline.
Result<SampleOutput> run_sample(const Pipeline& pipeline, SampleInput input, uint64_t seed, bool record);

}  // namespace kavro
