// The convolution resizer of uint8 images: cubic (Catmull-Rom), area (box)
// and lanczos (Lanczos-3), 1 to 4 channels, from an integer crop box.
//
// Separable: one pass per axis through an 8-bit intermediate image, the
// vertical pass first when it shrinks the rows, else the horizontal one (the
// order follows the sizes alone, never the processor). Each axis has its own
// weight table: output index i is centred on the source position
// left + (i + 0.5)·scale (scale = source length / output length); when
// shrinking, the filter is stretched by the scale so that every source pixel
// contributes. Taps are clipped to the crop box, so pixels outside it never
// contribute, and the weights of each output are normalised to sum to 1
// before they are turned into 14-bit fixed point; the quantised weights are
// corrected to sum to exactly 1.0, so a constant region stays constant.
// Sums are rounded half up and clamped to 0..255. Alpha is not
// premultiplied: every channel is filtered alike. The vertical pass has an
// explicit AVX2 kernel behind simd_kernels_allowed; the bytes are the same.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/resize.hpp"
#include "ops/resize_conv_avx2.hpp"

namespace kavro {

namespace {

constexpr int32_t kOne = int32_t{1} << kResizeFilterPrecision;
constexpr int32_t kHalf = int32_t{1} << (kResizeFilterPrecision - 1);
constexpr double kPi = 3.14159265358979323846;

double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

double box(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

struct Filter {
    double (*f)(double);
    double support;
};

// Indexed by interpolation − 2: cubic, area, lanczos.
constexpr Filter kFilters[3] = {{catmull_rom, 2.0}, {box, 0.5}, {lanczos3, 3.0}};

// The taps of every output index along one axis: first source index
// (absolute) and count, with the weights of all outputs in one list.
struct AxisWeights {
    std::vector<uint64_t> start;
    std::vector<uint32_t> count;
    std::vector<uint64_t> first;  // position of each output's weights in `weights`
    std::vector<int32_t> weights;
};

AxisWeights build_axis_weights(const Filter& filter, uint64_t left, uint64_t n, uint64_t m) {
    const double scale = static_cast<double>(n) / static_cast<double>(m);
    const double filter_scale = std::max(scale, 1.0);
    const double support = filter.support * filter_scale;
    const double length = static_cast<double>(n);
    AxisWeights a;
    a.start.resize(m);
    a.count.resize(m);
    a.first.resize(m);
    std::vector<double> w;
    for (uint64_t i = 0; i < m; ++i) {
        // Positions are taken relative to the crop box, so a crop box at any
        // offset gets the same weights as the same pixels at the origin.
        const double center = (static_cast<double>(i) + 0.5) * scale;
        const double lo = std::max(std::floor(center - support), 0.0);
        const double hi = std::min(std::ceil(center + support), length);
        uint64_t k0 = static_cast<uint64_t>(lo);
        const uint64_t k1 = std::max(static_cast<uint64_t>(hi), k0 + 1);
        w.clear();
        double total = 0.0;
        for (uint64_t k = k0; k < k1; ++k) {
            const double v = filter.f((static_cast<double>(k) + 0.5 - center) / filter_scale);
            w.push_back(v);
            total += v;
        }
        // Zero weights at either end only cost time.
        size_t b = 0, e = w.size();
        while (e - b > 1 && w[b] == 0.0) ++b;
        while (e - b > 1 && w[e - 1] == 0.0) --e;
        if (total == 0.0) {
            // Cannot happen with these filters; the source pixel under the
            // centre then stands alone.
            k0 = std::min(static_cast<uint64_t>(center), n - 1);
            w.assign(1, 1.0);
            total = 1.0;
            b = 0;
            e = 1;
        }
        a.start[i] = left + k0 + b;
        a.count[i] = static_cast<uint32_t>(e - b);
        a.first[i] = a.weights.size();
        int32_t sum = 0;
        size_t largest = a.weights.size();
        for (size_t t = b; t < e; ++t) {
            const int32_t q = static_cast<int32_t>(std::lround(w[t] / total * kOne));
            if (a.weights.size() == largest || q > a.weights[largest]) largest = a.weights.size();
            a.weights.push_back(q);
            sum += q;
        }
        a.weights[largest] += kOne - sum;
    }
    return a;
}

[[gnu::always_inline]] inline uint8_t finish(int32_t acc) {
    return static_cast<uint8_t>(std::clamp(acc >> kResizeFilterPrecision, 0, 255));
}

// Rows of `in` (stride bytes apart, `rows` of them), each resampled along x
// into out_w pixels; column 0 of a row stands for source column `origin`.
template <size_t K>
[[gnu::always_inline]] inline void horizontal_pass(const uint8_t* in, uint64_t stride, uint64_t rows,
                                                   uint64_t origin, const AxisWeights& ax, uint8_t* dst) {
    const uint64_t out_w = ax.start.size();
    for (uint64_t y = 0; y < rows; ++y) {
        const uint8_t* row = in + y * stride;
        for (uint64_t j = 0; j < out_w; ++j) {
            const uint8_t* p = row + (ax.start[j] - origin) * K;
            const int32_t* wt = ax.weights.data() + ax.first[j];
            const uint32_t n = ax.count[j];
            // Fully unrolled over the channels, so the sums stay in registers.
            int32_t acc[K];
#pragma GCC unroll 4
            for (size_t c = 0; c < K; ++c) acc[c] = kHalf;
            for (uint32_t t = 0; t < n; ++t, p += K) {
                const int32_t wv = wt[t];
#pragma GCC unroll 4
                for (size_t c = 0; c < K; ++c) acc[c] += wv * p[c];
            }
#pragma GCC unroll 4
            for (size_t c = 0; c < K; ++c) dst[c] = finish(acc[c]);
            dst += K;
        }
    }
}

// Output row i blends the rows of `src` (stride bytes apart, row_len bytes
// used each; row 0 stands for source row `origin`) named by the axis weights.
[[gnu::always_inline]] inline void vertical_pass(const uint8_t* src, uint64_t stride, uint64_t row_len,
                                                 uint64_t origin, const AxisWeights& ay, uint8_t* dst, int32_t* acc,
                                                 bool simd) {
    const uint64_t out_h = ay.start.size();
    for (uint64_t i = 0; i < out_h; ++i, dst += row_len) {
        const int32_t* wt = ay.weights.data() + ay.first[i];
        const uint8_t* rows = src + (ay.start[i] - origin) * stride;
        // The next output row's source rows, while this one is blended: the
        // rows are read in short interleaved runs that the hardware
        // prefetchers pick up late, and a source read in place from the
        // caller may not be in cache.
        if (i + 1 < out_h) {
            const uint8_t* next = src + (ay.start[i + 1] - origin) * stride;
            for (uint32_t t = 0; t < ay.count[i + 1]; ++t)
                for (uint64_t k = 0; k < row_len; k += 64) __builtin_prefetch(next + t * stride + k);
        }
        const uint64_t k0 = simd ? row_len - resize_vertical_row_avx2(rows, stride, wt, ay.count[i], row_len, dst) : 0;
        if (k0 == row_len) continue;
        std::fill_n(acc + k0, row_len - k0, kHalf);
        for (uint32_t t = 0; t < ay.count[i]; ++t) {
            const int32_t wv = wt[t];
            const uint8_t* r = rows + t * stride;
            for (uint64_t k = k0; k < row_len; ++k) acc[k] += wv * r[k];
        }
        for (uint64_t k = k0; k < row_len; ++k) dst[k] = finish(acc[k]);
    }
}

// Whether every weight fits the 16-bit multiplies of the vector kernel.
bool weights_fit_16_bits(const AxisWeights& a) {
    for (int32_t v : a.weights)
        if (v < -32768 || v > 32767) return false;
    return true;
}

template <size_t K>
[[gnu::always_inline]] inline void filter_body(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out,
                                               const Filter& filter, bool simd) {
    const uint64_t w = src.width();
    const uint64_t out_h = out.height(), out_w = out.width();
    const uint64_t x_min = rect.x_min, y_min = rect.y_min;
    const uint64_t n_x = rect.width(), n_y = rect.height();
    const uint64_t stride = w * K;
    const uint8_t* crop = src.data<uint8_t>() + (y_min * w + x_min) * K;  // the crop box's first pixel
    uint8_t* dst = out.data<uint8_t>();
    const uint64_t out_row = out_w * K;

    // An axis whose length does not change is an exact copy (every output
    // centre lies on a source centre, where each filter is 1 and 0 at every
    // other integer), so it gets no pass.
    if (n_x == out_w && n_y == out_h) {
        for (uint64_t y = 0; y < n_y; ++y) std::memcpy(dst + y * out_row, crop + y * stride, out_row);
        return;
    }
    if (n_y == out_h) {
        horizontal_pass<K>(crop, stride, n_y, x_min, build_axis_weights(filter, x_min, n_x, out_w), dst);
        return;
    }
    const AxisWeights ay = build_axis_weights(filter, y_min, n_y, out_h);
    const bool simd_rows = simd && weights_fit_16_bits(ay);
    if (n_x == out_w) {
        std::vector<int32_t> acc(out_row);
        vertical_pass(crop, stride, out_row, y_min, ay, dst, acc.data(), simd_rows);
        return;
    }
    const AxisWeights ax = build_axis_weights(filter, x_min, n_x, out_w);
    // The pass order follows the sizes alone: the vertical pass goes first
    // when it shrinks the rows, so the horizontal pass has fewer rows to do.
    // The intermediate image is rounded to bytes either way.
    if (out_h < n_y) {
        const uint64_t mid_row = n_x * K;
        std::vector<uint8_t> mid(out_h * mid_row);
        std::vector<int32_t> acc(mid_row);
        vertical_pass(crop, stride, mid_row, y_min, ay, mid.data(), acc.data(), simd_rows);
        horizontal_pass<K>(mid.data(), mid_row, out_h, x_min, ax, dst);
    } else {
        std::vector<uint8_t> mid(n_y * out_row);
        horizontal_pass<K>(crop, stride, n_y, x_min, ax, mid.data());
        std::vector<int32_t> acc(out_row);
        vertical_pass(mid.data(), out_row, out_row, y_min, ay, dst, acc.data(), simd_rows);
    }
}

[[gnu::always_inline]] inline void filter_dispatch(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out,
                                                   const Filter& filter, bool simd) {
    switch (src.channels()) {
        case 1: return filter_body<1>(src, rect, out, filter, simd);
        case 2: return filter_body<2>(src, rect, out, filter, simd);
        case 3: return filter_body<3>(src, rect, out, filter, simd);
        default: return filter_body<4>(src, rect, out, filter, simd);
    }
}

}  // namespace

std::optional<ImageBuffer> resize_with_filter(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size,
                                              Interpolation interpolation) {
    const uint64_t c = src.channels();
    if (c < 1 || c > 4) return std::nullopt;
    if (!src.is_standard_layout()) internal_error("kavro: array must be in standard layout");
    if (src.dtype() != ImageDtype::Uint8) return std::nullopt;
    const auto index = static_cast<unsigned>(interpolation) - 2;
    if (index >= 3) return std::nullopt;
    // A crop box that leaves the source, or an empty one, is declined.
    if (rect.x_min >= rect.x_max || rect.y_min >= rect.y_max || rect.x_max > src.width() ||
        rect.y_max > src.height() || out_size.height == 0 || out_size.width == 0)
        return std::nullopt;
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_size.height, out_size.width, c});
    // The explicit kernel of the vertical pass runs only behind its gate.
    twin<filter_dispatch>(src, rect, out, kFilters[index], simd_kernels_allowed());
    return out;
}

}  // namespace kavro
