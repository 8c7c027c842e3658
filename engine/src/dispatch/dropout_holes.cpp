/*
 * Draws the rectangles of CoarseDropout, hole by hole, as a height and a width through
 * draw_hole_side, then a top and a left offset. In pixel mode a side is an integer draw between
 * the range's bounds, with the upper bound first held to the image side. In fraction mode it is a
 * fraction of the side, truncated.
 */
#include "dispatch/dropout_holes.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace kavro {

namespace {

// One side of a hole, in the unit the mode gives.
uint64_t draw_hole_side(RandomStream& stream, bool pixel_mode, const F64Pair& range, uint64_t side) {
    const double side_f = static_cast<double>(side);
    if (pixel_mode) {
        const int64_t a = trunc_saturate<int64_t>(range.lo);
        // Example: a range of 10 to 50 on a side of 30 draws between 10 and 30.
        const int64_t b = trunc_saturate<int64_t>(range.hi < side_f ? range.hi : side_f);
        const int64_t h = draw_uniform_int(stream, a, b);
        // The validator keeps both bounds at or above 0; a negative size would
        // mean no pixels.
        return h < 0 ? 0 : static_cast<uint64_t>(h);
    }
    const double f = draw_uniform_f64(stream, range.lo, range.hi);
    // Example: a side of 100 and a drawn fraction of 0.25 give 25 pixels.
    return trunc_saturate<uint64_t>(side_f * f);
}

}  // namespace

std::vector<PixelRect> sample_dropout_holes(uint64_t count, bool pixel_mode, RandomStream& stream,
                                            const F64Pair& hole_height_range, uint64_t height,
                                            const F64Pair& hole_width_range, uint64_t width) {
    std::vector<PixelRect> holes;
    holes.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t h = draw_hole_side(stream, pixel_mode, hole_height_range, height);
        uint64_t w = draw_hole_side(stream, pixel_mode, hole_width_range, width);
        // Fraction ranges above 1 can still give a side longer than the image's; this cap keeps
        // height - h and width - w from wrapping.
        h = std::min(h, height);
        w = std::min(w, width);
        // The offset is drawn from 0 to height - h, so a hole as tall as the image always starts
        // at row 0.
        const auto y = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(height - h)));
        const auto x = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(width - w)));
        holes.push_back(PixelRect{x, y, x + w, y + h});
    }
    return holes;
}

}  // namespace kavro
