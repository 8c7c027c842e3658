#include "ops/filter/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"
#include "core/twin.hpp"
#include "ops/filter/blur_avx2.hpp"
#include "ops/filter/blur_rows.hpp"

namespace kavro {

std::vector<double> gaussian_weights(double sigma, int64_t lo, int64_t hi) {
    std::vector<double> w;
    if (hi < lo) return w;
    w.reserve(static_cast<size_t>(hi - lo) + 1);
    for (int64_t i = lo; i <= hi; ++i) {
        const double t = static_cast<double>(i) / sigma;
        w.push_back(std::exp((t * t) * -0.5));
    }
    return w;
}

GaussianKernel make_gaussian_kernel(double sigma, uint64_t ksize) {
    uint64_t k = ksize;
    if (ksize == 0) {
        // `sigma > 0` is false for NaN, which therefore counts as 0 here.
        const double positive = sigma > 0.0 ? sigma : 0.0;
        k = 2 * trunc_saturate<uint64_t>(3.5 * positive);
    }
    double s = sigma;
    if (!(sigma > 0.0) && !std::isnan(sigma)) {
        // The size's own sigma, from the next odd size; the steps run in this
        // order so the result is fixed to the bit.
        const double m = static_cast<double>(k | 1);
        s = ((m - 1.0) * 0.5 - 1.0) * 0.3 + 0.8;
    }
    const auto r = static_cast<int64_t>(k / 2);
    const std::vector<double> w = gaussian_weights(s, -r, r);
    double sum = 0.0;
    for (double x : w) sum += x;
    GaussianKernel kernel;
    kernel.taps.reserve(w.size());
    for (double x : w) kernel.taps.push_back(static_cast<float>(x / sum));
    return kernel;
}

std::vector<uint64_t> build_reflect101_table(uint64_t r, uint64_t n, uint64_t start, uint64_t end) {
    std::vector<uint64_t> table;
    if (end <= start) return table;
    table.reserve(end - start);
    for (uint64_t j = start; j < end; ++j) {
        const int64_t f = static_cast<int64_t>(j) - static_cast<int64_t>(r);
        table.push_back(fold_index(f, n, BorderMode::Reflect101).value_or(0));
    }
    return table;
}

std::vector<uint32_t> fixed_point_taps(std::span<const float> taps) {
    std::vector<uint32_t> q(taps.size());
    if (taps.empty()) return q;
    int64_t sum = 0;
    for (size_t i = 0; i < taps.size(); ++i) {
        float v = round_half_away(taps[i] * 256.0f);
        if (v < 0.0f) v = 0.0f;
        q[i] = trunc_saturate<uint32_t>(v);
        sum += q[i];
    }
    const size_t centre = taps.size() / 2;
    q[centre] = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{q[centre]} + 256 - sum));
    return q;
}

namespace {

// ---- uint16, int32, float32: 32-bit float ------------------------------------

template <class T>
float to_working_float(T v) {
    return static_cast<float>(v);  // uint16 exact; int32 to nearest, ties to even
}

template <class T>
T store_blurred(float v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return trunc_saturate<uint16_t>(v + 0.5f);  // half up; NaN gives 0
    } else {
        return round_saturate<int32_t>(v);  // halves away from zero; NaN gives 0
    }
}

// The float path's row operations. Every element is summed as acc = value *
// tap + acc over the taps in ascending order, with no fused multiply-add, so
// the lanes give exactly the scalar sums whatever their width. The taps come
// spread: eight copies of each in a row, so a step loads a tap's lanes rather
// than building them.

// Calls f.template operator()<I>() for I = Lo .. Hi - 1, unrolled: the row
// loops below keep their sums in registers indexed by these constants.
template <int Lo, int Hi, class F>
[[gnu::always_inline]] inline void for_each_index(F&& f) {
    if constexpr (Lo < Hi) {
        f.template operator()<Lo>();
        for_each_index<Lo + 1, Hi>(f);
    }
}

