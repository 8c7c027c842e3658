#pragma once
// Kernels specialise their inner loops on the common channel counts.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kavro {

// Calls f(integral_constant<size_t, C>) for 1, 3 and 4 channels, and with 0
// (count known only at run time) for the rest.
template <class F>
decltype(auto) with_channel_count(uint64_t channels, F&& f) {
    switch (channels) {
        case 1: return f(std::integral_constant<size_t, 1>{});
        case 3: return f(std::integral_constant<size_t, 3>{});
        case 4: return f(std::integral_constant<size_t, 4>{});
        default: return f(std::integral_constant<size_t, 0>{});
    }
}

}  // namespace kavro
