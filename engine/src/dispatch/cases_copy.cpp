// Dispatcher cases: flips, transpose and quarter turns.
#include "dispatch/cases.hpp"
#include "geo/geo_op.hpp"

namespace kavro {

namespace {
template <class R>
Status apply_flip(const R& t, GeoOp op, Sample& sample, const RunOptions& run) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    return apply_geo_op(sample, op, run.remove_invisible);
}
}  // namespace

Status dispatch_case(const HorizontalFlip& t, Sample& sample, RandomStream&, const RunOptions& run) {
    return apply_flip(t, geo::HFlip{}, sample, run);
}

Status dispatch_case(const VerticalFlip& t, Sample& sample, RandomStream&, const RunOptions& run) {
    return apply_flip(t, geo::VFlip{}, sample, run);
}

Status dispatch_case(const Transpose& t, Sample& sample, RandomStream&, const RunOptions& run) {
    return apply_flip(t, geo::Transpose{}, sample, run);
}

Status dispatch_case(const RandomRotate90& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    // The top two bits of one draw give the number of quarter turns.
    const uint64_t k = next_u64(stream) >> 62;
    push_record(sample, t, [&] { return ParamValue::object({{"factor", k}}); });
    if (k == 0) return {};
    return apply_geo_op(sample, geo::Rot90{static_cast<uint8_t>(k)}, run.remove_invisible);
}

}  // namespace kavro
