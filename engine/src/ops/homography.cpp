#include "ops/homography.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace kavro {

namespace {

// The magnitude's bit pattern: non-negative doubles order like their bits, and
// a NaN magnitude ranks above infinity, so a NaN column is still chosen (and
// then spreads into the result) instead of being skipped.
uint64_t magnitude_bits(double v) { return std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63); }

}  // namespace

std::optional<Homography> solve_homography(const std::array<Point2, 4>& src, const std::array<Point2, 4>& dst) {
    // Eight equations in h00 h01 h02 h10 h11 h12 h20 h21, right-hand side last.
    double m[8][9];
    for (int i = 0; i < 4; ++i) {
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
        // An absolute threshold: the system is not rescaled first.
        if (std::fabs(m[p][k]) < 1e-12) return std::nullopt;
        if (p != k) {
            for (int j = 0; j < 9; ++j) std::swap(m[k][j], m[p][j]);
        }
        for (int i = 0; i < 8; ++i) {
            if (i == k) continue;
            const double f = m[i][k] / m[k][k];
            if (f == 0.0) continue;
            for (int j = k; j < 9; ++j) m[i][j] = m[i][j] - m[k][j] * f;
        }
    }
    double h[8];
    for (int i = 0; i < 8; ++i) h[i] = m[i][8] / m[i][i];
    return Homography{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
}

}  // namespace kavro
