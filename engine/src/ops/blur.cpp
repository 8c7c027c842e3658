#include "ops/blur.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
        for (uint64_t k = 0; k < n; ++k) {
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

// Sixteen elements per step. Horizontal sums are at most 255 * 256 = 65280,
// so 16-bit lanes that wrap on the way still end on the exact sum. Vertical
// products are split into their low and high 16 bits and summed in 32 bits.
struct Avx2Rows {
    [[gnu::target("avx2")]] static void widen(const uint8_t* src, uint16_t* dst, uint64_t n) {
        uint64_t k = 0;
        for (; k + 16 <= n; k += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_cvtepu8_epi16(b));
        }
        NarrowRows::widen(src + k, dst + k, n - k);
    }

    [[gnu::target("avx2")]] static void horizontal(const uint16_t* pad, uint16_t* out, uint64_t n, uint64_t C,
                                                   const uint32_t* q, uint64_t r) {
        uint64_t k = 0;
        const __m256i qc = _mm256_set1_epi16(static_cast<int16_t>(q[r]));
        for (; k + 16 <= n; k += 16) {
            __m256i sum = _mm256_mullo_epi16(qc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + r * C + k)));
            for (uint64_t t = 0; t < r; ++t) {
                if (q[t] == 0) continue;
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + t * C + k));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + (2 * r - t) * C + k));
                const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
                sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(qt, _mm256_add_epi16(a, b)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sum);
        }
        NarrowRows::horizontal(pad + k, out + k, n - k, C, q, r);
    }

    [[gnu::target("avx2")]] static void vertical(const uint16_t* const* rows, uint8_t* out, uint64_t n,
                                                 const uint32_t* q, uint64_t r) {
        uint64_t k = 0;
        const __m256i half = _mm256_set1_epi32(32768);
        for (; k + 16 <= n; k += 16) {
            __m256i lo_sum = _mm256_setzero_si256();
            __m256i hi_sum = _mm256_setzero_si256();
            for (uint64_t t = 0; t <= 2 * r; ++t) {
                if (q[t] == 0) continue;
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + k));
                const __m256i qt = _mm256_set1_epi16(static_cast<int16_t>(q[t]));
                const __m256i plo = _mm256_mullo_epi16(v, qt);
                const __m256i phi = _mm256_mulhi_epu16(v, qt);
                lo_sum = _mm256_add_epi32(lo_sum, _mm256_unpacklo_epi16(plo, phi));
                hi_sum = _mm256_add_epi32(hi_sum, _mm256_unpackhi_epi16(plo, phi));
            }
            lo_sum = _mm256_srli_epi32(_mm256_add_epi32(lo_sum, half), 16);
            hi_sum = _mm256_srli_epi32(_mm256_add_epi32(hi_sum, half), 16);
            // Packing undoes the unpacking's lane order; the permute joins
            // the two 128-bit halves.
            const __m256i words = _mm256_packus_epi32(lo_sum, hi_sum);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
        }
        tail_vertical(rows, out, k, n, q, r);
    }

    static void tail_vertical(const uint16_t* const* rows, uint8_t* out, uint64_t k0, uint64_t n, const uint32_t* q,
                              uint64_t r) {
        for (uint64_t k = k0; k < n; ++k) {
            uint32_t sum = 0;
            for (uint64_t t = 0; t <= 2 * r; ++t) sum += q[t] * uint32_t{rows[t][k]};
            out[k] = static_cast<uint8_t>((sum + 32768) >> 16);
        }
    }
};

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

void blur_u8_portable(const U8BlurArgs& a) { blur_u8_run<uint16_t, NarrowRows>(a); }

[[gnu::target("avx2")]] void blur_u8_avx2(const U8BlurArgs& a) { blur_u8_run<uint16_t, Avx2Rows>(a); }

void blur_u8_wide(const U8BlurArgs& a) { blur_u8_run<uint32_t, WideRows>(a); }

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

