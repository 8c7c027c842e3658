#pragma once
// Coarse dropout: drawing the holes of one application and filling them in a
// buffer of any element type.
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/rng.hpp"
#include "ops/dropout_hole.hpp"

namespace kavro {

// The range [lo, hi] of one side of a hole.
struct HoleSideRange {
    double lo = 0.0;
    double hi = 0.0;
};

// `count` holes in drawing order, four outputs of `stream` per hole: height,
// width, top, left. In pixel mode the ranges are whole pixels; otherwise
// fractions of the side. Sizes are limited to the image, so every hole lies
// inside it; a hole may be empty.
std::vector<DropoutHole> sample_dropout_holes(uint64_t count, bool pixel_mode, RandomStream& stream,
                                              const HoleSideRange& hole_height_range, uint64_t height,
                                              const HoleSideRange& hole_width_range, uint64_t width);

// What goes into a hole: the given values, a new draw for every element, or
// one drawn colour per hole.
enum class HoleFill : uint8_t { Values, Random, RandomUniform };

// One random colour of `channels` values drawn as the element type T draws
// them, channel 0 first, one output each.
template <class T>
std::vector<T> draw_random_fill_values(uint64_t channels, RandomStream& stream);

// Sets every element inside each hole of a standard-layout buffer: Values
// gives each channel its value from `values` (the last one repeated, none
// read as 0), Random a new draw per element, RandomUniform one drawn colour
// per hole.
void fill_dropout_holes(ImageBuffer& buffer, std::span<const DropoutHole> holes, HoleFill fill,
                        std::span<const double> values, RandomStream& stream);

// The image and then each additional image, each from a fresh stream seeded
// from `seed`, so buffers of one element type and channel count receive the
// same random values.
void fill_holes_in_images(ImageBuffer& image, std::span<ImageBuffer> extra_images, uint64_t seed,
                          std::span<const DropoutHole> holes, HoleFill fill, std::span<const double> values);

}  // namespace kavro
