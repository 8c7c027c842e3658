// Dispatcher cases: flips, transpose and quarter turns.
#include "dispatch/cases.hpp"
#include "geo/geo_op.hpp"

namespace kavro {

namespace {
// Flips and transpose draw nothing from the stream; each records an empty parameter object under
// R's name, then hands its fixed op to apply_geo_op.
template <class R>
Status apply_flip(GeoOp op, Sample& sample, bool remove_invisible) {
    push_applied_record(sample.applied, record_name<R>, ParamValue::object());
    return apply_geo_op(sample, op, remove_invisible);
}
}  // namespace

Status dispatch_case(const HorizontalFlip&, Sample& sample, RandomStream&, bool remove_invisible) {
    return apply_flip<HorizontalFlip>(geo::HFlip{}, sample, remove_invisible);
}

Status dispatch_case(const VerticalFlip&, Sample& sample, RandomStream&, bool remove_invisible) {
    return apply_flip<VerticalFlip>(geo::VFlip{}, sample, remove_invisible);
}

Status dispatch_case(const Transpose&, Sample& sample, RandomStream&, bool remove_invisible) {
    return apply_flip<Transpose>(geo::Transpose{}, sample, remove_invisible);
}

Status dispatch_case(const RandomRotate90&, Sample& sample, RandomStream& stream, bool remove_invisible) {
    // The top two bits of one draw give the number of quarter turns.
    const uint64_t k = next_u64(stream) >> 62;
    push_applied_record(sample.applied, "RandomRotate90", ParamValue::object({{"factor", k}}));
    // A factor of 0 is still recorded, but the sample is left unchanged.
    if (k == 0) return {};
    return apply_geo_op(sample, geo::Rot90{static_cast<uint8_t>(k)}, remove_invisible);
}

}  // namespace kavro
