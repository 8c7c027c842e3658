#pragma once
// Keypoints: conversion from the caller's rows, filtering and conversion back,
// the orientation and scale rule, and the way keypoints follow affine and
// perspective point maps and coarse-dropout holes.
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "geo/annotation_rows.hpp"
#include "records/annotation_params.hpp"

namespace kavro {

// A keypoint in continuous pixel coordinates of the current image.
struct AnnotatedKeypoint {
    double x = 0.0;
    double y = 0.0;
    // Radians from +x towards +y (rows grow downwards). Kept as read until the
    // first geometric op, which leaves it in [0, 2π).
    double angle = 0.0;
    // 1.0 when the format has no scale column.
    double scale = 1.0;
    // Index of the caller's row.
    uint64_t id = 0;
};

// How many of a row's four columns the format uses: 2, 3 or 4.
size_t keypoint_format_columns(KeypointFormat format);

// Reads one row (index i): its position, angle and scale by format, checked
// for finiteness, with the angle in radians and the pixel-index offset added.
Result<AnnotatedKeypoint> read_keypoint_row(const AnnotationRow& row, uint64_t i, const KeypointParams& params,
                                            double offset);

// Reads every row in order, stopping at the first failure.
Result<std::vector<AnnotatedKeypoint>> collect_keypoints(std::span<const AnnotationRow> rows,
                                                         const KeypointParams& params, double offset);

// Turns the caller's rows into keypoints. No image size is involved: reading
// does not check bounds.
Result<std::vector<AnnotatedKeypoint>> read_keypoints(std::span<const AnnotationRow> rows,
                                                      const KeypointParams& params);

// Writes the keypoints back in the caller's format, dropping those outside the
// final `height` x `width` image when remove_invisible is set.
AnnotationRows write_keypoints(std::span<const AnnotatedKeypoint> keypoints, const KeypointParams& params,
                               uint64_t height, uint64_t width);

// fmod into [0, 2π). Where r + 2π rounds up to 2π itself (r a tiny negative
// angle), the result is 0, so the range holds to the bit.
double wrap_angle(double r);

// The orientation and scale rule for a point map with local Jacobian
// (j00, j01; j10, j11): the angle turns with the image of its direction
// vector and is wrapped; the scale grows by the longer image of the two unit
// vectors.
void apply_keypoint_jacobian(AnnotatedKeypoint& kp, double j00, double j01, double j10, double j11);

// The loop of move_keypoints_affine: moves every keypoint by `m` (its scale
// factor computed once) and removes those outside Wo x Ho when
// `remove_invisible` is set.
void map_keypoints_affine(std::vector<AnnotatedKeypoint>& keypoints, const AffineMatrix& m, double out_width,
                          double out_height, bool remove_invisible);

void move_keypoints_affine(std::vector<AnnotatedKeypoint>& keypoints, const AffineMatrix& m, uint64_t out_height,
                           uint64_t out_width, bool remove_invisible);

// Moves one keypoint by a homography and answers whether it stays. A point on
// or behind the camera plane (w <= kHorizonWeight) is always removed.
bool map_keypoint_perspective(AnnotatedKeypoint& kp, const Homography& h, bool remove_invisible, double out_width,
                              double out_height);

// Removes the keypoints that fall inside any hole, keeping the order of the rest.
void drop_keypoints_in_holes(std::vector<AnnotatedKeypoint>& keypoints, std::span<const PixelRect> holes);

}  // namespace kavro
