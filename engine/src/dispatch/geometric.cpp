// Dispatcher cases: Crops, resizes and padding.
#include "dispatch/cases.hpp"

namespace kavro {

// None of these cases reads its sample, its stream or its flag; each passes only its own name to
// transform_not_available, and none takes an output of the stream.
Status dispatch_case(const RandomCrop&, Sample&, RandomStream&, bool) { transform_not_available("RandomCrop"); }

Status dispatch_case(const CenterCrop&, Sample&, RandomStream&, bool) { transform_not_available("CenterCrop"); }

Status dispatch_case(const RandomResizedCrop&, Sample&, RandomStream&, bool) { transform_not_available("RandomResizedCrop"); }

Status dispatch_case(const Resize&, Sample&, RandomStream&, bool) { transform_not_available("Resize"); }

Status dispatch_case(const LongestMaxSize&, Sample&, RandomStream&, bool) { transform_not_available("LongestMaxSize"); }

Status dispatch_case(const SmallestMaxSize&, Sample&, RandomStream&, bool) { transform_not_available("SmallestMaxSize"); }

Status dispatch_case(const PadIfNeeded&, Sample&, RandomStream&, bool) { transform_not_available("PadIfNeeded"); }

}  // namespace kavro
