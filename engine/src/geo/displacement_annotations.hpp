#pragma once
// Boxes and keypoints through displacement fields.
#include "geo/geo_op.hpp"

namespace kavro {

// Moves or drops every box and keypoint of the sample through the op's fields.
void move_annotations_by_displacement(Sample& sample, const geo::Remap& op, bool remove_invisible);

}  // namespace kavro
