#pragma once
// The engine's size limits, the same for every buffer: input, companion and
// output alike.
#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace kavro {

inline constexpr uint64_t kMaxSide = 1048576;
inline constexpr uint64_t kMaxElements = 2147483647;

// Whether h x w x c stays within the element limit (an overflowing product does not).
bool within_element_limit(uint64_t h, uint64_t w, uint64_t c);
// "{what} would be {h}x{w}x{c}, over kavro' size limit (...)".
CoreError size_limit_error(std::string_view what, uint64_t h, uint64_t w, uint64_t c);

}  // namespace kavro
