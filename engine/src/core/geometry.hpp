#pragma once
// The geometry every layer shares: points, the matrices that move points
// between an operation's input and output images and their algebra (compose,
// invert, solve from four point pairs), angle constants and the tolerances of
// that algebra, displacement fields, and the pixel rectangles and sizes that
// kernels read and write.
//
// Points and matrices work in continuous pixel coordinates: pixel (i, j) covers
// [i, i+1) x [j, j+1), its centre is (i + 0.5, j + 0.5), and an image of
// height H and width W covers [0, W] x [0, H] with y growing downwards.
//
// The arithmetic is written out term by term in the order the results are
// fixed to; with contraction off, every product and sum rounds on its own.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavro {

// ---- Angles ------------------------------------------------------------------------

// 2π as the angle wrap and the normal draw use it.
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;

// ---- Tolerances --------------------------------------------------------------------

// A point whose projective weight w is at or below this lies on or behind the
// camera plane: it has no image (or, read through an inverse, no source) in
// front of the projection. Perspective warps, boxes, keypoints and the fitted
// perspective frame all cut there.
inline constexpr double kHorizonWeight = 1e-12;

// An affine matrix whose determinant is below this in magnitude (or not
// finite) has no inverse.
inline constexpr double kSingularAffineDeterminant = 1e-12;

// The same for a 3 x 3 matrix, whose determinant is not rescaled first.
inline constexpr double kSingularHomographyDeterminant = 1e-15;

// A pivot below this in magnitude leaves the four-point system unsolved; an
// absolute threshold, since the system is not rescaled first.
inline constexpr double kSingularPivot = 1e-12;

// ---- Values ------------------------------------------------------------------------

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// A 2 x 3 row-major matrix: (x, y) goes to (a x + b y + c, d x + e y + f).
struct AffineMatrix {
    double a = 1.0, b = 0.0, c = 0.0;
    double d = 0.0, e = 1.0, f = 0.0;
};

// A 3 x 3 row-major matrix: (x, y) goes to
// ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w), w = h20 x + h21 y + h22.
// Built with h22 = 1.
struct Homography {
    double h00 = 1.0, h01 = 0.0, h02 = 0.0;
    double h10 = 0.0, h11 = 1.0, h12 = 0.0;
    double h20 = 0.0, h21 = 0.0, h22 = 1.0;
};

// a·x + b·y + c and d·x + e·y + f.
inline Point2 apply_affine(const AffineMatrix& m, double x, double y) {
    return {m.a * x + m.b * y + m.c, m.d * x + m.e * y + m.f};
}

// The projective weight w = h20·x + h21·y + h22.
inline double homography_weight(const Homography& h, double x, double y) {
    return h.h20 * x + h.h21 * y + h.h22;
}

// The numerators (h00·x + h01·y + h02, h10·x + h11·y + h12), before division by w.
inline Point2 homography_numerators(const Homography& h, double x, double y) {
    return {h.h00 * x + h.h01 * y + h.h02, h.h10 * x + h.h11 * y + h.h12};
}

// The matrix that applies `first`, then `second`: second . first, each entry
// a sum of two products, plus the translation last.
AffineMatrix compose_affine_matrices(const AffineMatrix& first, const AffineMatrix& second);

// The matrix that applies `first`, then `second`: the full 3 x 3 product
// second . first, each entry summed left to right.
Homography compose_homographies(const Homography& first, const Homography& second);

// The inverse of an affine map, or none when it is singular
// (kSingularAffineDeterminant).
std::optional<AffineMatrix> invert_affine(const AffineMatrix& m);

// The inverse 3 x 3 matrix, adjugate over determinant and not rescaled, or
// none when singular (kSingularHomographyDeterminant).
std::optional<Homography> invert_homography(const Homography& h);

// The Homography H, with h22 = 1, such that H(src[i]) = dst[i] up to rounding,
// or none when the linear system has no usable pivot (two coincident source
// points, three in a line, ...). Pure: no draws, no allocation. Non-finite
// input gives non-finite entries rather than none.
std::optional<Homography> solve_homography(const std::array<Point2, 4>& src, const std::array<Point2, 4>& dst);

// Offsets in pixels along one axis, height x width, row-major.
struct DisplacementField {
    uint64_t height = 0;
    uint64_t width = 0;
    std::vector<float> values;
};

// Columns [x_min, x_max) and rows [y_min, y_max) of a buffer: ends exclusive.
struct PixelRect {
    uint64_t x_min = 0;
    uint64_t y_min = 0;
    uint64_t x_max = 0;
    uint64_t y_max = 0;

    uint64_t width() const { return x_max - x_min; }
    uint64_t height() const { return y_max - y_min; }
    bool operator==(const PixelRect&) const = default;
};

// The height and width of a buffer, in pixels.
struct PixelSize {
    uint64_t height = 0;
    uint64_t width = 0;

    bool operator==(const PixelSize&) const = default;
};

}  // namespace kavro
