#pragma once
// The box and keypoint options of a pipeline: all that reading and writing
// annotations needs, apart from the specification reader and the transform
// records.
#include <optional>

#include "core/modes.hpp"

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

}  // namespace kavro