// One horizontal row: out[k] = sum over t of src[t][k] * tap_t for k < n.
// Each sum starts from its first product rather than from 0; the two differ
// only in the sign of a zero sum (-0 + 0 is +0), and the vertical pass, which
// does start from 0, gives the same result for either zero. Four vectors a
// step, then one; returns where the lanes stopped.
template <class L>
[[gnu::always_inline]] inline uint64_t horizontal_lanes(uint64_t k, const float* const* src, float* out, uint64_t n,
                                                        const float* spread, uint64_t ntaps) {
    constexpr uint64_t W = L::kWidth;
    for (; k + 4 * W <= n; k += 4 * W) {
        L a[4];
        const L w0 = L::load(spread);
        for_each_index<0, 4>([&]<int J>() __attribute__((always_inline)) { a[J] = L::load(src[0] + k + J * W) * w0; });
        for (uint64_t t = 1; t < ntaps; ++t) {
            const L w = L::load(spread + 8 * t);
            for_each_index<0, 4>(
                [&]<int J>() __attribute__((always_inline)) { a[J] = L::load(src[t] + k + J * W) * w + a[J]; });
        }
        for_each_index<0, 4>([&]<int J>() __attribute__((always_inline)) { a[J].store(out + k + J * W); });
    }
    for (; k + W <= n; k += W) {
        L a = L::load(src[0] + k) * L::load(spread);
        for (uint64_t t = 1; t < ntaps; ++t) a = L::load(src[t] + k) * L::load(spread + 8 * t) + a;
        a.store(out + k);
    }
    return k;
}

// Lanes of L, then of four where L is wider, then one element at a time.
template <class L>
[[gnu::always_inline]] inline void horizontal_row(const float* const* src, float* out, uint64_t n,
                                                  const float* spread, uint64_t ntaps) {
    uint64_t k = 0;
    if constexpr (L::kWidth > F32x4::kWidth) k = horizontal_lanes<L>(k, src, out, n, spread, ntaps);
    k = horizontal_lanes<F32x4>(k, src, out, n, spread, ntaps);
    for (; k < n; ++k) {
        float acc = src[0][k] * spread[0];
        for (uint64_t t = 1; t < ntaps; ++t) acc = src[t][k] * spread[8 * t] + acc;
        out[k] = acc;
    }
}

// N vertical output rows at once: outs[i][k] = sum over t of rows[i + t][k] *
// tap_t, from 0, for k < n. Neighbouring output rows share all but one of
// their rows, so each row loaded serves every output that reads it: ntaps +
// N - 1 loads for N outputs instead of N * ntaps. Each output still adds its
// products in ascending tap order: row s is tap s - i of output i. V vectors
// per output a step; N is at most ntaps + 1. Returns where the lanes stopped.
template <class L, int N, int V>
[[gnu::always_inline]] inline uint64_t vertical_lanes(uint64_t k, const float* const* rows, float* const* outs,
                                                      uint64_t n, const float* spread, uint64_t ntaps) {
    constexpr uint64_t W = L::kWidth;
    for (; k + V * W <= n; k += V * W) {
        L a[N][V];
        for_each_index<0, N>([&]<int I>() __attribute__((always_inline)) {
            for_each_index<0, V>([&]<int J>() __attribute__((always_inline)) { a[I][J] = L::zero(); });
        });
        // Row s into the outputs I0 .. I1 - 1.
        auto add_row = [&]<int I0, int I1>(uint64_t s) __attribute__((always_inline)) {
            L x[V];
            for_each_index<0, V>([&]<int J>() __attribute__((always_inline)) { x[J] = L::load(rows[s] + k + J * W); });
            for_each_index<I0, I1>([&]<int I>() __attribute__((always_inline)) {
                const L w = L::load(spread + 8 * (s - I));
                for_each_index<0, V>([&]<int J>() __attribute__((always_inline)) { a[I][J] = x[J] * w + a[I][J]; });
            });
        };
        // The first N - 1 rows start the upper outputs, the last N - 1 finish
        // the lower ones; every row between feeds all N.
        for_each_index<0, N - 1>(
            [&]<int S>() __attribute__((always_inline)) { add_row.template operator()<0, S + 1>(S); });
        for (uint64_t s = N - 1; s < ntaps; ++s) add_row.template operator()<0, N>(s);
        for_each_index<0, N - 1>(
            [&]<int E>() __attribute__((always_inline)) { add_row.template operator()<E + 1, N>(ntaps + E); });
        for_each_index<0, N>([&]<int I>() __attribute__((always_inline)) {
            for_each_index<0, V>([&]<int J>() __attribute__((always_inline)) { a[I][J].store(outs[I] + k + J * W); });
        });
    }
    return k;
}

