// Dispatcher cases of the copy family (ops/copy): flips, transpose and quarter
// turns, the crops that keep their size, padding, and CoarseDropout.
#include <algorithm>
#include <span>
#include <string>

#include "dispatch/cases.hpp"
#include "dispatch/dropout_holes.hpp"
#include "dispatch/photometric.hpp"
#include "geo/dropout_boxes.hpp"
#include "geo/geo_op.hpp"
#include "geo/keypoints.hpp"
#include "dispatch/pad_if_needed.hpp"
#include "ops/copy/dropout.hpp"

namespace kavro {

namespace {

template <class R>
Status apply_flip(const R& t, GeoOp op, Sample& sample, const RunOptions& run) {
    push_record(sample, t, [&] { return ParamValue::object(); });
    return apply_geo_op(sample, op, run.remove_invisible);
}

// RandomCrop and CenterCrop: optional padding, the size check, the origin
// (drawn or centred), the record and the crop.
template <class R>
Status apply_crop(const R& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    uint64_t H = sample.image.height(), W = sample.image.width();
    if (t.pad_if_needed && (t.height > H || t.width > W)) {
        // The padding has no record of its own; the crop's record gives its
        // rectangle in the padded image.
        const geo::Pad pad = compute_pad_if_needed(stream, H, W, t.height, t.width, t.pad_position, t.border_mode,
                                                   t.fill, t.fill_mask);
        KAVRO_TRY(apply_geo_op(sample, pad, run.remove_invisible));
        H = sample.image.height();
        W = sample.image.width();
    }
    if (t.height > H || t.width > W) {
        return err(CoreError::invalid_input(std::string(record_name<R>) + ": crop size " + std::to_string(t.height) +
                                            "x" + std::to_string(t.width) + " is larger than the " +
                                            std::to_string(H) + "x" + std::to_string(W) + " image"));
    }
    uint64_t y_min, x_min;
    if constexpr (std::is_same_v<R, RandomCrop>) {
        y_min = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(H - t.height)));
        x_min = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(W - t.width)));
    } else {
        y_min = (H - t.height) / 2;
        x_min = (W - t.width) / 2;
    }
    const PixelRect rect{x_min, y_min, x_min + t.width, y_min + t.height};
    push_record(sample, t, [&] { return crop_record(rect); });
    const geo::CropResize op{rect, {t.height, t.width}, Interpolation::Linear, Interpolation::Nearest};
    return apply_geo_op(sample, op, run.remove_invisible);
}

// A needed side: at least `minimum`, then up to a multiple of the divisor.
uint64_t needed_side(uint64_t side, uint64_t minimum, const std::optional<uint64_t>& divisor) {
    uint64_t need = std::max(side, minimum);
    if (divisor) {
        const uint64_t d = *divisor;
        if (d == 0) internal_error("kavro: " + std::string(record_name<PadIfNeeded>) + " divisor is 0");
        need = (need + d - 1) / d * d;
    }
    return need;
}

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

Status dispatch_case(const RandomCrop& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    return apply_crop(t, sample, stream, run);
}

Status dispatch_case(const CenterCrop& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    return apply_crop(t, sample, stream, run);
}

Status dispatch_case(const PadIfNeeded& t, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const uint64_t H = sample.image.height(), W = sample.image.width();
    const uint64_t need_h = needed_side(H, t.min_height, t.pad_height_divisor);
    const uint64_t need_w = needed_side(W, t.min_width, t.pad_width_divisor);
    const geo::Pad pad =
        compute_pad_if_needed(stream, H, W, need_h, need_w, t.position, t.border_mode, t.fill, t.fill_mask);
    push_record(sample, t, [&] {
        return ParamValue::object({{"top", pad.top}, {"bottom", pad.bottom}, {"left", pad.left},
                                   {"right", pad.right}});
    });
    if (pad.top + pad.bottom + pad.left + pad.right == 0) return {};
    return apply_geo_op(sample, pad, run.remove_invisible);
}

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

}  // namespace kavro
