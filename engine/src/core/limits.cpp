/*
 * Checks an h x w x c shape against the element limit in 128-bit arithmetic, and words the error
 * for a shape over it.
 */
#include "core/limits.hpp"

#include <string>

namespace kavro {

bool within_element_limit(uint64_t h, uint64_t w, uint64_t c) {
    unsigned __int128 n = static_cast<unsigned __int128>(h) * w;
    // Stopping here keeps the second product below 2^128, so it cannot wrap. For example, h = w =
    // 2^32 gives 2^64, which is already over and is refused.
    if (n > UINT64_MAX) return false;
    n *= c;
    return n <= UINT64_MAX && n <= kMaxElements;
}

CoreError size_limit_error(std::string_view what, uint64_t h, uint64_t w, uint64_t c) {
    return CoreError::invalid_input(std::string(what) + " would be " + std::to_string(h) + "x" + std::to_string(w) +
                                    "x" + std::to_string(c) + ", over kavro' size limit (" +
                                    std::to_string(kMaxSide) + " px per side, " + std::to_string(kMaxElements) +
                                    " elements)");
}

}  // namespace kavro
