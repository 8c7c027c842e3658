#pragma once
// The top level of a pipeline specification and its box and keypoint options.
#include <optional>
#include <string_view>
#include <vector>

#include "core/modes.hpp"
#include "json/reader.hpp"
#include "records/transform.hpp"

namespace kavro {

struct BboxParams {
    BboxFormat format = BboxFormat::PascalVoc;
    double min_area = 0.0;
    double min_visibility = 0.0;
    double min_width = 0.0;
    double min_height = 0.0;
    bool clip = true;
    std::optional<double> max_accept_ratio;
};

struct KeypointParams {
    KeypointFormat format = KeypointFormat::Xy;
    bool remove_invisible = true;
    bool angle_in_degrees = true;
    bool pixel_index_coords = false;
};

struct PipelineSpec {
    std::vector<Transform> transforms;
    double p = 1.0;
    std::optional<BboxParams> bbox_params;
    std::optional<KeypointParams> keypoint_params;
};

// Reads a whole specification text (the end-of-text rule included).
json::ReadResult<PipelineSpec> read_pipeline_spec(std::string_view text);

}  // namespace kavro
