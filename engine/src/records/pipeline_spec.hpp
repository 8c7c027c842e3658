#pragma once
// The top level of a pipeline specification; its box and keypoint options are
// in records/annotation_params.hpp.
#include <optional>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "records/annotation_params.hpp"
#include "records/transform.hpp"

namespace kavro {

struct PipelineSpec {
    std::vector<Transform> transforms;
    double p = 1.0;
    std::optional<BboxParams> bbox_params;
    std::optional<KeypointParams> keypoint_params;
};

// Reads a whole specification text (the end-of-text rule included).
json::ReadResult<PipelineSpec> read_pipeline_spec(std::string_view text);

}  // namespace kavro
