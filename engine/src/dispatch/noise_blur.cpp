// Dispatcher cases: CLAHE, Gaussian noise and Gaussian blur.
#include "dispatch/cases.hpp"

namespace kavro {

Status dispatch_case(const CLAHE&, Sample&, RandomStream&, bool) { transform_not_available("CLAHE"); }

Status dispatch_case(const GaussNoise&, Sample&, RandomStream&, bool) { transform_not_available("GaussNoise"); }

Status dispatch_case(const GaussianBlur&, Sample&, RandomStream&, bool) { transform_not_available("GaussianBlur"); }

}  // namespace kavro
