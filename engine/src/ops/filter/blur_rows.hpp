#pragma once
// The fixed-point Gaussian blur of uint8 buffers (ops/filter/blur.cpp): one pass
// over the rows written once as a template over the row operations, the
// portable ones and those whose explicit kernels (ops/filter/blur_avx2.cpp) take the
// start of each row; and the ring of horizontal rows that the float blur
// shares.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/border.hpp"

namespace kavro::blur_detail {

struct U8BlurArgs {
    const uint8_t* src;
    uint8_t* dst;
    uint64_t height, width, channels, radius;
    const uint32_t* q;        // 2r + 1 fixed taps, symmetric
    const uint64_t* columns;  // W + 2r source columns of the padded row
};

// The row operations of the fixed-point blur, in integers throughout, so any
// grouping of the sums gives the same bytes. Inter holds the horizontal sums
// and Acc the vertical ones: 16 and 32 bits when the taps sum to 256, 32 and
// 64 bits for the flat kernels whose off-centre taps alone pass 256, whose
// output saturates at 255. The taps are symmetric, so mirrored samples are
// added before the multiply.
template <class Inter, class Acc, bool kSaturate>
struct ScalarRows {
    static void widen(const uint8_t* src, Inter* dst, uint64_t n) {
        for (uint64_t k = 0; k < n; ++k) dst[k] = src[k];
    }

    // out[k] = sum over t of q[t] * pad[t * C + k], for k < n.
    static void horizontal(const Inter* pad, Inter* out, uint64_t n, uint64_t C, const uint32_t* q, uint64_t r) {
        for (uint64_t k = 0; k < n; ++k) {
            Acc sum = Acc{q[r]} * pad[r * C + k];
            for (uint64_t t = 0; t < r; ++t) {
                sum += Acc{q[t]} * (static_cast<Acc>(pad[t * C + k]) + static_cast<Acc>(pad[(2 * r - t) * C + k]));
            }
            out[k] = static_cast<Inter>(sum);
        }
    }

    // out[k] = (sum over t of q[t] * rows[t][k] + 32768) >> 16, for k < n.
    static void vertical(const Inter* const* rows, uint8_t* out, uint64_t n, const uint32_t* q, uint64_t r) {
        vertical_from(0, rows, out, n, q, r);
    }

    // The same from element k0 on.
    static void vertical_from(uint64_t k0, const Inter* const* rows, uint8_t* out, uint64_t n, const uint32_t* q,
                              uint64_t r) {
        for (uint64_t k = k0; k < n; ++k) {
            Acc sum = Acc{q[r]} * rows[r][k];
            for (uint64_t t = 0; t < r; ++t) {
                sum += Acc{q[t]} * (static_cast<Acc>(rows[t][k]) + static_cast<Acc>(rows[2 * r - t][k]));
            }
            const Acc v = (sum + 32768) >> 16;
            if constexpr (kSaturate) {
                out[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
            } else {
                out[k] = static_cast<uint8_t>(v);
            }
        }
    }
};

using NarrowRows = ScalarRows<uint16_t, uint32_t, false>;
using WideRows = ScalarRows<uint32_t, uint64_t, true>;

// The sides of a padded row of W + 2r pixels of C elements whose middle,
// pixels r to r + W - 1, already holds the row: side pixel j is a copy of
// the row's pixel columns[j], the reflect-101 fold of j - r.
template <class E>
[[gnu::always_inline]] inline void fill_padded_sides(E* pad, uint64_t W, uint64_t C, uint64_t r,
                                                     const uint64_t* columns) {
    for (uint64_t j = 0; j < r; ++j) std::memcpy(pad + j * C, pad + (r + columns[j]) * C, C * sizeof(E));
    for (uint64_t j = r + W; j < W + 2 * r; ++j)
        std::memcpy(pad + j * C, pad + (r + columns[j]) * C, C * sizeof(E));
}

// The horizontal rows that the vertical pass reads, kept in a ring rather
// than as a whole intermediate image. Output row y reads the rows
// reflect101(y + t - r, H) for t = 0 .. 2r: a run of at most min(H, 2r + 1)
// consecutive rows that ends at min(y + r, H - 1). A pass that makes up to
// `step` output rows at a time reads the rows of all of them, a run of at most
// 2r + step rows. Rows are made in order as the vertical pass needs them, row
// s into slot s mod R with R = min(H, 2r + step), so every row the pass reads
// is still in its slot; for the usual small kernels the ring stays in the
// nearest caches, where a whole intermediate image would not. Slots lie a
// little more than a row apart: rows of a power-of-two size would otherwise
// share cache sets and collide in the loads of one column.
template <class E>
class RowRing {
public:
    RowRing(uint64_t height, uint64_t radius, uint64_t row_len, uint64_t step = 1)
        : height_(height),
          radius_(radius),
          stride_((row_len + kAlign - 1) / kAlign * kAlign + kAlign),
          slots_(std::min(height, 2 * radius + step)),
          // Every row of the ring is made before it is read.
          rows_(std::make_unique_for_overwrite<E[]>(static_cast<size_t>(slots_ * stride_))) {}

    // Makes the rows up to min(y + count - 1 + r, H - 1) with make(s, row)
    // for each row s not made yet, in order, then points rows[t] at row
    // reflect101(y + t - r, H) for t = 0 .. 2r + count - 1: output row y + i
    // reads rows[i .. i + 2r]. count is at most the ring's step.
    template <class Make>
    [[gnu::always_inline]] void rows_for(uint64_t y, uint64_t count, const E** rows, Make&& make) {
        const uint64_t last = std::min(y + count - 1 + radius_, height_ - 1);
        for (; made_ <= last; ++made_) make(made_, slot(made_));
        for (uint64_t t = 0; t < 2 * radius_ + count; ++t) {
            const int64_t f = static_cast<int64_t>(y + t) - static_cast<int64_t>(radius_);
            rows[t] = slot(fold_index(f, height_, BorderMode::Reflect101).value_or(0));
        }
    }

    template <class Make>
    [[gnu::always_inline]] void rows_for(uint64_t y, const E** rows, Make&& make) {
        rows_for(y, 1, rows, make);
    }

private:
    static constexpr uint64_t kAlign = 64 / sizeof(E);  // elements in a cache line

    E* slot(uint64_t s) const { return rows_.get() + (s % slots_) * stride_; }

    uint64_t height_, radius_, stride_, slots_;
    std::unique_ptr<E[]> rows_;
    uint64_t made_ = 0;
};

template <class Inter, class Rows>
[[gnu::always_inline]] inline void blur_u8_run(const U8BlurArgs& a) {
    const uint64_t H = a.height, W = a.width, C = a.channels, r = a.radius;
    const uint64_t WC = W * C;
    RowRing<Inter> ring(H, r, WC);
    // Every element of the padded row is written before it is read.
    auto pad = std::make_unique_for_overwrite<Inter[]>(static_cast<size_t>((W + 2 * r) * C));
    auto horizontal = [&](uint64_t s, Inter* out) __attribute__((always_inline)) {
        Rows::widen(a.src + s * WC, pad.get() + r * C, WC);
        fill_padded_sides(pad.get(), W, C, r, a.columns);
        Rows::horizontal(pad.get(), out, WC, C, a.q, r);
    };
    std::vector<const Inter*> rows(static_cast<size_t>(2 * r + 1));
    for (uint64_t y = 0; y < H; ++y) {
        ring.rows_for(y, rows.data(), horizontal);
        Rows::vertical(rows.data(), a.dst + y * WC, WC, a.q, r);
    }
}

}  // namespace kavro::blur_detail
