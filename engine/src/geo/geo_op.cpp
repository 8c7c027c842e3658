/*
 * Applies one geometric op to a sample. output_geometry works out, from the op alone, the output
 * size and how annotation points follow: an affine matrix, or a pointer into the op for
 * perspective and remap. apply_geo_op checks that size against the limits, transforms the image,
 * the extra images and the masks through apply_geo_op_to_buffer, and only then moves boxes and
 * keypoints. Masks take the op's mask interpolation and mask fill; images take the ordinary ones.
 */
#include "geo/geo_op.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "geo/displacement_annotations.hpp"
#include "ops/copy/crop_pad.hpp"
#include "ops/copy/flip.hpp"
#include "ops/resize/resize.hpp"
#include "ops/warp/remap.hpp"
#include "ops/warp/warp_image.hpp"

namespace kavro {

namespace {

// How annotations follow an op.
struct PointMap {
    // The kind picks the member that is read: matrix for Affine, perspective for Perspective,
    // remap for Remap; the pointers refer into the op, which must outlive the geometry.
    enum class Kind { Affine, Perspective, Remap } kind = Kind::Affine;
    AffineMatrix matrix;
    const geo::Perspective* perspective = nullptr;
    const geo::Remap* remap = nullptr;
};

struct OutputGeometry {
    uint64_t height = 0;
    uint64_t width = 0;
    PointMap map;
};

// As the matrices below use them, x goes to a*x + b*y + c and y to d*x + e*y + f; HFlip's -1, 0, w
// sends x = 10 in a 100-wide image to 90.
AffineMatrix affine(double a, double b, double c, double d, double e, double f) { return {a, b, c, d, e, f}; }

OutputGeometry output_geometry(const GeoOp& op, uint64_t H, uint64_t W) {
    const double h = static_cast<double>(H);
    const double w = static_cast<double>(W);
    // Starts at the input size with an affine kind; each branch overrides only what its op
    // changes.
    OutputGeometry g{H, W, {}};
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, geo::HFlip>) {
                // The flip is about the image edges, not the last pixel centre, so x = 0 maps to
                // w.
                g.map.matrix = affine(-1, 0, w, 0, 1, 0);
            } else if constexpr (std::is_same_v<T, geo::VFlip>) {
                g.map.matrix = affine(1, 0, 0, 0, -1, h);
            } else if constexpr (std::is_same_v<T, geo::Transpose>) {
                g.map.matrix = affine(0, 1, 0, 1, 0, 0);
                g.height = W;
                g.width = H;
            } else if constexpr (std::is_same_v<T, geo::Rot90>) {
                // k & 3 reduces k to a count of quarter turns from 0 to 3; k = 5 takes case 1.
                switch (o.k & 3) {
                    case 0: g.map.matrix = affine(1, 0, 0, 0, 1, 0); break;
                    case 1: g.map.matrix = affine(0, 1, 0, -1, 0, w); break;
                    case 2: g.map.matrix = affine(-1, 0, w, 0, -1, h); break;
                    default: g.map.matrix = affine(0, -1, h, 1, 0, 0); break;
                }
                // Odd quarter turns swap height and width.
                if (o.k & 1) {
                    g.height = W;
                    g.width = H;
                }
            } else if constexpr (std::is_same_v<T, geo::CropResize>) {
                // The scale per axis runs from the crop rectangle to the output. A 200-wide
                // rectangle into a 100-wide output gives sx = 0.5, and its x_min of 40 lands at 40
                // * 0.5 - 20 = 0.
                const double sx = static_cast<double>(o.out.width) / static_cast<double>(o.rect.width());
                const double sy = static_cast<double>(o.out.height) / static_cast<double>(o.rect.height());
                g.map.matrix = affine(sx, 0, -(static_cast<double>(o.rect.x_min) * sx), 0, sy,
                                      -(static_cast<double>(o.rect.y_min) * sy));
                g.height = o.out.height;
                g.width = o.out.width;
            } else if constexpr (std::is_same_v<T, geo::Pad>) {
                // Padding only shifts points by the left and top pads.
                g.map.matrix = affine(1, 0, static_cast<double>(o.left), 0, 1, static_cast<double>(o.top));
                // Saturating sums: an absurd pad must fail the size check, not wrap around.
                auto sat_add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
                g.height = sat_add(sat_add(o.top, H), o.bottom);
                g.width = sat_add(sat_add(o.left, W), o.right);
            } else if constexpr (std::is_same_v<T, geo::Affine>) {
                g.map.matrix = o.matrix;
                g.height = o.out.height;
                g.width = o.out.width;
            } else if constexpr (std::is_same_v<T, geo::Perspective>) {
                g.map.kind = PointMap::Kind::Perspective;
                g.map.perspective = &o;
                g.height = o.out.height;
                g.width = o.out.width;
            } else {
                g.map.kind = PointMap::Kind::Remap;
                g.map.remap = &o;
            }
        },
        op);
    return g;
}

