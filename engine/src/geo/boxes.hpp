#pragma once
// Bounding boxes: conversion from the caller's rows into pixel corners, the
// filters and conversion back, and the way boxes follow affine and
// perspective point maps.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "geo/annotation_rows.hpp"
#include "records/annotation_params.hpp"

namespace kavro {

// A box in continuous pixel corners: it covers [x_min, x_max] x [y_min, y_max]
// of the current image.
struct AnnotatedBox {
    double x_min = 0.0;
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;
    // The share of the box as read that is still inside the image.
    double visibility = 1.0;
    // Index of the caller's row the box came from.
    uint64_t id = 0;
};

// "PascalVoc", "Coco", "Yolo", "Normalized".
std::string_view bbox_format_display_name(BboxFormat format);

// Turns the caller's rows into boxes for an image of `height` x `width`.
// Fails with InvalidInput on the first row that is not finite, has its corners
// out of order, or (with clip off) lies outside the image beyond a small
// tolerance. Every box is clamped to the image.
Result<std::vector<AnnotatedBox>> read_bboxes(std::span<const AnnotationRow> rows, const BboxParams& params,
                                              uint64_t height, uint64_t width);

// Drops the boxes that fail the options' thresholds (a value equal to a
// threshold passes) and writes the rest back in the caller's format for the
// final image of `height` x `width`.
AnnotationRows write_bboxes(std::span<const AnnotatedBox> boxes, const BboxParams& params, uint64_t height,
                            uint64_t width);

// The last step of every box map: the box takes the new corners clamped to the
// Wo x Ho output and its visibility shrinks by the clipped share of the area.
// Returns false (box to be removed) when a corner is not finite, or when the
// area before or after clamping is not positive; the box is then left as it was.
bool clip_box_to_output(AnnotatedBox& box, double x_min, double y_min, double x_max, double y_max,
                        double out_width, double out_height);

// Moves one box by an affine point map and answers whether it stays. An
// axis-aligned matrix maps the two corners; otherwise `ellipse` takes the
// bounds of the image of the inscribed ellipse, and without it the bounds of
// the four mapped corners are used.
bool map_bbox_affine(AnnotatedBox& box, const AffineMatrix& m, bool ellipse, double out_width, double out_height);

// Moves every box by `m` into an `out_height` x `out_width` image and removes
// those the map rejects, keeping the order of the rest.
void move_bboxes_affine(std::vector<AnnotatedBox>& boxes, const AffineMatrix& m, bool ellipse, uint64_t out_height,
                        uint64_t out_width);

// Moves one box by a homography and answers whether it stays. The outline is
// cut at the plane just in front of the camera, so a box that crosses it keeps
// its visible part and one wholly behind it is removed.
bool map_bbox_perspective(AnnotatedBox& box, const Homography& h, double out_width, double out_height);

}  // namespace kavro
