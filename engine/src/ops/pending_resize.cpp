// Stand-in until the resize kernels land. Delete it when they arrive.
#include "core/error.hpp"
#include "ops/resize.hpp"

namespace kavro {

ImageBuffer resize_image(const ImageBuffer&, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                         Interpolation) {
    internal_error("kavro: the resize kernel is not available in this build");
}

}  // namespace kavro
