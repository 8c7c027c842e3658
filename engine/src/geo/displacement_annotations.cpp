#include "geo/displacement_annotations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace kavro {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixed-point iteration has settled when a step moves less than this (in
// the sum of both axes), and its first estimate stands when it lands within
// this residual of the target.
constexpr double kSettledStep = 1e-5;
constexpr double kSettledResidual = 0.05;

// hypot falls below the larger of its arguments by at most this fraction, a
// rounding: an offset above the best distance by more cannot win or tie.
constexpr double kHypotRounding = 1e-9;

// The rounding the bucket arithmetic may add, relative to the magnitudes of
// the coordinates involved: the index search stops only past it.
constexpr double kBucketRounding = 1e-7;

// Queries this small always take the plain scan: the index would not pay.
constexpr uint64_t kSmallQuery = 256;
// Costs in plain-scan pixels (measured): an index entry is read out of order
// and costs about three; building the index about five passes over the image.
constexpr uint64_t kEntryCost = 3;
constexpr uint64_t kBuildPasses = 5;
// The index takes 16 bytes a pixel while it is built; past this many pixels
// the plain scans are kept rather than holding that much memory.
constexpr uint64_t kMaxIndexedPixels = uint64_t{1} << 25;

// The largest |v| of a field in float, NaN skipped.
float largest_magnitude(const std::vector<float>& values) {
    float m = 0.0f;
    for (float v : values) {
        const float a = std::fabs(v);
        if (a > m) m = a;
    }
    return m;
}

// A window bound as an index: negative and NaN give 0.
uint64_t window_index(double v) { return trunc_saturate<uint64_t>(v); }

void widen_by_point(BoxExtent& e, Point2 q) {
    if (!std::isnan(q.x)) {
        e.x_min = std::min(e.x_min, q.x);
        e.x_max = std::max(e.x_max, q.x);
    }
    if (!std::isnan(q.y)) {
        e.y_min = std::min(e.y_min, q.y);
        e.y_max = std::max(e.y_max, q.y);
    }
}

// The source point of output pixel (j, i): its centre plus its displacement.
inline double source_x(const RemapFields& f, uint64_t e, uint64_t j) {
    return (static_cast<double>(j) + 0.5) + static_cast<double>(f.dx[e]);
}
inline double source_y(const RemapFields& f, uint64_t e, uint64_t i) {
    return static_cast<double>(f.dy[e]) + (static_cast<double>(i) + 0.5);
}

// The distance the search measures for pixel (j, i) from the target, or +inf
// when it is plainly above `best`: hypot is never below the larger of its
// arguments by more than a rounding, so such a pixel could neither win nor tie.
inline double search_distance(const RemapFields& f, uint64_t e, uint64_t j, uint64_t i, Point2 t, double best) {
    const double ex = static_cast<double>(f.dx[e]) + (static_cast<double>(j) + 0.5) - t.x;
    const double ey = static_cast<double>(f.dy[e]) + (static_cast<double>(i) + 0.5) - t.y;
    const double bound = best * (1.0 + kHypotRounding);
    if (std::fabs(ex) > bound || std::fabs(ey) > bound) return kInf;
    return std::hypot(ex, ey);
}

// Number of stride steps from lo that stay below hi.
inline uint64_t strided_count(int64_t lo, int64_t hi, int64_t stride) {
    return hi > lo ? static_cast<uint64_t>((hi - lo + stride - 1) / stride) : 0;
}

}  // namespace

RemapFields remap_fields_of(const geo::Remap& op) {
    const uint64_t n = op.dx.height * op.dx.width;
    if (op.dx.values.size() < n || op.dy.values.size() < n)
        internal_error("kavro: displacement field is shorter than the image");
    const double m = std::max(static_cast<double>(largest_magnitude(op.dx.values)),
                              static_cast<double>(largest_magnitude(op.dy.values)));
    return RemapFields{op.dx.values.data(), op.dy.values.data(), op.dx.height, op.dx.width, m};
}

