#pragma once
// Remapping by displacement fields: output pixel (x, y) samples the source at
// (x + dx, y + dy), in the pixel-index space of the shared warp sampling.
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"

namespace kavro {

// The shared warp sampling driven by displacement_row_positions: nearest or
// bilinear (every interpolation but nearest), the border mode and the
// per-channel fill pixel, one instance per element type. The fields are only
// read; both are dx.width wide and hold at least (out.height - 1) * dx.width +
// out.width values.
ImageBuffer remap_displacement(const ImageBuffer& src, const DisplacementField& dx, const DisplacementField& dy,
                               const PixelSize& out, Interpolation interpolation, BorderMode mode,
                               std::span<const double> fill);

// The source positions of the out_width pixels of output row y: xs[x] =
// dx[i] + x and ys[x] = dy[i] + y with i = y * dx.width + x, each a single
// 64-bit addition on the widened offset. No half-pixel shift: a zero offset
// lands on the pixel's own centre. A field too short for the row is a broken
// invariant.
void displacement_row_positions(uint64_t y, const DisplacementField& dx, const DisplacementField& dy,
                                uint64_t out_width, double* xs, double* ys);

}  // namespace kavro