// out[k] = sum over t of src[t][k] * taps[t] for k from `k` to n, each
// element accumulated as acc = value * tap + acc over the taps in ascending
// order from 0, with no fused multiply-add. Four lanes at a time (four registers per step) do the
// same operations per element as the scalar tail, so the sums are identical.
void convolve_rows_from(uint64_t k, const float* const* src, float* out, uint64_t n, const float* taps,
                        uint64_t ntaps) {
    for (; k + 16 <= n; k += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (uint64_t t = 0; t < ntaps; ++t) {
            const __m128 w = _mm_set1_ps(taps[t]);
            const float* p = src[t] + k;
            a0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p), w), a0);
            a1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + 4), w), a1);
            a2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + 8), w), a2);
            a3 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + 12), w), a3);
        }
        _mm_storeu_ps(out + k, a0);
        _mm_storeu_ps(out + k + 4, a1);
        _mm_storeu_ps(out + k + 8, a2);
        _mm_storeu_ps(out + k + 12, a3);
    }
    for (; k < n; ++k) {
        float acc = 0.0f;
        for (uint64_t t = 0; t < ntaps; ++t) acc = src[t][k] * taps[t] + acc;
        out[k] = acc;
    }
}

void convolve_rows(const float* const* src, float* out, uint64_t n, const float* taps, uint64_t ntaps) {
    convolve_rows_from(0, src, out, n, taps, ntaps);
}

// convolve_rows eight lanes at a time: the same operations per element.
[[gnu::target("avx2")]] void convolve_rows_avx2(const float* const* src, float* out, uint64_t n, const float* taps,
                                               uint64_t ntaps) {
    uint64_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
               a3 = _mm256_setzero_ps();
        for (uint64_t t = 0; t < ntaps; ++t) {
            const __m256 w = _mm256_set1_ps(taps[t]);
            const float* p = src[t] + k;
            a0 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), w), a0);
            a1 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p + 8), w), a1);
            a2 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p + 16), w), a2);
            a3 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p + 24), w), a3);
        }
        _mm256_storeu_ps(out + k, a0);
        _mm256_storeu_ps(out + k + 8, a1);
        _mm256_storeu_ps(out + k + 16, a2);
        _mm256_storeu_ps(out + k + 24, a3);
    }
    convolve_rows_from(k, src, out, n, taps, ntaps);
}

template <class T>
void blur_float(ImageBuffer& buffer, std::span<const float> taps) {
    const auto convolve = use_avx2_twins() ? convolve_rows_avx2 : convolve_rows;
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    const uint64_t r = taps.size() / 2, WC = W * C, n = taps.size();
    std::span<const T> src = std::as_const(buffer).span<T>();
    const std::vector<uint64_t> columns = build_reflect101_table(r, W, 0, W + 2 * r);

    auto h = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(H * WC));
    auto padded = std::make_unique_for_overwrite<float[]>(static_cast<size_t>((W + 2 * r) * C));
    auto acc = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(WC));
    std::vector<const float*> rows(static_cast<size_t>(n));
    for (uint64_t t = 0; t < n; ++t) rows[t] = padded.get() + t * C;
    for (uint64_t y = 0; y < H; ++y) {
        const T* row = src.data() + y * WC;
        for (uint64_t j = 0; j < r; ++j)
            for (uint64_t c = 0; c < C; ++c) padded[j * C + c] = to_working_float(row[columns[j] * C + c]);
        for (uint64_t k = 0; k < WC; ++k) padded[r * C + k] = to_working_float(row[k]);
        for (uint64_t j = r + W; j < W + 2 * r; ++j)
            for (uint64_t c = 0; c < C; ++c) padded[j * C + c] = to_working_float(row[columns[j] * C + c]);
        convolve(rows.data(), h.get() + y * WC, WC, taps.data(), n);
    }

    ImageBuffer out = ImageBuffer::allocate(buffer.dtype(), buffer.shape());
    T* dst = out.span<T>().data();
    for (uint64_t y = 0; y < H; ++y) {
        for (uint64_t t = 0; t < n; ++t) {
            const int64_t f = static_cast<int64_t>(y + t) - static_cast<int64_t>(r);
            rows[t] = h.get() + fold_index(f, H, BorderMode::Reflect101).value_or(0) * WC;
        }
        if constexpr (std::is_same_v<T, float>) {
            convolve(rows.data(), dst + y * WC, WC, taps.data(), n);
        } else {
            convolve(rows.data(), acc.get(), WC, taps.data(), n);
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
