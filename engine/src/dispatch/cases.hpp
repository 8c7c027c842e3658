#pragma once
// The dispatcher cases of the non-composition transforms, one overload per
// record, declared from the transform list. A case is defined in the file of
// its kernel family, cases_<family>.cpp beside this one (the family of ops/):
// draws, record, then the op or the photometric pass.
#include <utility>

#include "core/error.hpp"
#include "core/rng.hpp"
#include "dispatch/run_options.hpp"
#include "geo/sample.hpp"
#include "records/transform.hpp"

namespace kavro {

#define KAVRO_DECLARE_CASE(name, kind)                                                                \
    KAVRO_IF_LEAF(kind, Status dispatch_case(const name& t, Sample& sample, RandomStream& stream, \
                                             const RunOptions& run);)
KAVRO_TRANSFORMS(KAVRO_DECLARE_CASE)
#undef KAVRO_DECLARE_CASE

// Pushes the applied record of the transform `t`, named by its record type,
// with the parameters that `params()` returns. A run that does not record
// never calls it: the records' values and lists are not built for nothing.
template <class R, class Params>
void push_record(Sample& sample, const R&, Params&& params) {
    if (sample.applied.is_on()) push_applied_record(sample.applied, record_name<R>, params());
}

// The record of a crop: the corners of its rectangle in the input.
inline ParamValue crop_record(const PixelRect& r) {
    return ParamValue::object({{"x_min", r.x_min}, {"y_min", r.y_min}, {"x_max", r.x_max}, {"y_max", r.y_max}});
}

// The warp field group of a warp record (interpolation, mask_interpolation,
// border_mode, fill, fill_mask), copied onto its geometric op.
template <class Op, class R>
void copy_warp_fields(const R& t, Op& op) {
    op.interpolation = t.interpolation;
    op.mask_interpolation = t.mask_interpolation;
    op.border_mode = t.border_mode;
    op.fill = t.fill;
    op.fill_mask = t.fill_mask;
}

}  // namespace kavro
