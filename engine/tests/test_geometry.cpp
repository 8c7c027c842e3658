// The geometry algebra every layer shares: composing, inverting and solving
// affine and perspective matrices.
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

using namespace kavro;

namespace {

// Non-finite determinants that the inversion cases below expect to be rejected as singular.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Quad = std::array<Point2, 4>;

// Flattens the nine entries row by row, so one EXPECT_EQ compares every entry exactly and prints
// all nine on failure.
std::array<double, 9> entries(const Homography& h) {
    return {h.h00, h.h01, h.h02, h.h10, h.h11, h.h12, h.h20, h.h21, h.h22};
}

// The affine layout is x' = a x + b y + c and y' = d x + e y + f, as the (2x + 1, 2y) example
// below shows.
std::array<double, 6> entries(const AffineMatrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// ---- Composition -------------------------------------------------------------------

TEST(ComposeAffineMatrices, AppliesFirstThenSecond) {
    const AffineMatrix first{2, 0, 1, 0, 2, 0};    // (2x + 1, 2y)
    const AffineMatrix second{0, -1, 0, 1, 0, 5};  // (-y, x + 5)
    // (x, y) -> (2x + 1, 2y) -> (-2y, 2x + 6).
    EXPECT_EQ(entries(compose_affine_matrices(first, second)), (std::array<double, 6>{0, -2, 0, 2, 0, 6}));
    // The other order: (x, y) -> (-y, x + 5) -> (-2y + 1, 2x + 10).
    EXPECT_EQ(entries(compose_affine_matrices(second, first)), (std::array<double, 6>{0, -2, 1, 2, 0, 10}));
}

// The first argument is applied first, so compose_homographies(shift, tilt) is the product tilt
// times shift.
TEST(ComposeHomographies, AppliesFirstThenSecond) {
    // Translates by (3, -1) and leaves the weight at 1.
    const Homography shift{1, 0, 3, 0, 1, -1, 0, 0, 1};
    // Bottom row (1, 0, 1) makes the weight x + 1. Tilt's bottom row times shift is (1, 0, 3 + 1),
    // which gives the 4 in the last entry.
    const Homography tilt{2, 0, 0, 0, 1, 0, 1, 0, 1};
    // tilt . shift, and the other order shift . tilt.
    EXPECT_EQ(entries(compose_homographies(shift, tilt)), (std::array<double, 9>{2, 0, 6, 0, 1, -1, 1, 0, 4}));
    // Shift's top row (1, 0, 3) times tilt's first column (2, 0, 1) gives 2 + 3 = 5.
    EXPECT_EQ(entries(compose_homographies(tilt, shift)), (std::array<double, 9>{5, 0, 3, -1, 1, -1, 1, 0, 1}));
}

// ---- Matrix inversion ----------------------------------------------------------

// det = a for these matrices; |det| below 1e-12 or not finite is singular.
TEST(InvertAffine, SingularBelowOneInATrillion) {
    // With {det, 0, 0, 0, 1, 0}, a*e - b*d equals det, so each case sets the determinant directly.
    struct Case {
        double det;
        bool singular;
    };
    // 1e-12 itself counts as invertible, so the bound is strict. NaN compares false against any
    // bound but must still be reported singular.
    for (const Case& c : {Case{1e-13, true}, Case{-1e-13, true}, Case{0.0, true}, Case{1e-12, false},
                          Case{-1e-12, false}, Case{kNaN, true}, Case{kInf, true}, Case{-kInf, true}}) {
        EXPECT_EQ(!invert_affine({c.det, 0, 0, 0, 1, 0}).has_value(), c.singular) << c.det;
    }
}

TEST(InvertAffine, Inverse) {
    // x' = 2x + 4 and y' = 4y + 8 invert to x = 0.5x' - 2 and y = 0.25y' - 2. Every value is exact
    // in binary, so exact equality holds.
    auto r = invert_affine({2, 0, 4, 0, 4, 8});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->a, 0.5);
    EXPECT_EQ(r->b, 0.0);
    EXPECT_EQ(r->c, -2.0);
    EXPECT_EQ(r->d, 0.0);
    EXPECT_EQ(r->e, 0.25);
    EXPECT_EQ(r->f, -2.0);

    // Determinant 1*5 - 2*4 = -3 and nonzero b and d, so the round trip exercises the off-diagonal
    // terms.
    const AffineMatrix m{1, 2, 3, 4, 5, 6};
    auto inv = invert_affine(m);
    ASSERT_TRUE(inv.has_value());
    for (const Point2 p : {Point2{0, 0}, Point2{1.5, -2}, Point2{10, 7}}) {
        // apply_affine is called twice on the same point, once to take x and once to take y.
        const Point2 q = apply_affine(*inv, apply_affine(m, p.x, p.y).x, apply_affine(m, p.x, p.y).y);
        EXPECT_NEAR(q.x, p.x, 1e-12);
        EXPECT_NEAR(q.y, p.y, 1e-12);
    }
}

// The homography bound, 1e-15, is tighter than the affine bound of 1e-12.
TEST(InvertHomography, SingularBelowTenToTheMinusFifteen) {
    struct Case {
        double det;
        bool singular;
    };
    for (const Case& c : {Case{1e-16, true}, Case{-1e-16, true}, Case{0.0, true}, Case{1e-15, false},
                          Case{kNaN, true}, Case{kInf, true}}) {
        EXPECT_EQ(!invert_homography({c.det, 0, 0, 0, 1, 0, 0, 0, 1}).has_value(), c.singular) << c.det;
    }
}

TEST(InvertHomography, AdjugateOverDeterminantNotRescaled) {
    // 2I has determinant 8 and adjugate 4I, so the inverse is 0.5I. It is not rescaled to h22 = 1,
    // which would turn it into I.
    auto r = invert_homography({2, 0, 0, 0, 2, 0, 0, 0, 2});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->h00, 0.5);
    EXPECT_EQ(r->h11, 0.5);
    EXPECT_EQ(r->h22, 0.5);  // the last element is left as it comes
    EXPECT_EQ(r->h01, 0.0);
    EXPECT_EQ(r->h20, 0.0);

