// Dispatcher cases: Colour transforms.
#include "dispatch/cases.hpp"

namespace kavro {

Status dispatch_case(const ColorJitter&, Sample&, RandomStream&, bool) { transform_not_available("ColorJitter"); }

Status dispatch_case(const RandomBrightnessContrast&, Sample&, RandomStream&, bool) { transform_not_available("RandomBrightnessContrast"); }

Status dispatch_case(const HueSaturationValue&, Sample&, RandomStream&, bool) { transform_not_available("HueSaturationValue"); }

Status dispatch_case(const RandomGamma&, Sample&, RandomStream&, bool) { transform_not_available("RandomGamma"); }

Status dispatch_case(const ToGray&, Sample&, RandomStream&, bool) { transform_not_available("ToGray"); }

}  // namespace kavro