Result<ImageBuffer> apply_geo_op_to_buffer(const ImageBuffer& src, const GeoOp& op, const PixelSize& out,
                                           bool is_mask) {
    return std::visit(
        [&](const auto& o) -> Result<ImageBuffer> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, geo::HFlip>) {
                return flip_horizontal(src);
            } else if constexpr (std::is_same_v<T, geo::VFlip>) {
                return flip_vertical(src);
            } else if constexpr (std::is_same_v<T, geo::Transpose>) {
                return transpose_image(src);
            } else if constexpr (std::is_same_v<T, geo::Rot90>) {
                return rotate90_image(src, o.k);
            } else if constexpr (std::is_same_v<T, geo::CropResize>) {
                // A rectangle of the output's size is copied, whatever the interpolation.
                if (o.rect.width() == out.width && o.rect.height() == out.height) return crop_image(src, o.rect);
                return resize_image(src, o.rect, out, is_mask ? o.mask_interpolation : o.interpolation);
            } else if constexpr (std::is_same_v<T, geo::Pad>) {
                // The source is placed at the left and top pads inside the padded output.
                const PixelRect placed{o.left, o.top, o.left + src.width(), o.top + src.height()};
                return pad_image(src, placed, out, o.border_mode, is_mask ? o.fill_mask : o.fill);
            } else if constexpr (std::is_same_v<T, geo::Affine>) {
                // The warps take the inverse matrix, mapping output pixels back to the input; a
                // singular matrix fails here, on the image, which is the first buffer transformed.
                const auto inverse = invert_affine(o.matrix);
                if (!inverse) return err(CoreError::invalid_input("affine transform is singular (zero scale?)"));
                return warp_affine(src, *inverse, out, is_mask ? o.mask_interpolation : o.interpolation, o.border_mode,
                                   is_mask ? o.fill_mask : o.fill);
            } else if constexpr (std::is_same_v<T, geo::Perspective>) {
                const auto inverse = invert_homography(o.homography);
                if (!inverse) return err(CoreError::invalid_input("perspective transform is singular"));
                return warp_perspective(src, *inverse, out, is_mask ? o.mask_interpolation : o.interpolation,
                                        o.border_mode, is_mask ? o.fill_mask : o.fill);
            } else {
                // Remap passes the displacement fields on as they are; out equals the input size
                // here.
                return remap_displacement(src, o.dx, o.dy, out,
                                          is_mask ? o.mask_interpolation : o.interpolation, o.border_mode,
                                          is_mask ? o.fill_mask : o.fill);
            }
        },
        op);
}

// Filters in place and keeps the order; keep takes a non-const reference because the mappers
// change the item they judge.
template <class T, class Keep>
void retain_in_order(std::vector<T>& items, Keep keep) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](T& item) { return !keep(item); }), items.end());
}

}  // namespace

// The largest channel count over the image, the extra images and the masks, so the size check
// covers the widest buffer.
uint64_t count_max_channels(const Sample& sample) {
    uint64_t c = sample.image.channels();
    for (const auto& b : sample.extra_images) c = std::max(c, b.channels());
    for (const auto& b : sample.masks) c = std::max(c, b.channels());
    return c;
}

Status apply_geo_op(Sample& sample, const GeoOp& op, bool remove_invisible) {
    const OutputGeometry g = output_geometry(op, sample.image.height(), sample.image.width());
    // A zero side, for example from a crop to a zero output, fails before the limit check.
    if (g.height == 0 || g.width == 0) {
        return err(CoreError::invalid_input("transform would produce an empty " + std::to_string(g.height) + "x" +
                                            std::to_string(g.width) + " image"));
    }
    const uint64_t c_max = count_max_channels(sample);
    // At least one channel is assumed, so a sample without channels is still checked on its area.
    if (g.width > kMaxSide || g.height > kMaxSide || !within_element_limit(g.height, g.width, std::max<uint64_t>(c_max, 1)))
        return err(size_limit_error("the transformed image", g.height, g.width, c_max));

    // Each buffer is replaced by its output at the shared output size.
    auto transform_buffer = [&](ImageBuffer& buffer, bool is_mask) -> Status {
        KAVRO_ASSIGN_OR_RETURN(ImageBuffer out, apply_geo_op_to_buffer(buffer, op, {g.height, g.width}, is_mask));
        buffer = std::move(out);
        return {};
    };
    KAVRO_TRY(transform_buffer(sample.image, false));
    for (auto& b : sample.extra_images) KAVRO_TRY(transform_buffer(b, false));
    for (auto& b : sample.masks) KAVRO_TRY(transform_buffer(b, true));

    const double out_w = static_cast<double>(g.width);
    const double out_h = static_cast<double>(g.height);
    // Annotations move only after every buffer has been transformed.
    switch (g.map.kind) {
        case PointMap::Kind::Affine: {
            const auto* aff = std::get_if<geo::Affine>(&op);
            // Only an Affine op carries rotate_method; flips, rotations, crops and pads also
            // arrive here with their matrix and always take the non-ellipse path.
            const bool ellipse = aff && aff->rotate_method == RotateMethod::Ellipse;
            if (!sample.boxes.empty()) move_bboxes_affine(sample.boxes, g.map.matrix, ellipse, g.height, g.width);
            if (!sample.keypoints.empty())
                move_keypoints_affine(sample.keypoints, g.map.matrix, g.height, g.width, remove_invisible);
            break;
        }
        case PointMap::Kind::Perspective: {
            const Homography& h = g.map.perspective->homography;
            // Each box or keypoint is mapped in place and dropped when its mapper returns false.
            retain_in_order(sample.boxes, [&](AnnotatedBox& b) { return map_bbox_perspective(b, h, out_w, out_h); });
            retain_in_order(sample.keypoints, [&](AnnotatedKeypoint& k) {
                return map_keypoint_perspective(k, h, remove_invisible, out_w, out_h);
            });
            break;
        }
        case PointMap::Kind::Remap:
            // Boxes and keypoints go through one call, which moves every box and then every
            // keypoint through the op's fields.
            if (!sample.boxes.empty() || !sample.keypoints.empty())
                move_annotations_by_displacement(sample, *g.map.remap, remove_invisible);
            break;
    }
    return {};
}

}  // namespace kavro
