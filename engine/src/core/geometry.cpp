/*
 * Implements the matrix algebra declared in the header: composing, inverting and solving affine
 * and projective maps. Homographies are copied into a flat row-major 3×3 array when indexing by
 * row and column is simpler. Both inversions return nullopt on a determinant that is too small,
 * infinite or NaN. solve_homography builds an 8×9 augmented system from the four point pairs,
 * reduces it by Gauss-Jordan elimination and fixes h22 at 1.
 */
#include "core/geometry.hpp"

#include <bit>
#include <cmath>
#include <utility>

namespace kavro {

namespace {

using Mat3 = std::array<double, 9>;

// Entry (i, j) sits at index 3·i + j.
Mat3 to_mat3(const Homography& h) { return {h.h00, h.h01, h.h02, h.h10, h.h11, h.h12, h.h20, h.h21, h.h22}; }
Homography to_homography(const Mat3& m) { return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]}; }

// The magnitude's bit pattern: non-negative doubles order like their bits, and
// a NaN magnitude ranks above infinity, so a NaN column is still chosen (and
// then spreads into the result) instead of being skipped.
uint64_t magnitude_bits(double v) { return std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63); }

}  // namespace

AffineMatrix compose_affine_matrices(const AffineMatrix& f, const AffineMatrix& s) {
    // For example, f translating by (1, 0) and s scaling by 2 give a = 2 and c = 2·1 + 0 + 0 = 2,
    // so the origin goes to (2, 0): the translation happens first.
    return {s.a * f.a + s.b * f.d,           s.a * f.b + s.b * f.e, (s.a * f.c + s.b * f.f) + s.c,
            s.d * f.a + s.e * f.d,           s.d * f.b + s.e * f.e, (s.d * f.c + s.e * f.f) + s.f};
}

Homography compose_homographies(const Homography& first, const Homography& second) {
    // Putting second on the left makes p = second · first.
    const Mat3 l = to_mat3(second);
    const Mat3 r = to_mat3(first);
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[3 * i + j] = (l[3 * i] * r[j] + l[3 * i + 1] * r[3 + j]) + l[3 * i + 2] * r[6 + j];
    return to_homography(p);
}

std::optional<AffineMatrix> invert_affine(const AffineMatrix& m) {
    const double det = m.a * m.e - m.b * m.d;
    // The negated >= also rejects a NaN determinant, since every comparison with NaN is false.
    if (!(std::fabs(det) >= kSingularAffineDeterminant) || std::isinf(det)) return std::nullopt;
    const double A = m.e / det, B = -m.b / det, D = -m.d / det, E = m.a / det;
    return AffineMatrix{A, B, -(A * m.c + B * m.f), D, E, -(E * m.f + D * m.c)};
}

std::optional<Homography> invert_homography(const Homography& h) {
    const double m0 = h.h00, m1 = h.h01, m2 = h.h02, m3 = h.h10, m4 = h.h11, m5 = h.h12, m6 = h.h20, m7 = h.h21,
                 m8 = h.h22;
    // Cofactors of the first row; the determinant is expanded along that row, with terms added in
    // the order written.
    const double c00 = m4 * m8 - m5 * m7;
    const double c01 = m5 * m6 - m3 * m8;
    const double c02 = m3 * m7 - m4 * m6;
    const double det = m2 * c02 + (m1 * c01 + m0 * c00);
    if (!(std::fabs(det) >= kSingularHomographyDeterminant) || std::isinf(det)) return std::nullopt;
    // The remaining entries are the transposed cofactors, so this is the adjugate divided by det.
    return Homography{c00 / det,
                      (m7 * m2 - m8 * m1) / det,
                      (m1 * m5 - m2 * m4) / det,
                      c01 / det,
                      (m0 * m8 - m2 * m6) / det,
                      (m2 * m3 - m0 * m5) / det,
                      c02 / det,
                      (m6 * m1 - m7 * m0) / det,
                      (m4 * m0 - m3 * m1) / det};
}

std::optional<Homography> solve_homography(const std::array<Point2, 4>& src, const std::array<Point2, 4>& dst) {
    // Eight equations in h00 h01 h02 h10 h11 h12 h20 h21, right-hand side last.
    double m[8][9];
    for (int i = 0; i < 4; ++i) {
        // u·w = h00·x + h01·y + h02 with h22 = 1 rearranges to the first row, and v·w gives the
        // second row.
        const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
        double* r0 = m[2 * i];
        double* r1 = m[2 * i + 1];
        r0[0] = x, r0[1] = y, r0[2] = 1.0, r0[3] = 0.0, r0[4] = 0.0, r0[5] = 0.0;
        r0[6] = u * -x, r0[7] = u * -y, r0[8] = u;
        r1[0] = 0.0, r1[1] = 0.0, r1[2] = 0.0, r1[3] = x, r1[4] = y, r1[5] = 1.0;
        r1[6] = v * -x, r1[7] = v * -y, r1[8] = v;
    }
    // Gauss-Jordan with partial pivoting; on equal magnitudes the lower row
    // (higher index) wins, which fixes the last bits of the result.
    for (int k = 0; k < 8; ++k) {
        int p = k;
        for (int r = k + 1; r < 8; ++r) {
            if (!(magnitude_bits(m[p][k]) > magnitude_bits(m[r][k]))) p = r;
        }
        // A NaN pivot fails this test, so non-finite input continues and yields non-finite entries
        // rather than nullopt.
        if (std::fabs(m[p][k]) < kSingularPivot) return std::nullopt;
        if (p != k) {
            for (int j = 0; j < 9; ++j) std::swap(m[k][j], m[p][j]);
        }
        // Every other row is cleared, not just the rows below, so the left 8×8 block ends up
        // diagonal. Columns before k are already zero, so j starts at k.
        for (int i = 0; i < 8; ++i) {
            if (i == k) continue;
            const double f = m[i][k] / m[k][k];
            // A row already zero in column k is left untouched, so no product with a pivot-row
            // entry is formed for it.
            if (f == 0.0) continue;
            for (int j = k; j < 9; ++j) m[i][j] = m[i][j] - m[k][j] * f;
        }
    }
    double h[8];
    // With the left block diagonal, each unknown is its right-hand side divided by its diagonal
    // entry.
    for (int i = 0; i < 8; ++i) h[i] = m[i][8] / m[i][i];
    return Homography{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
}

}  // namespace kavro
