#pragma once
// Crop and pad kernels, one instance per element type.
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/modes.hpp"

namespace kavro {

// Columns [x_min, x_max) and rows [y_min, y_max) of the source, unchanged.
ImageBuffer crop_image(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max);

// The source with rows added above and below and columns left and right; new
// pixels follow the border mode, or the fill values for constant.
ImageBuffer pad_image(const ImageBuffer& src, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right,
                      BorderMode mode, std::span<const double> fill);

}  // namespace kavro
