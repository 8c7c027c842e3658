#pragma once
// Coarse dropout: drawing the holes of one application and filling them in a
// buffer of any element type.
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/rng.hpp"
#include "ops/dropout_hole.hpp"
#include "records/transform.hpp"

namespace kavro {

// `count` holes in drawing order, four outputs of `stream` per hole: height,
// width, top, left. In pixel mode the ranges are whole pixels; otherwise
// fractions of the side. Sizes are limited to the image, so every hole lies
// inside it; a hole may be empty.
std::vector<DropoutHole> sample_dropout_holes(uint64_t count, bool pixel_mode, RandomStream& stream,
                                              const F64Pair& hole_height_range, uint64_t height,
                                              const F64Pair& hole_width_range, uint64_t width);

// One random colour of `channels` values drawn as the element type T draws
// them, channel 0 first, one output each.
template <class T>
std::vector<T> draw_random_fill_values(uint64_t channels, RandomStream& stream);

// Sets every element inside each hole of a standard-layout buffer: a value
// list gives each channel its value (the last one repeated), "random" a new
// draw per element, "random_uniform" one drawn colour per hole.
void fill_dropout_holes(ImageBuffer& buffer, std::span<const DropoutHole> holes, const DropoutFill& fill,
                        RandomStream& stream);

// The image and then each additional image, each from a fresh stream seeded
// from `seed`, so buffers of one element type and channel count receive the
// same random values.
void fill_holes_in_images(ImageBuffer& image, std::span<ImageBuffer> extra_images, uint64_t seed,
                          std::span<const DropoutHole> holes, const DropoutFill& fill);

}  // namespace kavro