namespace {

// The four taps of a bilinear read at (u, w) and the fractions between them,
// shared by both fields.
struct FieldTaps {
    uint64_t e00, e01, e10, e11;
    double fx, fy;
};

inline FieldTaps field_taps(uint64_t height, uint64_t width, double u, double w) {
    // Pixel-centre coordinates held inside the field; NaN passes through and
    // reads the first column or row with a NaN fraction.
    double sx = u - 0.5;
    double sy = w - 0.5;
    if (sx < 0.0) sx = 0.0;
    if (sx > static_cast<double>(width - 1)) sx = static_cast<double>(width - 1);
    if (sy < 0.0) sy = 0.0;
    if (sy > static_cast<double>(height - 1)) sy = static_cast<double>(height - 1);
    // In [0, side - 1] the truncation is the floor.
    const uint64_t x0 = sx == sx ? static_cast<uint64_t>(sx) : 0;
    const uint64_t y0 = sy == sy ? static_cast<uint64_t>(sy) : 0;
    const uint64_t x1 = std::min(width - 1, x0 + 1);
    const uint64_t y1 = std::min(height - 1, y0 + 1);
    return {y0 * width + x0, y0 * width + x1, y1 * width + x0, y1 * width + x1, sx - static_cast<double>(x0),
            sy - static_cast<double>(y0)};
}

inline double blend_taps(const float* v, const FieldTaps& t) {
    const double v00 = v[t.e00], v01 = v[t.e01], v10 = v[t.e10], v11 = v[t.e11];
    const double r0 = v00 + t.fx * (v01 - v00);
    const double r1 = v10 + t.fx * (v11 - v10);
    return (r1 - r0) * t.fy + r0;
}

// D at (u, w): both fields through one set of taps.
inline Point2 sample_displacement(const RemapFields& f, Point2 at) {
    const FieldTaps t = field_taps(f.height, f.width, at.x, at.y);
    return {blend_taps(f.dx, t), blend_taps(f.dy, t)};
}

}  // namespace

double sample_field_bilinear(const float* v, uint64_t height, uint64_t width, double u, double w) {
    return blend_taps(v, field_taps(height, width, u, w));
}

RemapInversion invert_remap_iteratively(const RemapFields& f, Point2 target, Point2 start) {
    Point2 u = start;
    Point2 n;
    for (int step = 1;; ++step) {
        const Point2 d = sample_displacement(f, u);
        n = {target.x - d.x, target.y - d.y};
        // A NaN step never counts as settled.
        if (std::fabs(n.x - u.x) + std::fabs(n.y - u.y) < kSettledStep) break;
        if (step == 32) break;
        u = n;
    }
    const Point2 d = sample_displacement(f, n);
    return {n, std::hypot(n.x + d.x - target.x, n.y + d.y - target.y)};
}

// ---- The index of source points ---------------------------------------------------

// Every output pixel with a finite source point, bucketed by that point on a
// square grid of side `b`, row-major by bucket, so that the pixels of a run of
// buckets along one row are contiguous. A query visits only the buckets that
// can hold its answer.
struct DisplacementLocator::Index {
    struct Cell {
        uint32_t i, j;    // the output pixel's row and column
        uint16_t ri, rj;  // i and j modulo the search stride (at most 32768)
    };

    double gx0 = 0.0, gy0 = 0.0, b = 4.0, inv_b = 0.25;  // b a power of two, so inv_b is exact
    int64_t nbx = 1, nby = 1;
    std::vector<uint32_t> start;  // nbx * nby + 1 offsets into cells
    std::vector<Cell> cells;
    // Covers the rounding of the bucket arithmetic in the search's stopping
    // test (far more than the few ulps at stake, and still well below a bucket).
    double slack = 0.0;
    int64_t stride = 1;  // the search's, the same for every query of the op

