#pragma once
// Boxes and keypoints through displacement fields.
//
// A Remap op is defined backwards: output pixel (j, i) shows the input at its
// centre plus the displacement there. Where an input point T lands is a
// solution Q of Q + D(Q) = T, with D the bilinearly interpolated fields; it is
// found by fixed-point iteration, restarted from the best pixel of a coarse
// search when the iteration does not settle.
//
// The plain evaluation costs a box a scan of its window (the box widened by
// the largest displacement on every side) and a search of up to 127 x 127
// samples per outline point that does not settle. Under strong displacement
// both grow far past the box's own pixels, so a locator may answer the same
// questions from an index of the pixels' source points instead: built once
// per op, when the plain scans have spent what building it costs beyond what
// the index would have cost them, a box then costs about its own pixels and a
// search a few buckets. Both ways give the same results to the bit.
#include <cstdint>
#include <memory>

#include "core/geometry.hpp"
#include "geo/boxes.hpp"
#include "geo/geo_op.hpp"
#include "geo/keypoints.hpp"

namespace kavro {

// The fields of a Remap op as the annotation maps read them: height x width
// values each, and the largest displacement magnitude M (the largest |v| of
// either field taken in float, NaN skipped, 0 for empty fields).
struct RemapFields {
    const float* dx = nullptr;
    const float* dy = nullptr;
    uint64_t height = 0;
    uint64_t width = 0;
    double max_magnitude = 0.0;
};

// The fields of `op`, with M worked out once.
RemapFields remap_fields_of(const geo::Remap& op);

// The value of one height x width field at the continuous position (u, w):
// bilinear between pixel centres, the border values held beyond them.
double sample_field_bilinear(const float* v, uint64_t height, uint64_t width, double u, double w);

struct RemapInversion {
    Point2 point;
    double residual = 0.0;  // |Q + D(Q) - T|
};

// Fixed-point iteration Q <- T - D(Q) from `start`, at most 32 steps, stopping
// when a step moves less than 1e-5 (in the sum of both axes).
RemapInversion invert_remap_iteratively(const RemapFields& f, Point2 target, Point2 start);

struct BoxExtent {
    double x_min, y_min, x_max, y_max;
};

// How a locator answers window scans and searches.
enum class SourceIndexUse : uint8_t {
    Auto,    // from the index once the plain scans have wasted what building it costs
    Never,   // always by the plain scans
    Always,  // from the index whenever it can serve
};

// Locates points and boxes of one op's input in its output. Holds the
// fields by reference and, once built, the index of source points.
class DisplacementLocator {
public:
    explicit DisplacementLocator(const RemapFields& fields, SourceIndexUse use = SourceIndexUse::Auto);
    ~DisplacementLocator();
    DisplacementLocator(const DisplacementLocator&) = delete;
    DisplacementLocator& operator=(const DisplacementLocator&) = delete;

    const RemapFields& fields() const { return f_; }

    // Where the input point `target` lands in the output.
    Point2 locate_point(Point2 target);

    // The output extent of the box: the cells of the output pixels whose
    // source points lie in it (bounds inclusive) and the located points of its
    // outline; infinite bounds when nothing was found.
    BoxExtent locate_bbox(double x_min, double y_min, double x_max, double y_max);

    // Whether the index has been built (for tests and measurements).
    bool index_built() const { return index_ != nullptr; }

private:
    struct Index;

    // The start point of the second iteration: the pixel centre, among the
    // rows and columns of the window on a stride, whose source point lies
    // nearest `target`; the first in row-major order on ties; `target` when
    // none is finite.
    Point2 search_start(Point2 target, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int64_t stride);
    Point2 search_start_plainly(Point2 target, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int64_t stride) const;
    void scan_window_plainly(BoxExtent& e, const BoxExtent& box, uint64_t c0, uint64_t c1, uint64_t r0,
                             uint64_t r1) const;
    // Whether a query whose plain cost is `cost`, and about `indexed_cost`
    // through the index, should go to the index; builds it when that is the
    // case and it is missing.
    bool use_index_for(uint64_t cost, uint64_t indexed_cost);

    RemapFields f_;
    SourceIndexUse use_;
    int64_t reach_ = 0;   // the search window's reach beyond the target's pixel
    int64_t stride_ = 1;  // and its stride
    uint64_t avoidable_work_ = 0;
    std::unique_ptr<Index> index_;
};

// Moves the box through the fields and applies the clipping rule with the
// output size; false when the box is to be removed.
bool map_bbox_remap(AnnotatedBox& box, DisplacementLocator& locator, double out_width, double out_height);

// Moves the keypoint to its located position, turns and scales it by the
// Jacobian of two points located a quarter pixel away, and answers whether it
// stays (it leaves only when remove_invisible is set and it lies outside).
bool map_keypoint_remap(AnnotatedKeypoint& kp, DisplacementLocator& locator, bool remove_invisible,
                        double out_width, double out_height);

// Moves or drops every box and then every keypoint of the sample through the
// op's fields, keeping the order of the rest.
void move_annotations_by_displacement(Sample& sample, const geo::Remap& op, bool remove_invisible);

}  // namespace kavro
