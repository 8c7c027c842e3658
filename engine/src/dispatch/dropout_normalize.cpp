// Dispatcher cases: CoarseDropout and Normalize.
#include <span>

#include "dispatch/cases.hpp"
#include "dispatch/dropout_holes.hpp"
#include "dispatch/photometric.hpp"
#include "geo/dropout_boxes.hpp"
#include "geo/keypoints.hpp"
#include "ops/color/normalize.hpp"
#include "ops/copy/dropout.hpp"

namespace kavro {

namespace {

// The kernel's form of a fill: a value list, or one of the two random modes
// the validator lets through.
HoleFill hole_fill_of(const DropoutFill& fill) {
    if (!fill.is_mode()) return HoleFill::Values;
    return fill.mode() == "random_uniform" ? HoleFill::RandomUniform : HoleFill::Random;
}

std::span<const double> fill_values_of(const DropoutFill& fill) {
    return fill.is_mode() ? std::span<const double>() : std::span<const double>(fill.values());
}

}  // namespace

Status dispatch_case(const CoarseDropout& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    // The validator keeps the count range within 0 .. 4096, so both bounds fit.
    const auto n = static_cast<uint64_t>(draw_uniform_int(stream, static_cast<int64_t>(t.num_holes_range.lo),
                                                          static_cast<int64_t>(t.num_holes_range.hi)));
    // The height range alone picks the unit of both ranges; NaN is fraction mode.
    const bool pixel_mode = t.hole_height_range.hi >= 1.0;
    const std::vector<PixelRect> holes =
        sample_dropout_holes(n, pixel_mode, stream, t.hole_height_range, H, t.hole_width_range, W);
    const uint64_t seed = next_u64(stream);

    push_record(sample, t, [&] {
        ParamValue::Array recorded;
        recorded.reserve(holes.size());
        for (const PixelRect& h : holes) {
            const uint64_t corners[4] = {h.x_min, h.y_min, h.x_max, h.y_max};
            recorded.push_back(ParamValue::u64_array(corners));
        }
        return ParamValue::object({{"holes", ParamValue(std::move(recorded))}});
    });
    if (holes.empty()) return {};

    const HoleFill fill = hole_fill_of(t.fill);
    const std::span<const double> values = fill_values_of(t.fill);
    KAVRO_TRY(apply_photometric_seeded<CoarseDropout>(
        sample, seed, [&](ImageBuffer& b, RandomStream& s) { fill_dropout_holes(b, holes, fill, values, s); }));
    if (t.fill_mask) {
        // Masks take the mask values only, never a random fill; the one stream
        // is there for the fill's signature and stays untouched.
        RandomStream mask_stream = seed_random_stream(seed);
        for (ImageBuffer& mask : sample.masks)
            fill_dropout_holes(mask, holes, HoleFill::Values, *t.fill_mask, mask_stream);
    }
    if (!sample.boxes.empty() && t.bbox_handling != BboxHandling::Keep) {
        update_bboxes_after_dropout(sample.boxes, holes, H, W, t.bbox_handling == BboxHandling::Shrink);
    }
    const bool drop_keypoints = t.keypoint_handling == KeypointHandling::Remove ||
                                (t.keypoint_handling == KeypointHandling::Auto && run.remove_invisible);
    if (drop_keypoints) drop_keypoints_in_holes(sample.keypoints, holes);
    return {};
}

Status dispatch_case(const Normalize& t, Sample& sample, RandomStream&, const RunOptions&) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    // Each buffer is replaced as soon as it is done.
    return apply_photometric<Normalize>(sample, [&](ImageBuffer& buffer) -> Status {
        if (t.normalization == NormalizationMode::Standard) {
            KAVRO_ASSIGN_OR_RETURN(buffer, normalize_standard(buffer, t.mean, t.std, t.max_pixel_value));
        } else {
            buffer = normalize_by_statistics(buffer, t.normalization);
        }
        return {};
    });
}

}  // namespace kavro
