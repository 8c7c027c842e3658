#pragma once
// Affine and perspective warps; the matrices map output points to input points.
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

ImageBuffer warp_affine(const ImageBuffer& src, const AffineMatrix& inverse, uint64_t out_height, uint64_t out_width,
                        Interpolation interpolation, BorderMode mode, std::span<const double> fill);

ImageBuffer warp_perspective(const ImageBuffer& src, uint64_t out_height, uint64_t out_width,
                             Interpolation interpolation, BorderMode mode, std::span<const double> fill,
                             const Homography& inverse);

}  // namespace kavro