    // A real perspective matrix with a nonzero bottom row. Each point is projected by dividing by
    // the weight, then mapped back the same way through the inverse.
    const Homography h{1.2, 0.1, 3, -0.2, 0.9, 5, 0.001, 0.002, 1};
    auto inv = invert_homography(h);
    ASSERT_TRUE(inv.has_value());
    for (const Point2 p : {Point2{0, 0}, Point2{10, 20}, Point2{-3.5, 7}}) {
        const Point2 n = homography_numerators(h, p.x, p.y);
        const double w = homography_weight(h, p.x, p.y);
        const Point2 q{n.x / w, n.y / w};
        const Point2 back = homography_numerators(*inv, q.x, q.y);
        const double bw = homography_weight(*inv, q.x, q.y);
        EXPECT_NEAR(back.x / bw, p.x, 1e-9);
        EXPECT_NEAR(back.y / bw, p.y, 1e-9);
    }
}

// ---- Homography solver ----------------------------------------------------------------

TEST(SolveHomography, ExactCases) {
    // The unit square mapped to itself must give the identity bit for bit.
    const Quad unit = {Point2{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const auto id = solve_homography(unit, unit);
    ASSERT_TRUE(id);
    EXPECT_EQ(entries(*id), (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Doubling a square gives diag(2, 2, 1) exactly.
    const auto twice =
        solve_homography({Point2{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {Point2{0, 0}, {20, 0}, {20, 20}, {0, 20}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(entries(*twice), (std::array<double, 9>{2, 0, 0, 0, 2, 0, 0, 0, 1}));
}

TEST(SolveHomography, WorkedExampleToTenDigits) {
    const auto h = solve_homography({Point2{1, 2}, {101, 5}, {98, 77}, {3, 80}}, {Point2{0, 0}, {99, 0}, {99, 79}, {0, 79}});
    ASSERT_TRUE(h);
    const double want[9] = {0.9107182575,    -0.02335175019,   -0.8640147571, -0.02875393505, 0.9584645017,
                            -1.888175068,    -0.0007676672312, -0.0006511613291, 1};
    const auto got = entries(*h);
    // The tolerance is relative to each entry's size, so tiny entries such as h20 are held to
    // about ten significant digits.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], std::fabs(want[i]) * 1e-9) << i;
}

TEST(SolveHomography, DegenerateQuadrilateralsGiveNone) {
    // The first source has three corners on y = 0, and the second repeats a corner. Neither
    // defines a perspective map.
    const Quad rect = {Point2{0, 0}, {7, 0}, {7, 5}, {0, 5}};
    EXPECT_FALSE(solve_homography({Point2{0, 0}, {10, 0}, {20, 0}, {0, 10}}, rect));
    EXPECT_FALSE(solve_homography({Point2{3, 4}, {3, 4}, {9, 9}, {0, 10}}, rect));
}

TEST(SolveHomography, NonFiniteInputIsNoFailure) {
    // A NaN coordinate does not make the solver return nothing. The matrix comes back with NaN in
    // it, just as a NaN pivot passes the pivot check in eliminate below.
    const auto h = solve_homography({Point2{0, 0}, {kNaN, 0}, {1, 1}, {0, 1}}, {Point2{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    ASSERT_TRUE(h);
    bool any_nan = false;
    for (double v : entries(*h)) any_nan = any_nan || std::isnan(v);
    EXPECT_TRUE(any_nan);
}

// The elimination written out once more with the tie rule as a parameter, to
// show that the rule decides bits: on a symmetric quadrilateral the two rules
// give different matrices, and the solver's is the higher-row one.
std::optional<std::array<double, 9>> eliminate(const Quad& src, const Quad& dst, bool ties_to_higher) {
    // The augmented 8 x 9 system has unknowns h00..h21 and the right-hand side in column 8. h22 is
    // fixed at 1.
    double m[8][9];
    for (int i = 0; i < 4; ++i) {
        // Each correspondence gives two rows from u (h20 x + h21 y + 1) = h00 x + h01 y + h02, and
        // the same for v with the second row of H.
        const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
        const double r0[9] = {x, y, 1, 0, 0, 0, u * -x, u * -y, u};
        const double r1[9] = {0, 0, 0, x, y, 1, v * -x, v * -y, v};
        std::memcpy(m[2 * i], r0, sizeof r0);
        std::memcpy(m[2 * i + 1], r1, sizeof r1);
    }
    // Gauss-Jordan elimination with partial pivoting. For each column it picks the row of largest
    // magnitude at or below k.
    for (int k = 0; k < 8; ++k) {
        int p = k;
        for (int r = k + 1; r < 8; ++r) {
            const double a = std::fabs(m[r][k]), b = std::fabs(m[p][k]);
            // With ties_to_higher a later row of equal magnitude wins. Otherwise the first such
            // row is kept.
            if (a > b || (ties_to_higher && a == b)) p = r;
        }
        // A pivot below 1e-12 means a degenerate system. NaN is not below the bound, so it goes
        // through.
        if (std::fabs(m[p][k]) < 1e-12) return std::nullopt;
        for (int j = 0; j < 9; ++j) std::swap(m[k][j], m[p][j]);
        // Rows above k are cleared as well as rows below, so the matrix ends up diagonal and the
        // unknowns come from one division each.
        for (int i = 0; i < 8; ++i) {
            if (i == k) continue;
            const double f = m[i][k] / m[k][k];
            // A zero factor leaves the row bit-identical, and it avoids 0 * inf turning finite
            // entries into NaN.
            if (f == 0.0) continue;
            // Row k is already zero left of column k, so the update starts at k.
            for (int j = k; j < 9; ++j) m[i][j] = m[i][j] - m[k][j] * f;
        }
    }
    std::array<double, 9> h{};
    for (int i = 0; i < 8; ++i) h[i] = m[i][8] / m[i][i];
    // The scale is fixed by setting h22 to 1.
    h[8] = 1;
    return h;
}

TEST(SolveHomography, EqualPivotsChooseTheHigherRow) {
    // Search a family of kite-shaped sources (mirror images give equal pivot
    // magnitudes) for one where the tie rule changes a bit.
    bool decided = false;
    for (int a = 1; a <= 40 && !decided; ++a)
        for (int b = 1; b <= 40 && !decided; ++b) {
            // Points 0 and 2 sit at x = +0.1a and points 1 and 3 at -0.1a, so the x column holds
            // equal magnitudes and pivot ties arise.
            const Quad src = {Point2{0.1 * a, 0}, {-0.1 * a, 0.3 * b}, {0.1 * a, 0.7 * b}, {-0.1 * a, 0.3 * b + 0.5}};
            const Quad dst = {Point2{0, 0}, {31, 0}, {31, 17}, {0, 17}};
            const auto high = eliminate(src, dst, true);
            const auto low = eliminate(src, dst, false);
            // The only cases kept are those where both rules succeed and disagree in at least one
            // bit.
            if (!high || !low || *high == *low) continue;
            const auto got = solve_homography(src, dst);
            ASSERT_TRUE(got);
            // The solver must match the higher-row rule exactly, entry for entry.
            EXPECT_EQ(entries(*got), *high) << a << "," << b;
            decided = true;
        }
    // Guards against a search that never finds a deciding case and so passes vacuously.
    EXPECT_TRUE(decided) << "no case found where the tie rule matters";
}

}  // namespace
