// Dispatcher cases: CoarseDropout and Normalize.
#include "dispatch/cases.hpp"

namespace kavro {

Status dispatch_case(const CoarseDropout&, Sample&, RandomStream&, bool) { transform_not_available("CoarseDropout"); }

Status dispatch_case(const Normalize&, Sample&, RandomStream&, bool) { transform_not_available("Normalize"); }

}  // namespace kavro
