// Stand-in until the warp kernels land. Delete it when they arrive.
#include "core/error.hpp"
#include "ops/warp.hpp"

namespace kavro {

ImageBuffer warp_affine(const ImageBuffer&, const AffineMatrix&, uint64_t, uint64_t, Interpolation, BorderMode,
                        std::span<const double>) {
    internal_error("kavro: the affine warp kernel is not available in this build");
}

ImageBuffer warp_perspective(const ImageBuffer&, uint64_t, uint64_t, Interpolation, BorderMode,
                             std::span<const double>, const Homography&) {
    internal_error("kavro: the perspective warp kernel is not available in this build");
}

}  // namespace kavro
