#pragma once
// Coarse dropout: filling the holes of one application in a buffer of any
// element type. The holes are drawn by the dispatcher.
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/rng.hpp"

namespace kavro {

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
void fill_dropout_holes(ImageBuffer& buffer, std::span<const PixelRect> holes, HoleFill fill,
                        std::span<const double> values, RandomStream& stream);

}  // namespace kavro
