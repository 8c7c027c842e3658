#pragma once
// Boxes under coarse-dropout holes: a box whose pixels are all covered goes,
// a partly covered one loses visibility in proportion and, when shrinking,
// is cut down to the part that stays visible.
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.hpp"
#include "geo/boxes.hpp"

namespace kavro {

// Decides one box against a height x width coverage mask (1 = covered):
// false when every pixel of its pixel rectangle is covered; otherwise true,
// with the visibility scaled by the uncovered share and, with `shrink`, the
// box cut to the bounds of its uncovered pixels. A box covering no pixel of
// the image is kept unchanged.
bool clip_bbox_to_uncovered(AnnotatedBox& box, std::span<const uint8_t> coverage, uint64_t height, uint64_t width,
                            bool shrink);

// Marks the holes in a coverage mask and keeps, in order, the boxes that
// clip_bbox_to_uncovered keeps.
void update_bboxes_after_dropout(std::vector<AnnotatedBox>& boxes, std::span<const PixelRect> holes,
                                 uint64_t height, uint64_t width, bool shrink);

}  // namespace kavro
