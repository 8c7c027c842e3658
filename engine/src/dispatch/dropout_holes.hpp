#pragma once
// The holes of one CoarseDropout application, drawn from the sample's stream.
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"
#include "core/rng.hpp"
#include "records/transform.hpp"

namespace kavro {

// `count` holes in drawing order, four outputs of `stream` per hole: height,
// width, top, left. In pixel mode the ranges are whole pixels; otherwise
// fractions of the side. Sizes are limited to the image, so every hole lies
// inside it; a hole may be empty.
std::vector<PixelRect> sample_dropout_holes(uint64_t count, bool pixel_mode, RandomStream& stream,
                                            const F64Pair& hole_height_range, uint64_t height,
                                            const F64Pair& hole_width_range, uint64_t width);

}  // namespace kavro
