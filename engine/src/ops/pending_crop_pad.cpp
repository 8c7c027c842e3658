// Stand-in until the crop and pad kernels land, so that the engine builds and
// runs every transform that does not need them. Delete it when they arrive.
#include <string>

#include "core/error.hpp"
#include "ops/crop_pad.hpp"

namespace kavro {

ImageBuffer crop_image(const ImageBuffer&, uint64_t, uint64_t, uint64_t, uint64_t) {
    internal_error("kavro: the crop kernel is not available in this build");
}

ImageBuffer pad_image(const ImageBuffer&, uint64_t, uint64_t, uint64_t, uint64_t, BorderMode,
                      std::span<const double>) {
    internal_error("kavro: the pad kernel is not available in this build");
}

}  // namespace kavro
