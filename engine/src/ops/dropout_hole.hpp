#pragma once
// One coarse-dropout hole: the pixel rectangle it covers. It lives on its own
// so that the keypoint removal can read holes without the dropout kernels.
#include <cstdint>

namespace kavro {

// Columns [x1, x2) and rows [y1, y2): ends exclusive.
struct DropoutHole {
    uint64_t x1 = 0;
    uint64_t y1 = 0;
    uint64_t x2 = 0;
    uint64_t y2 = 0;
};

}  // namespace kavro
