#pragma once
// Crop and pad kernels, one instance per element type.
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

// The rectangle of the source, unchanged. It must lie inside the source.
ImageBuffer crop_image(const ImageBuffer& src, const PixelRect& rect);

// An output of size `out` holding the source at `rect` (the rectangle must
// have the source's size and lie inside the output); the pixels around it
// follow the border mode, or the fill values for constant.
ImageBuffer pad_image(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out, BorderMode mode,
                      std::span<const double> fill);

}  // namespace kavro
