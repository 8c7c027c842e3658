#pragma once
// The pixel that stands where a constant border applies: C values of the
// buffer's element type built from a list of 64-bit fill values.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "core/numeric.hpp"

namespace kavro {

// One fill value stored into element type T: integers add 0.5 and truncate
// after clamping (uint8, uint16) or round halves away from zero with
// saturation (int32, NaN giving 0); float32 takes the nearest float.
template <class T>
T convert_fill_value(double v) {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        return trunc_saturate<T>(std::min(std::max(v + 0.5, 0.0), hi));
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return round_saturate<int32_t>(v);
    } else {
        return static_cast<float>(v);
    }
}

// Channel c takes fill[min(c, len - 1)]; an empty list gives zeros, and
// values past channel C - 1 are ignored.
template <class T>
std::vector<T> make_fill_pixel(std::span<const double> fill, uint64_t channels) {
    std::vector<T> px(channels, T{});
    if (fill.empty()) return px;
    for (uint64_t c = 0; c < channels; ++c) px[c] = convert_fill_value<T>(fill[std::min<uint64_t>(c, fill.size() - 1)]);
    return px;
}

}  // namespace kavro
