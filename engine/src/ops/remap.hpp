#pragma once
// Remapping by displacement fields: output pixel (x, y) samples the source at
// (x + dx, y + dy).
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "geo/geometry.hpp"
#include "spec/enums.hpp"

namespace kavro {

ImageBuffer remap_displacement(const ImageBuffer& src, uint64_t out_height, uint64_t out_width,
                               Interpolation interpolation, BorderMode mode, std::span<const double> fill,
                               uint64_t field_width, const DisplacementField& dx, const DisplacementField& dy);

}  // namespace kavro
