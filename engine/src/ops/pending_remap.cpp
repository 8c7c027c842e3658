// Stand-in until the displacement remap lands. Delete it when it arrives.
#include "core/error.hpp"
#include "ops/remap.hpp"

namespace kavro {

ImageBuffer remap_displacement(const ImageBuffer&, uint64_t, uint64_t, Interpolation, BorderMode,
                               std::span<const double>, uint64_t, const DisplacementField&,
                               const DisplacementField&) {
    internal_error("kavro: the displacement remap kernel is not available in this build");
}

}  // namespace kavro
