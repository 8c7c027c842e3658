// Dispatcher cases: Rotate, Affine, ShiftScaleRotate and Perspective.
#include "dispatch/cases.hpp"

namespace kavro {

Status dispatch_case(const Rotate&, Sample&, RandomStream&, bool) { transform_not_available("Rotate"); }

Status dispatch_case(const Affine&, Sample&, RandomStream&, bool) { transform_not_available("Affine"); }

Status dispatch_case(const ShiftScaleRotate&, Sample&, RandomStream&, bool) { transform_not_available("ShiftScaleRotate"); }

Status dispatch_case(const Perspective&, Sample&, RandomStream&, bool) { transform_not_available("Perspective"); }

}  // namespace kavro
