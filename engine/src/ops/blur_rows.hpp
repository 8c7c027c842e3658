#pragma once
// The fixed-point Gaussian blur of uint8 buffers, shared by its portable
// build (ops/blur.cpp) and its AVX2 build (ops/blur_avx2.cpp): one pass over
// the rows written once as a template over the row operations.
#include <cstdint>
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

template <class Inter, class Rows>
[[gnu::always_inline]] inline void blur_u8_run(const U8BlurArgs& a) {
    const uint64_t H = a.height, W = a.width, C = a.channels, r = a.radius;
    const uint64_t WC = W * C;
    // Every element of these is written before it is read.
    auto h = std::make_unique_for_overwrite<Inter[]>(static_cast<size_t>(H * WC));
    auto pad = std::make_unique_for_overwrite<Inter[]>(static_cast<size_t>((W + 2 * r) * C));

    for (uint64_t y = 0; y < H; ++y) {
        const uint8_t* row = a.src + y * WC;
        for (uint64_t j = 0; j < r; ++j) Rows::widen(row + a.columns[j] * C, pad.get() + j * C, C);
        Rows::widen(row, pad.get() + r * C, WC);
        for (uint64_t j = r + W; j < W + 2 * r; ++j) Rows::widen(row + a.columns[j] * C, pad.get() + j * C, C);
        Rows::horizontal(pad.get(), h.get() + y * WC, WC, C, a.q, r);
    }

    std::vector<const Inter*> rows(static_cast<size_t>(2 * r + 1));
    for (uint64_t y = 0; y < H; ++y) {
        for (uint64_t t = 0; t <= 2 * r; ++t) {
            const int64_t f = static_cast<int64_t>(y + t) - static_cast<int64_t>(r);
            rows[t] = h.get() + fold_index(f, H, BorderMode::Reflect101).value_or(0) * WC;
        }
        Rows::vertical(rows.data(), a.dst + y * WC, WC, a.q, r);
    }
}

}  // namespace kavro::blur_detail
