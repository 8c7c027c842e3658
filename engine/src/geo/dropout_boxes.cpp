/*
 * Marks every dropout hole in a byte mask the size of the image, then judges each box by counting
 * the uncovered pixels of its pixel rectangle. A box with none goes; the others keep their order,
 * lose visibility by the uncovered share and, when shrinking, are pulled in to the bounds of those
 * pixels. The mask is read row by row with a stride of width, so it must hold height * width
 * bytes.
 */
#include "geo/dropout_boxes.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"

namespace kavro {

namespace {

// A box bound as a pixel index: negatives and NaN give 0, and the result
// never passes the side.
uint64_t pixel_bound(double v, uint64_t side) { return std::min(side, trunc_saturate<uint64_t>(v)); }

}  // namespace

bool clip_bbox_to_uncovered(AnnotatedBox& box, std::span<const uint8_t> coverage, uint64_t height, uint64_t width,
                            bool shrink) {
    // Floor of the low corner, ceiling of the high one: a pixel the box covers
    // only in part counts whole.
    const uint64_t c0 = pixel_bound(std::max(std::floor(box.x_min), 0.0), width);
    const uint64_t r0 = pixel_bound(std::max(std::floor(box.y_min), 0.0), height);
    const uint64_t c1 = pixel_bound(std::ceil(box.x_max), width);
    const uint64_t r1 = pixel_bound(std::ceil(box.y_max), height);
    // An inverted box, or one clamped wholly past a side, gives zero columns or rows instead of a
    // wrapped difference.
    const uint64_t cols = c1 > c0 ? c1 - c0 : 0;
    const uint64_t rows = r1 > r0 ? r1 - r0 : 0;
    const uint64_t total = cols * rows;
    // A box covering no pixel of the image is kept as it is; for example, x_min 120 in a 100-wide
    // image clamps both c0 and c1 to 100.
    if (total == 0) return true;

    uint64_t uncovered = 0;
    uint64_t min_c = UINT64_MAX, max_c = 0, min_r = UINT64_MAX, max_r = 0;
    for (uint64_t r = r0; r < r1; ++r) {
        const uint8_t* row = coverage.data() + r * width;
        for (uint64_t c = c0; c < c1; ++c) {
            if (row[c] != 0) continue;
            ++uncovered;
            min_c = std::min(min_c, c);
            max_c = std::max(max_c, c);
            min_r = std::min(min_r, r);
            max_r = std::max(max_r, r);
        }
    }
    // Every pixel of the rectangle is covered, so the box is removed.
    if (uncovered == 0) return false;

    // Visibility is scaled by the uncovered share: 6 uncovered of 24 pixels turns 0.8 into 0.2.
    box.visibility = (static_cast<double>(uncovered) / static_cast<double>(total)) * box.visibility;
    if (shrink) {
        // Bounds only move inward; a NaN coordinate takes the pixel bound.
        const auto raise = [](double& v, double bound) { v = v >= bound ? v : bound; };
        const auto lower = [](double& v, double bound) { v = v <= bound ? v : bound; };
        raise(box.x_min, static_cast<double>(min_c));
        raise(box.y_min, static_cast<double>(min_r));
        // The high bound is one past the last uncovered index, because that pixel ends there:
        // uncovered columns 3 to 7 give x bounds 3 and 8.
        lower(box.x_max, static_cast<double>(max_c + 1));
        lower(box.y_max, static_cast<double>(max_r + 1));
    }
    return true;
}

void update_bboxes_after_dropout(std::vector<AnnotatedBox>& boxes, std::span<const PixelRect> holes,
                                 uint64_t height, uint64_t width, bool shrink) {
    std::vector<uint8_t> coverage(height * width, 0);
    for (const PixelRect& hole : holes) {
        // Hole corners are clamped to the image; y_min needs no clamp, since the row loop stops at
        // the clamped y2 and does not run when y_min is at or past it.
        const uint64_t x1 = std::min(hole.x_min, width), x2 = std::min(hole.x_max, width);
        const uint64_t y2 = std::min(hole.y_max, height);
        if (x1 >= x2) continue;
        for (uint64_t y = hole.y_min; y < y2; ++y) std::fill_n(coverage.begin() + (y * width + x1), x2 - x1, uint8_t{1});
    }
    // Boxes are compacted in place; each is clipped as a copy, which is written back at the next
    // kept slot only when it stays.
    size_t kept = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        AnnotatedBox box = boxes[i];
        if (clip_bbox_to_uncovered(box, coverage, height, width, shrink)) boxes[kept++] = box;
    }
    boxes.resize(kept);
}

}  // namespace kavro
