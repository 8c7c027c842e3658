#pragma once
// Affine and perspective warps; the matrices map output points to input points.
// Both take (source, inverse map, output size, sampling, border, fill).
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

ImageBuffer warp_affine(const ImageBuffer& src, const AffineMatrix& inverse, const PixelSize& out,
                        Interpolation interpolation, BorderMode mode, std::span<const double> fill);

ImageBuffer warp_perspective(const ImageBuffer& src, const Homography& inverse, const PixelSize& out,
                             Interpolation interpolation, BorderMode mode, std::span<const double> fill);

}  // namespace kavro