template <class L, int N>
[[gnu::always_inline]] inline void vertical_rows(const float* const* rows, float* const* outs, uint64_t n,
                                                 const float* spread, uint64_t ntaps) {
    uint64_t k = 0;
    if constexpr (L::kWidth > F32x4::kWidth) {
        k = vertical_lanes<L, N, 2>(k, rows, outs, n, spread, ntaps);
        k = vertical_lanes<L, N, 1>(k, rows, outs, n, spread, ntaps);
    }
    k = vertical_lanes<F32x4, N, 2>(k, rows, outs, n, spread, ntaps);
    k = vertical_lanes<F32x4, N, 1>(k, rows, outs, n, spread, ntaps);
    for (; k < n; ++k) {
        for (int i = 0; i < N; ++i) {
            float acc = 0.0f;
            for (uint64_t t = 0; t < ntaps; ++t) acc = rows[i + t][k] * spread[8 * t] + acc;
            outs[i][k] = acc;
        }
    }
}

// Output rows made together by the vertical pass.
constexpr uint64_t kVerticalStep = 4;

template <class T>
void blur_float(ImageBuffer& buffer, std::span<const float> taps) {
    // The AVX2 builds add steps of eight lanes; the portable builds stop at
    // four, the width every x86-64 processor has.
    const auto horizontal_pass = twin_function<horizontal_row<F32x4>, horizontal_row<F32x8>>();
    const auto vertical_step =
        twin_function<vertical_rows<F32x4, kVerticalStep>, vertical_rows<F32x8, kVerticalStep>>();
    const auto vertical_single = twin_function<vertical_rows<F32x4, 1>, vertical_rows<F32x8, 1>>();
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    const uint64_t r = taps.size() / 2, WC = W * C, n = taps.size();
    std::span<const T> src = std::as_const(buffer).span<T>();
    const std::vector<uint64_t> columns = build_reflect101_table(r, W, 0, W + 2 * r);
    std::vector<float> spread(8 * n);
    for (uint64_t t = 0; t < n; ++t) std::fill_n(spread.begin() + static_cast<ptrdiff_t>(8 * t), 8, taps[t]);

    // A float32 row is read where it lies, but for its first and last `edge`
    // outputs, which read the folded sides: those come from short padded runs
    // (the folded side and the row's first or last edge + rC elements). Any
    // other row, or a row too short for that, is converted into a whole padded
    // row first.
    const uint64_t edge = (r * C + 7) / 8 * 8;
    const bool in_place = std::is_same_v<T, float> && WC >= 2 * edge;
    const uint64_t side = r * C, run = edge + 2 * side;
    // Every element of these is written before it is read.
    auto padded = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(in_place ? 2 * run : (W + 2 * r) * C));
    std::vector<const float*> taps_at(static_cast<size_t>(n));
    auto from = [&](const float* p, float* out, uint64_t count) {
        for (uint64_t t = 0; t < n; ++t) taps_at[t] = p + t * C;
        horizontal_pass(taps_at.data(), out, count, spread.data(), n);
    };
    auto horizontal = [&](uint64_t y, float* out) {
        const T* row = src.data() + y * WC;
        if constexpr (std::is_same_v<T, float>) {
            if (in_place) {
                float* left = padded.get();
                float* right = left + run;
                for (uint64_t j = 0; j < r; ++j) std::memcpy(left + j * C, row + columns[j] * C, C * sizeof(float));
                std::memcpy(left + side, row, (edge + side) * sizeof(float));
                std::memcpy(right, row + WC - edge - side, (edge + side) * sizeof(float));
                for (uint64_t j = 0; j < r; ++j)
                    std::memcpy(right + edge + side + j * C, row + columns[r + W + j] * C, C * sizeof(float));
                from(left, out, edge);
                from(row + edge - side, out + edge, WC - 2 * edge);
                from(right, out + WC - edge, edge);
                return;
            }
        }
        float* middle = padded.get() + r * C;
        for (uint64_t k = 0; k < WC; ++k) middle[k] = to_working_float(row[k]);
        blur_detail::fill_padded_sides(padded.get(), W, C, r, columns.data());
        from(padded.get(), out, WC);
    };

    ImageBuffer out = ImageBuffer::allocate(buffer.dtype(), buffer.shape());
    T* dst = out.span<T>().data();
    // Steps of several output rows need a kernel of at least step - 1 taps.
    const uint64_t step = n + 1 >= kVerticalStep ? kVerticalStep : 1;
    blur_detail::RowRing<float> ring(H, r, WC, step);
    // The sums of a step's rows, for the element types stored with rounding.
    std::vector<float> sums(std::is_same_v<T, float> ? 0 : static_cast<size_t>(step * WC));
    std::vector<const float*> window(static_cast<size_t>(2 * r + step));
    float* outs[kVerticalStep];
    for (uint64_t y = 0; y < H;) {
        const uint64_t count = H - y >= step ? step : 1;
        ring.rows_for(y, count, window.data(), horizontal);
        for (uint64_t i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<T, float>) {
                outs[i] = dst + (y + i) * WC;
            } else {
                outs[i] = sums.data() + i * WC;
            }
        }
        (count == kVerticalStep ? vertical_step : vertical_single)(window.data(), outs, WC, spread.data(), n);
        if constexpr (!std::is_same_v<T, float>) {
            for (uint64_t i = 0; i < count; ++i) {
                T* o = dst + (y + i) * WC;
                for (uint64_t k = 0; k < WC; ++k) o[k] = store_blurred<T>(outs[i][k]);
            }
        }
        y += count;
    }
    buffer = std::move(out);
}

