#pragma once
// Range and limit checks of a transform (and a composition's subtree), run
// once when a pipeline or a transform is created.
#include <cstdint>

#include "core/error.hpp"
#include "records/transform.hpp"

namespace kavro {

// The first failure as an InvalidParameter error; depth is 0 for the transform
// handed in and one more per composition level below it.
Status validate_transform(const Transform& transform, uint64_t depth);

}  // namespace kavro
