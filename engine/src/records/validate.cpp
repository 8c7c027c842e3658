/*
 * Checks a parsed transform tree against the value ranges and size limits that the dispatcher and
 * the kernels assume, and returns the first failure as an invalid-parameter error.
 * validate_transform visits the variant, checks p and, for compositions, the nesting depth. It
 * then calls the check_record overload for the record's type. The composition overloads call back
 * into validate_transform for each child at one depth higher, so the subtree is walked depth-first
 * and the walk stops at the first error. Shared helpers check ranges, pixel sizes and fill lists,
 * and build messages of the form "<type>.<field>: ...".
 */
#include "records/validate.hpp"

#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/number_text.hpp"

namespace kavro {
namespace {

// Limits the dispatcher and the kernels rely on.
constexpr uint64_t kMaxPixelsPerSide = 1048576;
constexpr uint64_t kMaxNestingDepth = 32;  // compositions stand at depths 0..32
// Upper bound on SomeOf.n that holds even with replace=True, where the child count gives no bound.
constexpr uint64_t kMaxSomeOfN = 1024;
// Cap on num_holes_range.hi in CoarseDropout; the lower end may be 0.
constexpr uint64_t kMaxDropoutHoles = 4096;
// Applies to each of the two tile_grid_size values on its own, so the grid is at most 256 x 256
// tiles.
constexpr uint64_t kMaxClaheTiles = 256;
// Upper bound on blur_limit.hi; the derived-kernel check below keeps sigma-derived kernels within
// the same size.
constexpr uint64_t kMaxBlurKernel = 1023;
// With blur_limit (0, 0) the kernel is 2*trunc(3.5*sigma)+1 taps; a radius of
// 512 would make it 1025, past kMaxBlurKernel. 146 is the largest integral
// sigma that stays inside, quoted in the message.
constexpr double kMaxDerivedRadius = 512.0;
constexpr uint64_t kMaxDerivedSigma = 146;

using std::string;
using std::string_view;

// Wraps a message as an invalid-parameter Status; every check below fails through this.
Status fail(string message) { return err(CoreError::invalid_parameter(std::move(message))); }

// Joins the pieces in order, e.g. cat({"Resize", ".", "height"}) gives "Resize.height".
string cat(std::initializer_list<string_view> parts) {
    string out;
    for (string_view part : parts) out += part;
    return out;
}

string dec(uint64_t v) { return std::to_string(v); }

// R: a range is usable only when both ends are finite and ordered.
Status check_range(string_view t, string_view field, const F64Pair& r) {
    // NaN or an infinity at either end fails, and so does lo > hi; lo == hi passes, so (0.5, 0.2)
    // fails and (0.3, 0.3) passes.
    if (std::isfinite(r.lo) && std::isfinite(r.hi) && r.lo <= r.hi) return {};
    return fail(cat({t, ".", field, ": invalid range ", json::format_debug_pair(r.lo, r.hi),
                     " (need finite lo <= hi)"}));
}

// S: one side of an output or a pad target.
Status check_size(string_view t, string_view field, uint64_t v) {
    // Only an upper bound: 0 passes here, so callers that need a positive size test for zero
    // themselves, as check_output_size does.
    if (v <= kMaxPixelsPerSide) return {};
    return fail(cat({t, ".", field, " = ", dec(v), " exceeds kavro' limit of ", dec(kMaxPixelsPerSide), " px"}));
}

// HW: the output size of the crops and resizes.
Status check_output_size(string_view t, uint64_t height, uint64_t width) {
    // Zero is tested before the limit, so 0x5000000 reports the zero rather than the oversized
    // width.
    if (height == 0 || width == 0) {
        return fail(cat({t, ": height and width must be > 0, got ", dec(height), "x", dec(width)}));
    }
    // Height is checked before width, so when both are too large only the height is reported.
    KAVRO_TRY(check_size(t, "height", height));
    return check_size(t, "width", width);
}

// L: a fill list is read channel by channel and must give every channel a number.
Status check_fill_list(string_view label, std::span<const double> fill) {
    // An empty list fails first, since it would give no channel a value.
    if (fill.empty()) return fail(cat({label, ".fill must not be empty"}));
    for (double v : fill) {
        // The first non-finite entry ends the loop, but the message prints the whole list.
        if (!std::isfinite(v)) {
            return fail(cat({label, ".fill must be finite, got ", json::format_debug_list(fill)}));
        }
    }
    return {};
}

// Label for mask-fill errors, e.g. "Rotate (fill_mask).fill must not be empty".
string fill_mask_label(string_view t) { return cat({t, " (fill_mask)"}); }

// F: the image fill, then the mask fill under its own label.
Status check_fills(string_view t, const std::vector<double>& fill, const std::vector<double>& fill_mask) {
    // The image fill is checked first; an error there hides any error in the mask fill.
    KAVRO_TRY(check_fill_list(t, fill));
    return check_fill_list(fill_mask_label(t), fill_mask);
}

// Validates each child at depth + 1, in list order, and returns the first child's failure; an
// empty list passes.
Status check_children(const std::vector<Transform>& children, uint64_t depth) {
    for (const Transform& child : children) KAVRO_TRY(validate_transform(child, depth + 1));
    return {};
}

// ---- Per-variant checks ---------------------------------------------------
// Each runs after the probability and nesting checks, with t the type name.

Status check_record(string_view, const Compose& r, uint64_t depth) { return check_children(r.transforms, depth); }
Status check_record(string_view, const OneOf& r, uint64_t depth) { return check_children(r.transforms, depth); }
Status check_record(string_view, const Sequential& r, uint64_t depth) {
    return check_children(r.transforms, depth);
}

Status check_record(string_view t, const SomeOf& r, uint64_t depth) {
    // Children are checked first, so an invalid child is reported before any problem with n.
    KAVRO_TRY(check_children(r.transforms, depth));
    // Without replacement, n may not exceed the child count: 3 transforms with n = 4 fail unless
    // replace is true.
    if (!r.replace && r.n > r.transforms.size()) {
        return fail(cat({t, ": n = ", dec(r.n), " > ", dec(r.transforms.size()), " transforms (use replace=True)"}));
    }
    // This bound holds in both modes; with replace=True it is the only upper limit on n.
    if (r.n > kMaxSomeOfN) {
        return fail(cat({t, ": n = ", dec(r.n), " exceeds the limit of ", dec(kMaxSomeOfN)}));
    }
    return {};
}

// These records have no parameter beyond p, which the dispatcher has already checked.
Status check_record(string_view, const HorizontalFlip&, uint64_t) { return {}; }
Status check_record(string_view, const VerticalFlip&, uint64_t) { return {}; }
Status check_record(string_view, const Transpose&, uint64_t) { return {}; }
Status check_record(string_view, const RandomRotate90&, uint64_t) { return {}; }

Status check_crop(string_view t, const CropFields& r) {
    // Size first, then both fills; RandomCrop and CenterCrop both come here through their
    // CropFields.
    KAVRO_TRY(check_output_size(t, r.height, r.width));
    return check_fills(t, r.fill, r.fill_mask);
}
Status check_record(string_view t, const RandomCrop& r, uint64_t) { return check_crop(t, r); }
Status check_record(string_view t, const CenterCrop& r, uint64_t) { return check_crop(t, r); }

Status check_record(string_view t, const RandomResizedCrop& r, uint64_t) {
    KAVRO_TRY(check_output_size(t, r.height, r.width));
    KAVRO_TRY(check_range(t, "scale", r.scale));
    KAVRO_TRY(check_range(t, "ratio", r.ratio));
    // Tested after check_range, so lo <= hi holds and a positive lo makes the whole range
    // positive; a lower end of 0 fails.
    if (r.scale.lo <= 0.0 || r.ratio.lo <= 0.0) return fail(cat({t, ": scale and ratio must be positive"}));
    return {};
}

Status check_record(string_view t, const Resize& r, uint64_t) { return check_output_size(t, r.height, r.width); }

Status check_max_size(string_view t, const MaxSizeFields& r) {
    bool has_zero = false;
    // Scans every entry for zero before the limit loop, so a zero anywhere is reported ahead of an
    // oversized entry.
    for (uint64_t v : r.max_size) has_zero = has_zero || v == 0;
    if (r.max_size.empty() || has_zero) return fail(cat({t, ".max_size must be non-empty and > 0"}));
    for (uint64_t v : r.max_size) KAVRO_TRY(check_size(t, "max_size", v));
    return {};
}
Status check_record(string_view t, const LongestMaxSize& r, uint64_t) { return check_max_size(t, r); }
Status check_record(string_view t, const SmallestMaxSize& r, uint64_t) { return check_max_size(t, r); }

Status check_record(string_view t, const PadIfNeeded& r, uint64_t) {
    KAVRO_TRY(check_fills(t, r.fill, r.fill_mask));
    // Only a divisor that is present can be zero; an absent one is skipped here and treated as 1
    // below.
    if ((r.pad_height_divisor && *r.pad_height_divisor == 0) || (r.pad_width_divisor && *r.pad_width_divisor == 0)) {
        return fail(cat({t, ": divisors must be > 0"}));
    }
    // An absent divisor pads to a multiple of 1, which is no constraint.
    KAVRO_TRY(check_size(t, "min_height", r.min_height));
    // min_height and min_width may be 0, since check_size sets no lower bound.
    KAVRO_TRY(check_size(t, "min_width", r.min_width));
    KAVRO_TRY(check_size(t, "pad_height_divisor", r.pad_height_divisor.value_or(1)));
    return check_size(t, "pad_width_divisor", r.pad_width_divisor.value_or(1));
}

Status check_record(string_view t, const Rotate& r, uint64_t) {
    KAVRO_TRY(check_range(t, "limit", r.limit));
    KAVRO_TRY(check_fills(t, r.fill, r.fill_mask));
    // Both may be false or either one true; only the pair together is refused.
    if (r.fit_output && r.crop_border) return fail(cat({t, ": fit_output and crop_border are mutually exclusive"}));
    return {};
}

// Largest absolute value of the two ends, e.g. (-95, 10) gives 95, so a range reaching past 90 on
// either side of zero is caught.
double max_magnitude(const F64Pair& r) { return std::fmax(std::fabs(r.lo), std::fabs(r.hi)); }

Status check_record(string_view t, const Affine& r, uint64_t) {
    KAVRO_TRY(check_range(t, "scale_x", r.scale_x));
    KAVRO_TRY(check_range(t, "scale_y", r.scale_y));
    KAVRO_TRY(check_range(t, "translate_x", r.translate_x));
    KAVRO_TRY(check_range(t, "translate_y", r.translate_y));
    KAVRO_TRY(check_range(t, "rotate", r.rotate));
    KAVRO_TRY(check_range(t, "shear_x", r.shear_x));
    KAVRO_TRY(check_range(t, "shear_y", r.shear_y));
    // Tested after the ranges, so lo > 0 makes hi > 0 as well.
    if (r.scale_x.lo <= 0.0 || r.scale_y.lo <= 0.0) return fail(cat({t, ": scale must be > 0"}));
    // A shear of 90 degrees has an infinite tangent.
    if (max_magnitude(r.shear_x) >= 90.0 || max_magnitude(r.shear_y) >= 90.0) {
        return fail(cat({t, ": |shear| must be < 90 degrees"}));
    }
    // Fills are checked last, after every geometric range has passed.
    return check_fills(t, r.fill, r.fill_mask);
}

Status check_record(string_view t, const ShiftScaleRotate& r, uint64_t) {
    KAVRO_TRY(check_range(t, "shift_limit_x", r.shift_limit_x));
    KAVRO_TRY(check_range(t, "shift_limit_y", r.shift_limit_y));
    KAVRO_TRY(check_range(t, "scale_limit", r.scale_limit));
    KAVRO_TRY(check_range(t, "rotate_limit", r.rotate_limit));
    // scale_limit holds the scale factors themselves, so the bound is 0; the
    // message keeps its established words.
    if (r.scale_limit.lo <= 0.0) return fail(cat({t, ": scale must stay > 0 (scale_limit lower bound > -1)"}));
    return check_fills(t, r.fill, r.fill_mask);
}

Status check_record(string_view t, const Perspective& r, uint64_t) {
    KAVRO_TRY(check_range(t, "scale", r.scale));
    // Unlike the scale checks of Affine and RandomResizedCrop, a lower end of exactly 0 is allowed
    // here.
    if (r.scale.lo < 0.0) return fail(cat({t, ".scale must be >= 0"}));
    return check_fills(t, r.fill, r.fill_mask);
}

Status check_record(string_view t, const ElasticTransform& r, uint64_t) {
    // The negated form makes a NaN sigma fail, and sigma must be strictly positive; alpha may be
    // any finite value, zero or negative included.
    if (!std::isfinite(r.alpha) || !(std::isfinite(r.sigma) && r.sigma > 0.0)) {
        return fail(cat({t, ": alpha must be finite and sigma finite and > 0 (got alpha=",
                         json::format_single_f64(r.alpha), ", sigma=", json::format_single_f64(r.sigma), ")"}));
    }
    return check_fills(t, r.fill, r.fill_mask);
}

Status check_record(string_view t, const ColorJitter& r, uint64_t) {
    // Points at the three factor ranges so one loop gives each the same two checks, with its own
    // field name in the messages.
    const std::pair<string_view, const F64Pair*> factors[] = {
        {"brightness", &r.brightness}, {"contrast", &r.contrast}, {"saturation", &r.saturation}};
    for (const auto& [field, range] : factors) {
        KAVRO_TRY(check_range(t, field, *range));
        // Only the lower end is tested; check_range has already ensured hi >= lo.
        if (range->lo < 0.0) return fail(cat({t, ".", field, ": factors must be >= 0"}));
    }
    KAVRO_TRY(check_range(t, "hue", r.hue));
    // With lo <= hi known, testing lo against -0.5 and hi against 0.5 keeps the whole range inside
    // the interval.
    if (r.hue.lo < -0.5 || r.hue.hi > 0.5) return fail(cat({t, ".hue must lie in [-0.5, 0.5]"}));
    return {};
}

Status check_record(string_view t, const RandomBrightnessContrast& r, uint64_t) {
    // Only finiteness and order are required; the limits may be negative.
    KAVRO_TRY(check_range(t, "brightness_limit", r.brightness_limit));
    return check_range(t, "contrast_limit", r.contrast_limit);
}

Status check_record(string_view t, const HueSaturationValue& r, uint64_t) {
    KAVRO_TRY(check_range(t, "hue_shift_limit", r.hue_shift_limit));
    KAVRO_TRY(check_range(t, "sat_shift_limit", r.sat_shift_limit));
    return check_range(t, "val_shift_limit", r.val_shift_limit);
}

Status check_record(string_view t, const RandomGamma& r, uint64_t) {
    KAVRO_TRY(check_range(t, "gamma_limit", r.gamma_limit));
    // A gamma of 0 or below fails; since lo <= hi, the whole range is then positive.
    if (r.gamma_limit.lo <= 0.0) return fail(cat({t, ".gamma_limit must be > 0"}));
    return {};
}

Status check_record(string_view t, const CLAHE& r, uint64_t) {
    KAVRO_TRY(check_range(t, "clip_limit", r.clip_limit));
    // Each of the two tile_grid_size values must be in 1..256; they are not compared with each
    // other.
    if (r.clip_limit.lo < 0.0 || r.tile_grid_size.lo == 0 || r.tile_grid_size.hi == 0) {
        return fail(cat({t, ": clip_limit must be >= 0 and the tile grid non-empty"}));
    }
    if (r.tile_grid_size.lo > kMaxClaheTiles || r.tile_grid_size.hi > kMaxClaheTiles) {
        return fail(cat({t, ".tile_grid_size: at most ", dec(kMaxClaheTiles), " tiles per axis"}));
    }
    return {};
}

Status check_record(string_view t, const GaussNoise& r, uint64_t) {
    KAVRO_TRY(check_range(t, "std_range", r.std_range));
    KAVRO_TRY(check_range(t, "mean_range", r.mean_range));
    // Written with ! so a NaN noise_scale_factor fails; 1.0 passes, 0.0 does not.
    if (r.std_range.lo < 0.0 || !(r.noise_scale_factor > 0.0 && r.noise_scale_factor <= 1.0)) {
        return fail(cat({t, ": std must be >= 0 and noise_scale_factor in (0, 1]"}));
    }
    return {};
}

Status check_record(string_view t, const ToGray& r, uint64_t) {
    // Only zero is refused; no upper bound is placed on the channel count.
    if (r.num_output_channels == 0) return fail(cat({t, ".num_output_channels must be > 0"}));
    return {};
}

Status check_record(string_view t, const CoarseDropout& r, uint64_t) {
    // num_holes_range is unsigned, so only its order and the upper cap need checking; lo = 0 is
    // allowed.
    if (r.num_holes_range.lo > r.num_holes_range.hi) return fail(cat({t, ".num_holes_range: lo > hi"}));
    if (r.num_holes_range.hi > kMaxDropoutHoles) {
        return fail(cat({t, ".num_holes_range: at most ", dec(kMaxDropoutHoles), " holes"}));
    }
    // A fill given as a mode name skips the numeric list check; the name itself is checked last.
    if (!r.fill.is_mode()) KAVRO_TRY(check_fill_list(t, r.fill.values()));
    // fill_mask is optional in this record, so it is checked only when present.
    if (r.fill_mask) KAVRO_TRY(check_fill_list(fill_mask_label(t), *r.fill_mask));
    KAVRO_TRY(check_range(t, "hole_height_range", r.hole_height_range));
    KAVRO_TRY(check_range(t, "hole_width_range", r.hole_width_range));
    if (r.hole_height_range.lo < 0.0 || r.hole_width_range.lo < 0.0) {
        return fail(cat({t, ": hole sizes must be >= 0"}));
    }
    // Mode names are matched exactly; "Random" is not a mode.
    if (r.fill.is_mode() && r.fill.mode() != "random" && r.fill.mode() != "random_uniform") {
        return fail(cat({t, ".fill: unsupported mode ", json::format_debug_string(r.fill.mode()),
                         " (use a value, \"random\" or \"random_uniform\")"}));
    }
    return {};
}

Status check_record(string_view t, const Normalize& r, uint64_t) {
    // Emptiness, then zeros, then finiteness: a NaN std does not compare equal to 0, so it reaches
    // the finite check.
    if (r.mean.empty() || r.std.empty()) return fail(cat({t, ": mean/std must not be empty"}));
    bool zero = r.max_pixel_value == 0.0;  // -0.0 compares equal, and divides just as badly
    for (double v : r.std) zero = zero || v == 0.0;
    if (zero) return fail(cat({t, ": std and max_pixel_value must be non-zero"}));
    // max_pixel_value and every mean and std entry must be finite; one infinite value fails the
    // record.
    bool finite = std::isfinite(r.max_pixel_value);
    for (double v : r.mean) finite = finite && std::isfinite(v);
    for (double v : r.std) finite = finite && std::isfinite(v);
    if (!finite) return fail(cat({t, ": mean, std and max_pixel_value must be finite"}));
    return {};
}

Status check_record(string_view t, const GaussianBlur& r, uint64_t) {
    // blur_limit is unsigned, so only its order is checked before sigma_limit must be finite and
    // ordered.
    if (r.blur_limit.lo > r.blur_limit.hi) return fail(cat({t, ".blur_limit: lo > hi"}));
    KAVRO_TRY(check_range(t, "sigma_limit", r.sigma_limit));
    // Since lo <= hi, hi == 0 means blur_limit is (0, 0), the case where the kernel size comes
    // from sigma.
    const bool size_from_sigma = r.blur_limit.hi == 0;
    // A negative lower sigma always fails; a sigma_limit of (0, 0) fails only when the size is
    // derived from it.
    if (r.sigma_limit.lo < 0.0 || (size_from_sigma && r.sigma_limit.hi <= 0.0)) {
        return fail(cat({t, ": need sigma > 0 when blur_limit is (0, 0)"}));
    }
    // Checked after the sigma tests, so a blur_limit over 1023 together with a bad sigma reports
    // the sigma.
    if (r.blur_limit.hi > kMaxBlurKernel) {
        return fail(cat({t, ".blur_limit: kernel sizes up to ", dec(kMaxBlurKernel)}));
    }
    // sigma_limit.hi is finite and positive here. trunc(x) >= 512 exactly when
    // x >= 512, and a product that overflows to inf fails as it should.
    if (size_from_sigma && std::trunc(3.5 * r.sigma_limit.hi) >= kMaxDerivedRadius) {
        return fail(cat({t, ".sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= ",
                         dec(kMaxBlurKernel), " (sigma <= ", dec(kMaxDerivedSigma), ")"}));
    }
    return {};
}

}  // namespace

Status validate_transform(const Transform& transform, uint64_t depth) {
    // The generic lambda resolves each record type to its own check_record overload at compile
    // time.
    return std::visit(
        [depth](const auto& record) -> Status {
            using R = std::decay_t<decltype(record)>;
            // The type name used as the prefix of every message for this record.
            constexpr string_view t = record_name<R>;
            // Written so that NaN fails too.
            if (!(record.p >= 0.0 && record.p <= 1.0)) {
                return fail(cat({t, ".p must be in [0, 1], got ", json::format_single_f64(record.p)}));
            }
            // The dispatcher recurses once per composition level; only
            // compositions count, so leaves below the deepest one are fine.
            if constexpr (is_composition<R>) {
                if (depth > kMaxNestingDepth) {
                    return fail("compositions are nested more than " + dec(kMaxNestingDepth) + " levels deep");
                }
            }
            // Depth is passed on so that compositions can validate their children one level
            // deeper.
            return check_record(t, record, depth);
        },
        transform.v);
}

}  // namespace kavro