// The row operations of the 16-bit pass with the explicit kernels taking the
// start of each row and the portable rows finishing it.
struct KernelRows {
    using Portable = blur_detail::NarrowRows;

    static void widen(const uint8_t* src, uint16_t* dst, uint64_t n) {
        const uint64_t k = n - blur_widen_u8_avx2(src, dst, n);
        Portable::widen(src + k, dst + k, n - k);
    }

    static void horizontal(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C, const uint32_t* q,
                           uint64_t r) {
        const uint64_t k = n - blur_horizontal_u16_avx2(pad, out, n, C, q, r);
        Portable::horizontal(pad + k, out + k, n - k, C, q, r);
    }

    static void vertical(const uint16_t* const* rows, uint8_t* out, uint64_t n, const uint32_t* q, uint64_t r) {
        const uint64_t k = n - blur_vertical_u16_avx2(rows, out, n, q, r);
        Portable::vertical_from(k, rows, out, n, q, r);
    }
};

}  // namespace

ImageBuffer blur_image_u8(const ImageBuffer& src, std::span<const float> taps) {
    if (taps.size() % 2 == 0) internal_error("kavro: a Gaussian kernel has an odd number of taps");
    const std::span<const uint8_t> in = src.span<uint8_t>();
    const std::vector<uint32_t> q = fixed_point_taps(taps);
    const uint64_t r = taps.size() / 2;
    const std::vector<uint64_t> columns = build_reflect101_table(r, src.width(), 0, src.width() + 2 * r);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, src.shape());
    if (out.size() == 0) return out;
    const blur_detail::U8BlurArgs args{in.data(), out.span<uint8_t>().data(), src.height(), src.width(), src.channels(),
                          r, q.data(), columns.data()};
    uint64_t total = 0;
    for (uint32_t v : q) total += v;
    if (total != 256) {
        // Only a very flat kernel gets here: its off-centre taps round to more
        // than 256 together, and bright sums would overflow 16 bits and wrap.
        blur_detail::blur_u8_run<uint32_t, blur_detail::WideRows>(args);
    } else if (simd_kernels_allowed()) {
        blur_detail::blur_u8_run<uint16_t, KernelRows>(args);
    } else {
        blur_detail::blur_u8_run<uint16_t, blur_detail::NarrowRows>(args);
    }
    return out;
}

void blur_image(ImageBuffer& buffer, const GaussianKernel& kernel) {
    if (kernel.taps.size() < 2 || buffer.height() == 0 || buffer.width() == 0 || buffer.channels() == 0) return;
    const std::span<const float> taps(kernel.taps);
    dispatch_dtype(buffer.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, uint8_t>) {
            buffer = blur_image_u8(buffer, taps);
        } else {
            blur_float<T>(buffer, taps);
        }
    });
}

}  // namespace kavro