    // Floor of the offset in buckets, held to the grid. Monotone in v, so a
    // point between two bounds lands in a bucket between theirs.
    int64_t bucket(double v, double g0, int64_t n) const {
        const double q = (v - g0) * inv_b;
        if (!(q > 0.0)) return 0;
        if (q >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<int64_t>(q);  // truncation is the floor here
    }
    int64_t bucket_x(double v) const { return bucket(v, gx0, nbx); }
    int64_t bucket_y(double v) const { return bucket(v, gy0, nby); }
    uint32_t run_begin(int64_t by, int64_t bx) const { return start[static_cast<size_t>(by * nbx + bx)]; }
    uint32_t run_end(int64_t by, int64_t bx) const { return start[static_cast<size_t>(by * nbx + bx + 1)]; }

    Index(const RemapFields& f, int64_t search_stride) : stride(search_stride) {
        const uint64_t H = f.height, W = f.width;
        double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
        for (uint64_t i = 0; i < H; ++i)
            for (uint64_t j = 0; j < W; ++j) {
                const uint64_t e = i * W + j;
                const double px = source_x(f, e, j), py = source_y(f, e, i);
                if (!std::isfinite(px) || !std::isfinite(py)) continue;
                min_x = std::min(min_x, px);
                max_x = std::max(max_x, px);
                min_y = std::min(min_y, py);
                max_y = std::max(max_y, py);
            }
        if (min_x <= max_x) {
            gx0 = min_x;
            gy0 = min_y;
            // About four source points per bucket when the map keeps areas;
            // widely scattered points get wider buckets instead of more.
            const double target = static_cast<double>(std::max<uint64_t>(16, H * W / 4));
            const double ex = max_x - min_x, ey = max_y - min_y;
            while ((std::floor(ex / b) + 1.0) * (std::floor(ey / b) + 1.0) > target) b *= 2.0;
            inv_b = 1.0 / b;
            nbx = static_cast<int64_t>(std::floor(ex / b)) + 1;
            nby = static_cast<int64_t>(std::floor(ey / b)) + 1;
        }
        slack = kBucketRounding * (1.0 + std::fabs(gx0) + std::fabs(gy0) + static_cast<double>(nbx) * b +
                        static_cast<double>(nby) * b);
        // Counting sort by bucket, pixels in row-major order within each.
        constexpr uint32_t kNone = UINT32_MAX;
        std::vector<uint32_t> bucket_of(static_cast<size_t>(H * W), kNone);
        start.assign(static_cast<size_t>(nbx * nby + 1), 0);
        for (uint64_t i = 0; i < H; ++i)
            for (uint64_t j = 0; j < W; ++j) {
                const uint64_t e = i * W + j;
                const double px = source_x(f, e, j), py = source_y(f, e, i);
                if (!std::isfinite(px) || !std::isfinite(py)) continue;
                const auto k = static_cast<uint32_t>(bucket_y(py) * nbx + bucket_x(px));
                bucket_of[e] = k;
                ++start[k + 1];
            }
        for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        cells.resize(start.back());
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (uint64_t i = 0; i < H; ++i)
            for (uint64_t j = 0; j < W; ++j) {
                const uint32_t k = bucket_of[i * W + j];
                if (k != kNone)
                    cells[next[k]++] = Cell{static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                            static_cast<uint16_t>(i % static_cast<uint64_t>(stride)),
                                            static_cast<uint16_t>(j % static_cast<uint64_t>(stride))};
            }
    }

    // Entries in the buckets that can hold a source point of the box.
    uint64_t box_cost(const BoxExtent& box) const {
        const int64_t bx0 = bucket_x(box.x_min), bx1 = bucket_x(box.x_max);
        const int64_t by0 = bucket_y(box.y_min), by1 = bucket_y(box.y_max);
        uint64_t cost = 0;
        for (int64_t by = by0; by <= by1; ++by) cost += 1 + run_end(by, bx1) - run_begin(by, bx0);
        return cost;
    }

    void scan_box(const RemapFields& f, BoxExtent& e, const BoxExtent& box, uint64_t c0, uint64_t c1, uint64_t r0,
                  uint64_t r1) const {
        const int64_t bx0 = bucket_x(box.x_min), bx1 = bucket_x(box.x_max);
        const int64_t by0 = bucket_y(box.y_min), by1 = bucket_y(box.y_max);
        for (int64_t by = by0; by <= by1; ++by)
            for (uint32_t k = run_begin(by, bx0), end = run_end(by, bx1); k < end; ++k) {
                const uint64_t i = cells[k].i, j = cells[k].j;
                if (j < c0 || j >= c1 || i < r0 || i >= r1) continue;
                const uint64_t p = i * f.width + j;
                const double px = source_x(f, p, j), py = source_y(f, p, i);
                if (box.x_min <= px && px <= box.x_max && box.y_min <= py && py <= box.y_max) {
                    e.x_min = std::min(e.x_min, static_cast<double>(j));
                    e.x_max = std::max(e.x_max, static_cast<double>(j + 1));
                    e.y_min = std::min(e.y_min, static_cast<double>(i));
                    e.y_max = std::max(e.y_max, static_cast<double>(i + 1));
                }
            }
    }

    // The nearest candidate by rings of buckets around the target, stopping
    // once no unvisited bucket can hold a point as near as the best found.
    // None when more than `limit` entries would have to be looked at.
    std::optional<Point2> search(const RemapFields& f, Point2 t, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                                 uint64_t limit) const {
        // On the stride from the window's corner: rows and columns of its residues.
        const auto r0m = static_cast<uint16_t>(r0 % stride), c0m = static_cast<uint16_t>(c0 % stride);
        const int64_t cbx = bucket_x(t.x), cby = bucket_y(t.y);
        const int64_t kmax = std::max({cbx, nbx - 1 - cbx, cby, nby - 1 - cby});
        const double tol = slack + kBucketRounding * (std::fabs(t.x) + std::fabs(t.y));
        double best = kInf;
        int64_t bi = -1, bj = -1;
        uint64_t looked = 0;
        auto visit_run = [&](int64_t by, int64_t bx_lo, int64_t bx_hi) {
            const uint32_t begin = run_begin(by, bx_lo), end = run_end(by, bx_hi);
            looked += end - begin;
            for (uint32_t k = begin; k < end; ++k) {
                const Cell& cell = cells[k];
                const auto i = static_cast<int64_t>(cell.i), j = static_cast<int64_t>(cell.j);
                if (i < r0 || i >= r1 || j < c0 || j >= c1 || cell.ri != r0m || cell.rj != c0m) continue;
                const double d = search_distance(f, static_cast<uint64_t>(i * static_cast<int64_t>(f.width) + j),
                                                 static_cast<uint64_t>(j), static_cast<uint64_t>(i), t, best);
                // The plain scan keeps the first of equal distances in row-major order.
                if (d < best || (d == best && bi >= 0 && (i < bi || (i == bi && j < bj)))) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        };
        for (int64_t k = 0; k <= kmax; ++k) {
            // Every unvisited bucket lies at least (k - 1) buckets from the
            // target's projection onto the grid, and so from the target.
            if (k >= 1 && best + tol < static_cast<double>(k - 1) * b) break;
            const int64_t y_lo = std::max<int64_t>(0, cby - k), y_hi = std::min(nby - 1, cby + k);
            const int64_t x_lo = std::max<int64_t>(0, cbx - k), x_hi = std::min(nbx - 1, cbx + k);
            for (int64_t by = y_lo; by <= y_hi; ++by) {
                if (by == cby - k || by == cby + k) {
                    visit_run(by, x_lo, x_hi);
                } else {
                    if (cbx - k >= 0) visit_run(by, cbx - k, cbx - k);
                    if (cbx + k < nbx) visit_run(by, cbx + k, cbx + k);
                }
            }
            if (looked > limit) return std::nullopt;
        }
        if (bi < 0) return t;
        return Point2{static_cast<double>(bj) + 0.5, static_cast<double>(bi) + 0.5};
    }
};

// ---- The locator ---------------------------------------------------------------------

DisplacementLocator::DisplacementLocator(const RemapFields& fields, SourceIndexUse use) : f_(fields), use_(use) {
    // The search reaches as far as the largest displacement, on a stride that
    // keeps it to at most 127 samples a side.
    const double side = static_cast<double>(std::max(f_.height, f_.width));
    const double reach = std::isnan(f_.max_magnitude) ? side : std::min(f_.max_magnitude, side);
    const double up = std::ceil(reach);
    reach_ = up >= 1.0 ? static_cast<int64_t>(up) : 0;
    stride_ = std::max<int64_t>(1, (2 * reach_ + 3) / 64);
}

DisplacementLocator::~DisplacementLocator() = default;

bool DisplacementLocator::use_index_for(uint64_t cost, uint64_t indexed_cost) {
    if (use_ == SourceIndexUse::Never) return false;
    if (use_ == SourceIndexUse::Auto) {
        if (f_.height * f_.width > kMaxIndexedPixels) return false;
        if (cost <= kSmallQuery) return false;
        if (!index_) {
            // Built once the plain scans have spent what building costs
            // beyond what the index would have cost them.
            avoidable_work_ += cost - std::min(cost, kEntryCost * indexed_cost);
            if (avoidable_work_ <= kBuildPasses * f_.height * f_.width) return false;
        }
    }
    if (!index_) index_ = std::make_unique<Index>(f_, stride_);
    return true;
}

Point2 DisplacementLocator::search_start_plainly(Point2 t, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                                                 int64_t stride) const {
    double best = kInf;
    Point2 start = t;
    for (int64_t i = r0; i < r1; i += stride)
        for (int64_t j = c0; j < c1; j += stride) {
            const auto e = static_cast<uint64_t>(i * static_cast<int64_t>(f_.width) + j);
            const double d = search_distance(f_, e, static_cast<uint64_t>(j), static_cast<uint64_t>(i), t, best);
            if (d < best) {
                best = d;
                start = {static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5};
            }
        }
    return start;
}

Point2 DisplacementLocator::search_start(Point2 t, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int64_t stride) {
    const uint64_t cost = strided_count(r0, r1, stride) * strided_count(c0, c1, stride);
    // An indexed search looks at a few buckets around the target.
    if (std::isfinite(t.x) && std::isfinite(t.y) && use_index_for(cost, 64)) {
        const uint64_t limit = use_ == SourceIndexUse::Always ? UINT64_MAX : cost / kEntryCost;
        if (auto found = index_->search(f_, t, r0, r1, c0, c1, limit)) return *found;
    }
    return search_start_plainly(t, r0, r1, c0, c1, stride);
}

Point2 DisplacementLocator::locate_point(Point2 t) {
    const RemapInversion first = invert_remap_iteratively(f_, t, t);
    if (first.residual < kSettledResidual) return first.point;

    // A window around the target as wide as the largest displacement.
    const int64_t R = reach_;
    auto centre = [](double v, uint64_t n) {
        // max(-1, v) with NaN giving -1, then min(n, .).
        const double lo = v > -1.0 ? v : -1.0;
        return static_cast<int64_t>(std::floor(std::min(static_cast<double>(n), lo)));
    };
    const int64_t yc = centre(t.y, f_.height), xc = centre(t.x, f_.width);
    const auto H = static_cast<int64_t>(f_.height), W = static_cast<int64_t>(f_.width);
    const int64_t r0 = std::max<int64_t>(0, yc - R - 1), r1 = std::min(H, yc + R + 2);
    const int64_t c0 = std::max<int64_t>(0, xc - R - 1), c1 = std::min(W, xc + R + 2);
    const Point2 start = search_start(t, r0, r1, c0, c1, stride_);

    const RemapInversion second = invert_remap_iteratively(f_, t, start);
    // The first estimate stays on equal (or NaN) residuals.
    return first.residual > second.residual ? second.point : first.point;
}

void DisplacementLocator::scan_window_plainly(BoxExtent& e, const BoxExtent& box, uint64_t c0, uint64_t c1,
                                              uint64_t r0, uint64_t r1) const {
    for (uint64_t i = r0; i < r1; ++i) {
        bool row_hit = false;
        uint64_t first = 0, last = 0;
        for (uint64_t j = c0; j < c1; ++j) {
            const uint64_t p = i * f_.width + j;
            const double px = source_x(f_, p, j), py = source_y(f_, p, i);
            if (box.x_min <= px && px <= box.x_max && box.y_min <= py && py <= box.y_max) {
                if (!row_hit) first = j;
                row_hit = true;
                last = j;
            }
        }
        if (row_hit) {
            e.x_min = std::min(e.x_min, static_cast<double>(first));
            e.x_max = std::max(e.x_max, static_cast<double>(last + 1));
            e.y_min = std::min(e.y_min, static_cast<double>(i));
            e.y_max = std::max(e.y_max, static_cast<double>(i + 1));
        }
    }
}

BoxExtent DisplacementLocator::locate_bbox(double x_min, double y_min, double x_max, double y_max) {
    const BoxExtent box{x_min, y_min, x_max, y_max};
    BoxExtent e{kInf, kInf, -kInf, -kInf};

    // Every output pixel whose source point can lie in the box.
    const double m = std::ceil(f_.max_magnitude) + 1.0;
    const uint64_t c0 = window_index(std::floor(x_min - m));
    const uint64_t c1 = std::min(f_.width, window_index(std::ceil(x_max + m)));
    const uint64_t r0 = window_index(std::floor(y_min - m));
    const uint64_t r1 = std::min(f_.height, window_index(std::ceil(y_max + m)));
    if (c1 > c0 && r1 > r0) {
        const uint64_t cost = (c1 - c0) * (r1 - r0);
        // About the box's own pixels when the map keeps areas.
        const uint64_t own = window_index(std::ceil(x_max - x_min) + 1.0) * window_index(std::ceil(y_max - y_min) + 1.0);
        if (use_index_for(cost, own) &&
            (use_ == SourceIndexUse::Always || kEntryCost * index_->box_cost(box) < cost)) {
            index_->scan_box(f_, e, box, c0, c1, r0, r1);
        } else {
            scan_window_plainly(e, box, c0, c1, r0, r1);
        }
    }

    // The outline, about a point per pixel: top and bottom edges with their
    // corners, then the inner points of the left and right edges.
    const double w = x_max - x_min;
    const double h = y_max - y_min;
    const uint64_t nx = std::max<uint64_t>(1, trunc_saturate<uint64_t>(std::ceil(w)));
    for (uint64_t k = 0; k <= nx; ++k) {
        const double X = (static_cast<double>(k) * w) / static_cast<double>(nx) + x_min;
        widen_by_point(e, locate_point({X, y_min}));
        widen_by_point(e, locate_point({X, y_max}));
    }
    const uint64_t ny = trunc_saturate<uint64_t>(std::ceil(h));
    for (uint64_t k = 1; k < ny; ++k) {
        const double Y = (static_cast<double>(k) * h) / static_cast<double>(ny) + y_min;
        widen_by_point(e, locate_point({x_min, Y}));
        widen_by_point(e, locate_point({x_max, Y}));
    }
    return e;
}

// ---- Box and keypoint maps ---------------------------------------------------------------

bool map_bbox_remap(AnnotatedBox& box, DisplacementLocator& locator, double out_width, double out_height) {
    const BoxExtent e = locator.locate_bbox(box.x_min, box.y_min, box.x_max, box.y_max);
    return clip_box_to_output(box, e.x_min, e.y_min, e.x_max, e.y_max, out_width, out_height);
}

bool map_keypoint_remap(AnnotatedKeypoint& kp, DisplacementLocator& locator, bool remove_invisible,
                        double out_width, double out_height) {
    const Point2 q = locator.locate_point({kp.x, kp.y});
    const Point2 qa = locator.locate_point({kp.x + 0.25, kp.y});
    const Point2 qb = locator.locate_point({kp.x, kp.y + 0.25});
    kp.x = q.x;
    kp.y = q.y;
    // The Jacobian from the two neighbours a quarter pixel away.
    apply_keypoint_jacobian(kp, (qa.x - q.x) * 4.0, (qb.x - q.x) * 4.0, (qa.y - q.y) * 4.0, (qb.y - q.y) * 4.0);
    if (!remove_invisible) return true;
    return 0.0 <= q.x && q.x < out_width && 0.0 <= q.y && q.y < out_height;
}

void move_annotations_by_displacement(Sample& sample, const geo::Remap& op, bool remove_invisible) {
    DisplacementLocator locator(remap_fields_of(op));
    const double out_w = static_cast<double>(op.dx.width);
    const double out_h = static_cast<double>(op.dx.height);
    size_t kept = 0;
    for (size_t k = 0; k < sample.boxes.size(); ++k) {
        AnnotatedBox b = sample.boxes[k];
        if (map_bbox_remap(b, locator, out_w, out_h)) sample.boxes[kept++] = b;
    }
    sample.boxes.resize(kept);
    kept = 0;
    for (size_t k = 0; k < sample.keypoints.size(); ++k) {
        AnnotatedKeypoint kp = sample.keypoints[k];
        if (map_keypoint_remap(kp, locator, remove_invisible, out_w, out_h)) sample.keypoints[kept++] = kp;
    }
    sample.keypoints.resize(kept);
}

}  // namespace kavro
