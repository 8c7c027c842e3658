#include "ops/blur.hpp"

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
#include "ops/blur_avx2.hpp"
#include "ops/blur_rows.hpp"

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

// out[k] = sum over t of src[t][k] * taps[t], each element accumulated as
// acc = value * tap + acc over the taps in ascending order from 0, with no
// fused multiply-add. Lanes of width L do the same operations per element,
// four registers per step, from element k on; returns where they stopped.
template <class L>
[[gnu::always_inline]] inline uint64_t convolve_lanes(uint64_t k, const float* const* src, float* out, uint64_t n,
                                                      const float* taps, uint64_t ntaps) {
    constexpr uint64_t W = L::kWidth;
    for (; k + 4 * W <= n; k += 4 * W) {
        L a0 = L::zero(), a1 = L::zero(), a2 = L::zero(), a3 = L::zero();
        for (uint64_t t = 0; t < ntaps; ++t) {
            const L w = L::broadcast(taps[t]);
            const float* p = src[t] + k;
            a0 = L::load(p) * w + a0;
            a1 = L::load(p + W) * w + a1;
            a2 = L::load(p + 2 * W) * w + a2;
            a3 = L::load(p + 3 * W) * w + a3;
        }
        a0.store(out + k);
        a1.store(out + k + W);
        a2.store(out + k + 2 * W);
        a3.store(out + k + 3 * W);
    }
    return k;
}

// Eight lanes where the build has them, then four, then one element at a time.
template <bool kWide>
[[gnu::always_inline]] inline void convolve_rows(const float* const* src, float* out, uint64_t n, const float* taps,
                                                 uint64_t ntaps) {
    uint64_t k = 0;
    if constexpr (kWide) k = convolve_lanes<F32x8>(k, src, out, n, taps, ntaps);
    k = convolve_lanes<F32x4>(k, src, out, n, taps, ntaps);
    for (; k < n; ++k) {
        float acc = 0.0f;
        for (uint64_t t = 0; t < ntaps; ++t) acc = src[t][k] * taps[t] + acc;
        out[k] = acc;
    }
}

template <class T>
void blur_float(ImageBuffer& buffer, std::span<const float> taps) {
    // The AVX2 build adds a step of eight lanes; the portable build stops at
    // four, the width every x86-64 processor has.
    const auto convolve = twin_function<convolve_rows<false>, convolve_rows<true>>();
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    const uint64_t r = taps.size() / 2, WC = W * C, n = taps.size();
    std::span<const T> src = std::as_const(buffer).span<T>();
    const std::vector<uint64_t> columns = build_reflect101_table(r, W, 0, W + 2 * r);

    blur_detail::RowRing<float> ring(H, r, WC);
    // Every element of these is written before it is read.
    auto padded = std::make_unique_for_overwrite<float[]>(static_cast<size_t>((W + 2 * r) * C));
    auto acc = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(WC));
    std::vector<const float*> rows(static_cast<size_t>(n));
    for (uint64_t t = 0; t < n; ++t) rows[t] = padded.get() + t * C;
    auto horizontal = [&](uint64_t y, float* out) {
        const T* row = src.data() + y * WC;
        float* middle = padded.get() + r * C;
        if constexpr (std::is_same_v<T, float>) {
            std::memcpy(middle, row, WC * sizeof(float));
        } else {
            for (uint64_t k = 0; k < WC; ++k) middle[k] = to_working_float(row[k]);
        }
        blur_detail::fill_padded_sides(padded.get(), W, C, r, columns.data());
        convolve(rows.data(), out, WC, taps.data(), n);
    };

    ImageBuffer out = ImageBuffer::allocate(buffer.dtype(), buffer.shape());
    T* dst = out.span<T>().data();
    std::vector<const float*> window(static_cast<size_t>(n));
    for (uint64_t y = 0; y < H; ++y) {
        ring.rows_for(y, window.data(), horizontal);
        if constexpr (std::is_same_v<T, float>) {
            convolve(window.data(), dst + y * WC, WC, taps.data(), n);
        } else {
            convolve(window.data(), acc.get(), WC, taps.data(), n);
            T* o = dst + y * WC;
            for (uint64_t k = 0; k < WC; ++k) o[k] = store_blurred<T>(acc[k]);
        }
    }
    buffer = std::move(out);
}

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
    } else if (use_avx2_twins()) {
        blur_u8_avx2(args);
    } else {
        blur_detail::blur_u8_run<uint16_t, blur_detail::NarrowRows>(args);
    }
    return out;
}

void gaussian_blur_image(ImageBuffer& buffer, const GaussianKernel& kernel) {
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
