#pragma once
// Border folding: where a coordinate outside a buffer side lands under a
// border mode.
//
// Kernels that read past an edge (pad, warps, remap) ask fold_index per
// coordinate, or precompute a whole row or column of answers once with
// build_folded_index_table so that the per-pixel work is a lookup. CLAHE pads
// its planes with the reflect101-only build_reflect101_range_table.
//
// Coordinates are signed 64-bit; lengths are unsigned and fit in a signed
// 64-bit integer, so the mirror period 2n fits in an unsigned one. The
// remainders are taken on unsigned values so that every coordinate, INT64_MIN
// included, folds without overflow.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/modes.hpp"

namespace kavro {

// An index into a side of a buffer, or none where the constant fill applies.
using FoldedIndex = std::optional<uint64_t>;

namespace border_detail {

// The Euclidean remainder a mod m, always in [0, m); m > 0.
constexpr uint64_t euclid_mod(int64_t a, uint64_t m) noexcept {
    if (a >= 0) return static_cast<uint64_t>(a) % m;
    // -(a + 1) cannot overflow, even for INT64_MIN; a mod m = m - 1 - (-(a + 1) mod m).
    const uint64_t below = static_cast<uint64_t>(-(a + 1));
    return m - 1 - below % m;
}

// Mirror without repeating the edge pixel, for n >= 2.
constexpr uint64_t mirror101(int64_t a, uint64_t n) noexcept {
    const uint64_t period = 2 * n - 2;
    const uint64_t r = euclid_mod(a, period);
    return r < n ? r : period - r;
}

}  // namespace border_detail

// The index that coordinate `a` of a side of length `n` reads under `mode`:
// `a` itself inside [0, n) in every mode; outside it, none for n = 0 and for
// constant, else replicate clamps, reflect mirrors repeating the edge pixel,
// wrap repeats the side, and reflect101 mirrors without repeating the edge
// pixel (every coordinate reads 0 when n = 1). Pure, no allocation.
constexpr FoldedIndex fold_index(int64_t a, uint64_t n, BorderMode mode) noexcept {
    if (a >= 0 && static_cast<uint64_t>(a) < n) return static_cast<uint64_t>(a);
    if (n == 0) return std::nullopt;
    switch (mode) {
        case BorderMode::Constant:
            return std::nullopt;
        case BorderMode::Replicate:
            return a < 0 ? 0 : n - 1;
        case BorderMode::Reflect: {
            const uint64_t r = border_detail::euclid_mod(a, 2 * n);
            return r < n ? r : 2 * n - 1 - r;
        }
        case BorderMode::Wrap:
            return border_detail::euclid_mod(a, n);
        case BorderMode::Reflect101:
            if (n == 1) return 0;
            return border_detail::mirror101(a, n);
    }
    // Not a border mode at all: nothing to read, the caller fills.
    return std::nullopt;
}

// One answer per position p in [start, end): entry k is
// fold_index(start + k - offset, n, mode). Empty when end <= start.
std::vector<FoldedIndex> build_folded_index_table(int64_t start, int64_t end, int64_t offset, uint64_t n,
                                                  BorderMode mode);

// Reflect101 indices for the positions q in [start, end), with no offset: q
// itself inside [0, n), 0 when n < 2 (n = 0 included), else the mirror without
// edge repeat. Empty when end <= start.
//
// Unlike fold_index this never answers none, and a zero length maps to 0; it is
// meant for padding planes that are known to be non-empty.
std::vector<uint64_t> build_reflect101_range_table(int64_t start, int64_t end, uint64_t n);

}  // namespace kavro
