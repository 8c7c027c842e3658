#include "geo/displacement_annotations.hpp"

namespace kavro {

void move_annotations_by_displacement(Sample&, const geo::Remap&, bool) {
    internal_error("kavro: annotations through displacement fields are not available in this build");
}

}  // namespace kavro
