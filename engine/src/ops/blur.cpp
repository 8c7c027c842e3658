#include "ops/blur.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "core/numeric.hpp"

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

// ---- uint8: fixed point ------------------------------------------------------

struct U8BlurArgs {
    const uint8_t* src;
    uint8_t* dst;
    uint64_t height, width, channels, radius;
    const uint32_t* q;        // 2r + 1 fixed taps, symmetric
    const uint64_t* columns;  // W + 2r source columns of the padded row
};

// Inter holds the horizontal sums, Acc the vertical ones. With taps summing
// to 256 they are 16 and 32 bits; the flat kernels whose off-centre taps
// alone pass 256 take 32 and 64 bits and saturate the output byte.
//
// The taps are symmetric, so each pair of mirrored samples is added before
// the multiply; in integers this changes nothing but the work.
template <class Inter, class Acc, bool kSaturate>
[[gnu::always_inline]] inline void blur_u8_run(const U8BlurArgs& a) {
    const uint64_t H = a.height, W = a.width, C = a.channels, r = a.radius;
    const uint64_t WC = W * C;
    std::vector<Inter> h(static_cast<size_t>(H * WC));
    std::vector<Inter> padded(static_cast<size_t>((W + 2 * r) * C));
    std::vector<Acc> acc(static_cast<size_t>(WC));
    Inter* pad = padded.data();
    Acc* sum = acc.data();

    for (uint64_t y = 0; y < H; ++y) {
        const uint8_t* row = a.src + y * WC;
        for (uint64_t j = 0; j < r; ++j) {
            const uint8_t* px = row + a.columns[j] * C;
            for (uint64_t c = 0; c < C; ++c) pad[j * C + c] = px[c];
        }
        for (uint64_t k = 0; k < WC; ++k) pad[r * C + k] = row[k];
        for (uint64_t j = r + W; j < W + 2 * r; ++j) {
            const uint8_t* px = row + a.columns[j] * C;
            for (uint64_t c = 0; c < C; ++c) pad[j * C + c] = px[c];
        }
        const Acc qc = a.q[r];
        const Inter* mid = pad + r * C;
        for (uint64_t k = 0; k < WC; ++k) sum[k] = qc * static_cast<Acc>(mid[k]);
        for (uint64_t t = 0; t < r; ++t) {
            const Acc qt = a.q[t];
            if (qt == 0) continue;
            const Inter* lo = pad + t * C;
            const Inter* hi = pad + (2 * r - t) * C;
            for (uint64_t k = 0; k < WC; ++k) sum[k] += qt * (static_cast<Acc>(lo[k]) + static_cast<Acc>(hi[k]));
        }
        Inter* out = h.data() + y * WC;
        for (uint64_t k = 0; k < WC; ++k) out[k] = static_cast<Inter>(sum[k]);
    }

    std::vector<const Inter*> rows(static_cast<size_t>(2 * r + 1));
    for (uint64_t y = 0; y < H; ++y) {
        for (uint64_t t = 0; t <= 2 * r; ++t) {
            const int64_t f = static_cast<int64_t>(y + t) - static_cast<int64_t>(r);
            rows[t] = h.data() + fold_index(f, H, BorderMode::Reflect101).value_or(0) * WC;
        }
        const Acc qc = a.q[r];
        const Inter* mid = rows[r];
        for (uint64_t k = 0; k < WC; ++k) sum[k] = qc * static_cast<Acc>(mid[k]);
        for (uint64_t t = 0; t < r; ++t) {
            const Acc qt = a.q[t];
            if (qt == 0) continue;
            const Inter* lo = rows[t];
            const Inter* hi = rows[2 * r - t];
            for (uint64_t k = 0; k < WC; ++k) sum[k] += qt * (static_cast<Acc>(lo[k]) + static_cast<Acc>(hi[k]));
        }
        uint8_t* out = a.dst + y * WC;
        for (uint64_t k = 0; k < WC; ++k) {
            const Acc v = (sum[k] + 32768) >> 16;
            if constexpr (kSaturate) {
                out[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
            } else {
                out[k] = static_cast<uint8_t>(v);
            }
        }
    }
}

void blur_u8_portable(const U8BlurArgs& a) { blur_u8_run<uint16_t, uint32_t, false>(a); }

[[gnu::target("avx2")]] void blur_u8_avx2(const U8BlurArgs& a) { blur_u8_run<uint16_t, uint32_t, false>(a); }

void blur_u8_wide(const U8BlurArgs& a) { blur_u8_run<uint32_t, uint64_t, true>(a); }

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

// Every element sees acc = value * tap + acc over the taps in ascending order,
// starting from 0, with no fused multiply-add: the loops may run in any
// width, the sums come out the same.
template <class T>
void blur_float(ImageBuffer& buffer, std::span<const float> taps) {
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    const uint64_t r = taps.size() / 2, WC = W * C, n = taps.size();
    std::span<const T> src = std::as_const(buffer).span<T>();
    const std::vector<uint64_t> columns = build_reflect101_table(r, W, 0, W + 2 * r);

    std::vector<float> h(static_cast<size_t>(H * WC));
    std::vector<float> padded(static_cast<size_t>((W + 2 * r) * C));
    std::vector<float> acc(static_cast<size_t>(WC));
    float* sum = acc.data();
    for (uint64_t y = 0; y < H; ++y) {
        const T* row = src.data() + y * WC;
        for (uint64_t j = 0; j < W + 2 * r; ++j) {
            const T* px = row + columns[j] * C;
            for (uint64_t c = 0; c < C; ++c) padded[j * C + c] = to_working_float(px[c]);
        }
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (uint64_t t = 0; t < n; ++t) {
            const float tap = taps[t];
            const float* p = padded.data() + t * C;
            for (uint64_t k = 0; k < WC; ++k) sum[k] = p[k] * tap + sum[k];
        }
        std::copy(acc.begin(), acc.end(), h.begin() + static_cast<ptrdiff_t>(y * WC));
    }

    ImageBuffer out = ImageBuffer::allocate(buffer.dtype(), buffer.shape());
    T* dst = out.span<T>().data();
    for (uint64_t y = 0; y < H; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (uint64_t t = 0; t < n; ++t) {
            const int64_t f = static_cast<int64_t>(y + t) - static_cast<int64_t>(r);
            const float* hr = h.data() + fold_index(f, H, BorderMode::Reflect101).value_or(0) * WC;
            const float tap = taps[t];
            for (uint64_t k = 0; k < WC; ++k) sum[k] = hr[k] * tap + sum[k];
        }
        T* o = dst + y * WC;
        for (uint64_t k = 0; k < WC; ++k) o[k] = store_blurred<T>(sum[k]);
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
    const U8BlurArgs args{in.data(), out.span<uint8_t>().data(), src.height(), src.width(), src.channels(),
                          r, q.data(), columns.data()};
    uint64_t total = 0;
    for (uint32_t v : q) total += v;
    if (total != 256) {
        // Only a very flat kernel gets here: its off-centre taps round to more
        // than 256 together, and bright sums would overflow 16 bits and wrap.
        blur_u8_wide(args);
    } else if (use_avx2_twins()) {
        blur_u8_avx2(args);
    } else {
        blur_u8_portable(args);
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
