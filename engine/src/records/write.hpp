#pragma once
// Writes specifications back as compact JSON text: every field explicit, keys
// in declaration order, numbers in the writer's text.
#include <string>

#include "records/pipeline_spec.hpp"
#include "records/transform.hpp"

namespace kavro {

std::string write_pipeline_spec_json(const PipelineSpec& spec);
void write_transform_json(std::string& out, const Transform& transform);
void write_bbox_params_json(std::string& out, const BboxParams& params);
void write_keypoint_params_json(std::string& out, const KeypointParams& params);
// A JSON string with the writer's escapes.
void write_json_string(std::string& out, std::string_view text);

}  // namespace kavro
