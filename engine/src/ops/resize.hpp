#pragma once
// Resampling of a source rectangle to a new size.
#include <cstdint>

#include "core/buffer.hpp"
#include "spec/enums.hpp"

namespace kavro {

ImageBuffer resize_image(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                         uint64_t out_height, uint64_t out_width, Interpolation interpolation);

}  // namespace kavro
