#pragma once
// The checks of the box options, made once when a pipeline is built: reading
// takes any numbers, and the thresholds only make sense within these ranges.
#include "core/error.hpp"
#include "records/annotation_params.hpp"

namespace kavro {

// The first failing check as an InvalidParameter: min_visibility in [0, 1];
// min_area, min_width and min_height finite and >= 0; max_accept_ratio, when
// given, finite and > 0.
Status validate_bbox_params(const BboxParams& params);

}  // namespace kavro
