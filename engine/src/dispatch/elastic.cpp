// Dispatcher cases: ElasticTransform.
#include "dispatch/cases.hpp"

namespace kavro {

Status dispatch_case(const ElasticTransform&, Sample&, RandomStream&, bool) { transform_not_available("ElasticTransform"); }

}  // namespace kavro
