#pragma once
// The dispatcher cases of the non-composition transforms, one overload per
// record. Each family lives in its own file beside this one: draws, record,
// then the op or the photometric pass.
#include "core/error.hpp"
#include "core/rng.hpp"
#include "geo/sample.hpp"
#include "records/transform.hpp"

namespace kavro {

Status dispatch_case(const HorizontalFlip& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const VerticalFlip& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Transpose& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const RandomRotate90& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const RandomCrop& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const CenterCrop& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const RandomResizedCrop& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Resize& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const LongestMaxSize& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const SmallestMaxSize& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const PadIfNeeded& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Rotate& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Affine& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const ShiftScaleRotate& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Perspective& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const ElasticTransform& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const ColorJitter& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const RandomBrightnessContrast& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const HueSaturationValue& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const RandomGamma& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const CLAHE& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const GaussNoise& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const ToGray& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const CoarseDropout& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const Normalize& t, Sample& sample, RandomStream& stream, bool remove_invisible);
Status dispatch_case(const GaussianBlur& t, Sample& sample, RandomStream& stream, bool remove_invisible);

}  // namespace kavro
