#pragma once
// One geometric operation on a whole sample: every buffer, box and keypoint
// is moved together so that they stay in register.
#include <cstdint>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "geo/sample.hpp"

namespace kavro {

namespace geo {
struct HFlip {};
struct VFlip {};
struct Transpose {};
struct Rot90 {
    uint8_t k = 1;  // quarter turns counter-clockwise; only k mod 4 counts
};
struct CropResize {
    PixelRect rect;  // the source rectangle
    PixelSize out;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
};
struct Pad {
    std::vector<double> fill, fill_mask;
    uint64_t top = 0, bottom = 0, left = 0, right = 0;
    BorderMode border_mode = BorderMode::Constant;
};
struct Affine {
    std::vector<double> fill, fill_mask;
    AffineMatrix matrix;  // forward: input point to output point
    PixelSize out;
    RotateMethod rotate_method = RotateMethod::LargestBox;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
};
struct Perspective {
    std::vector<double> fill, fill_mask;
    Homography homography;  // forward
    PixelSize out;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
};
struct Remap {
    DisplacementField dx, dy;  // both of the input's size, which is also the output's
    std::vector<double> fill, fill_mask;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
};
}  // namespace geo

using GeoOp = std::variant<geo::HFlip, geo::VFlip, geo::Transpose, geo::Rot90, geo::CropResize, geo::Pad, geo::Affine,
                           geo::Perspective, geo::Remap>;

// Applies the op to the image, every additional image and mask, and moves or
// drops boxes and keypoints. `remove_invisible` is the run's keypoint flag.
Status apply_geo_op(Sample& sample, const GeoOp& op, bool remove_invisible);

// The largest channel count over the image, the additional images and the masks.
uint64_t count_max_channels(const Sample& sample);

}  // namespace kavro
