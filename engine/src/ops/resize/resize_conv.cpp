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
// premultiplied: every channel is filtered alike. Both passes have explicit
// AVX2 kernels behind simd_kernels_allowed; the bytes are the same.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/resize/resize.hpp"
#include "ops/resize/resize_conv_avx2.hpp"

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

// The box filter halving an axis takes a shortcut. With n = 2m every output
// centre (i + 0.5)·2 lies between source pixels 2i and 2i + 1, whose
// arguments ±0.25 lie inside the box while every other pixel's lie outside;
// both weights are 2^13 exactly, sum to 2^14 with nothing to correct, and the
// sum 2^13 + 2^13·(a + b) shifted right by 14 is (a + b + 1) >> 1, never out
// of 0..255. So the rounded average gives the weighted pass's bytes. (At
// larger powers of two the weights stay exact too, but the average of 2^k
// pixels has no byte instruction; those go through the weighted pass.)
bool halves(const Filter& filter, uint64_t n, uint64_t m) { return filter.f == box && n == 2 * m; }

// Whether the vector kernels give the scalar sums: every weight fits their
// 16-bit multiplies, and no partial sum of an output, in any order, leaves
// 32 bits (each lies within 2^13 + 255·Σ|w|).
bool vector_sums_exact(const AxisWeights& a) {
    for (size_t i = 0; i < a.start.size(); ++i) {
        int64_t magnitude = 0;
        for (uint32_t t = 0; t < a.count[i]; ++t) {
            const int32_t v = a.weights[a.first[i] + t];
            if (v < -32768 || v > 32767) return false;
            magnitude += v < 0 ? -int64_t{v} : int64_t{v};
        }
        if (kHalf + 255 * magnitude > int64_t{std::numeric_limits<int32_t>::max()}) return false;
    }
    return true;
}

// One axis: the halving shortcut or its weights, and whether the explicit
// kernels may run on it; for the vertical kernel the weights of each output
// in 16-bit pairs from pairs[first_pair[i]].
struct Axis {
    bool halve = false;
    AxisWeights weights;
    bool simd = false;
    std::vector<uint64_t> first_pair;
    std::vector<int32_t> pairs;
};

void pair_weights(Axis& a) {
    const AxisWeights& w = a.weights;
    for (size_t i = 0; i < w.start.size(); ++i) {
        a.first_pair.push_back(a.pairs.size());
        const int32_t* wt = w.weights.data() + w.first[i];
        for (uint32_t t = 0; t < w.count[i]; t += 2) {
            const int32_t high = t + 1 < w.count[i] ? wt[t + 1] : 0;
            a.pairs.push_back(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                   (static_cast<uint32_t>(wt[t]) & 0xFFFFu)));
        }
    }
}

Axis plan_axis(const Filter& filter, uint64_t left, uint64_t n, uint64_t m, bool simd) {
    Axis a;
    a.halve = halves(filter, n, m);
    if (!a.halve) a.weights = build_axis_weights(filter, left, n, m);
    a.simd = simd && (a.halve || vector_sums_exact(a.weights));
    return a;
}

// The horizontal kernel's layout of the weights, for rows of row_pixels
// pixels whose column 0 stands for source column `origin`: every output in
// the steps of the longest, and the leading outputs whose steps stay inside
// the row.
HorizontalTaps layout_horizontal_taps(const AxisWeights& ax, uint64_t origin, uint64_t row_pixels, uint32_t k) {
    HorizontalTaps t;
    t.channels = k;
    const uint32_t g = taps_per_step(k);
    const uint64_t step_bytes = uint64_t{g} * k, row_bytes = row_pixels * k;
    const uint32_t longest = *std::max_element(ax.count.begin(), ax.count.end());
    t.steps = (longest + g - 1) / g;
    TapSlot slots[16];
    for (int q = 0; q < 16; ++q) slots[q] = tap_slot(k, q);
    t.words.reserve(ax.start.size() * t.steps * 16);
    for (size_t j = 0; j < ax.start.size(); ++j) {
        const uint64_t offset = (ax.start[j] - origin) * k;
        if (offset + (t.steps - 1) * step_bytes + 16 > row_bytes) break;
        t.offset.push_back(offset);
        const int32_t* wt = ax.weights.data() + ax.first[j];
        const uint32_t n = ax.count[j];
        for (uint32_t s = 0; s < t.steps; ++s)
            for (const TapSlot& slot : slots) {
                const uint32_t tap = s * g + static_cast<uint32_t>(slot.tap);
                t.words.push_back(slot.channel < 0 || tap >= n ? int16_t{0} : static_cast<int16_t>(wt[tap]));
            }
        t.outputs = j + 1;
    }
    return t;
}

// One row resampled along x by the weights; column 0 of the row stands for
// source column `origin`. The explicit kernel does the outputs its layout
// covers, when there is one.
template <size_t K>
[[gnu::always_inline]] inline void weighted_row(const uint8_t* row, uint64_t origin, const AxisWeights& ax,
                                                const HorizontalTaps* taps, uint8_t* dst) {
    const uint64_t out_w = ax.start.size();
    const uint64_t j0 = taps ? out_w - resize_horizontal_row_avx2(row, *taps, out_w, dst) : 0;
    dst += j0 * K;
    for (uint64_t j = j0; j < out_w; ++j) {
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

// One row of 2·out_w pixels halved along x.
template <size_t K>
[[gnu::always_inline]] inline void halved_row(const uint8_t* row, uint64_t out_w, bool simd, uint8_t* dst) {
    const uint64_t j0 = simd ? out_w - resize_halve_row_avx2(row, K, out_w, dst) : 0;
    for (uint64_t e = j0 * K; e < out_w * K; ++e) {
        const uint64_t s = e + e / K * K;  // the channel's byte in pixel 2j
        dst[e] = static_cast<uint8_t>((row[s] + row[s + K] + 1) >> 1);
    }
}

// The horizontal pass of one row into out_w pixels.
template <size_t K>
struct RowPass {
    const Axis& ax;
    uint64_t origin;
    uint64_t out_w;
    const HorizontalTaps* taps;

    [[gnu::always_inline]] void run(const uint8_t* row, uint8_t* dst) const {
        if (ax.halve)
            halved_row<K>(row, out_w, ax.simd, dst);
        else
            weighted_row<K>(row, origin, ax.weights, taps, dst);
    }
};

// Output row i of the vertical pass over rows of `len` bytes (stride bytes
// apart; row 0 stands for source row `origin`); acc holds len sums.
[[gnu::always_inline]] inline void vertical_row(const uint8_t* src, uint64_t stride, uint64_t len, uint64_t origin,
                                                const Axis& ay, uint64_t i, int32_t* acc, uint8_t* dst) {
    if (ay.halve) {
        const uint8_t* a = src + 2 * i * stride;
        const uint8_t* b = a + stride;
        const uint64_t k0 = ay.simd ? len - resize_halve_rows_avx2(a, b, len, dst) : 0;
        for (uint64_t k = k0; k < len; ++k) dst[k] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
        return;
    }
    const AxisWeights& w = ay.weights;
    const int32_t* wt = w.weights.data() + w.first[i];
    const uint32_t n = w.count[i];
    const uint8_t* rows = src + (w.start[i] - origin) * stride;
    // The next output row's source rows, while this one is blended: the rows
    // are read in short interleaved runs that the hardware prefetchers pick
    // up late, and a source read in place from the caller may not be in
    // cache.
    if (i + 1 < w.start.size()) {
        const uint8_t* next = src + (w.start[i + 1] - origin) * stride;
        for (uint32_t t = 0; t < w.count[i + 1]; ++t)
            for (uint64_t k = 0; k < len; k += 64) __builtin_prefetch(next + t * stride + k);
    }
    const uint64_t k0 =
        ay.simd ? len - resize_vertical_row_avx2(rows, stride, ay.pairs.data() + ay.first_pair[i], n, len, dst) : 0;
    if (k0 == len) return;
    std::fill_n(acc + k0, len - k0, kHalf);
    for (uint32_t t = 0; t < n; ++t) {
        const int32_t wv = wt[t];
        const uint8_t* r = rows + t * stride;
        for (uint64_t k = k0; k < len; ++k) acc[k] += wv * r[k];
    }
    for (uint64_t k = k0; k < len; ++k) dst[k] = finish(acc[k]);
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
    std::optional<Axis> ax, ay;
    std::optional<HorizontalTaps> taps;
    if (n_x != out_w) {
        ax = plan_axis(filter, x_min, n_x, out_w, simd);
        // With one channel and one or two taps per output (box enlarging)
        // the scalar loop beats the kernel's steps of 16 taps.
        const bool worth = K > 1 || ax->weights.weights.size() >= 3 * out_w;
        if (ax->simd && !ax->halve && worth) taps = layout_horizontal_taps(ax->weights, x_min, n_x, K);
    }
    if (n_y != out_h) {
        if (ax && n_y == n_x && out_h == out_w) {
            // The weights follow from the lengths alone: a square resize
            // builds them once and moves them to the crop box's top.
            ay = ax;
            for (uint64_t& first : ay->weights.start) first = first - x_min + y_min;
        } else {
            ay = plan_axis(filter, y_min, n_y, out_h, simd);
        }
        if (ay->simd && !ay->halve) pair_weights(*ay);
    }
    const uint64_t mid_row = n_x * K;
    std::vector<int32_t> acc(ay ? std::max(mid_row, out_row) : 0);
    if (!ay) {
        const RowPass<K> h{*ax, x_min, out_w, taps ? &*taps : nullptr};
        for (uint64_t y = 0; y < n_y; ++y) h.run(crop + y * stride, dst + y * out_row);
        return;
    }
    if (!ax) {
        for (uint64_t i = 0; i < out_h; ++i)
            vertical_row(crop, stride, out_row, y_min, *ay, i, acc.data(), dst + i * out_row);
        return;
    }
    const RowPass<K> h{*ax, x_min, out_w, taps ? &*taps : nullptr};
    // The pass order follows the sizes alone: the vertical pass goes first
    // when it shrinks the rows, so the horizontal pass has fewer rows to do.
    // The intermediate image is rounded to bytes either way. When the
    // vertical pass goes first, each intermediate row is resampled along x
    // as soon as it is made, so only one is kept.
    if (out_h < n_y) {
        std::vector<uint8_t> mid(mid_row);
        for (uint64_t i = 0; i < out_h; ++i) {
            vertical_row(crop, stride, mid_row, y_min, *ay, i, acc.data(), mid.data());
            h.run(mid.data(), dst + i * out_row);
        }
    } else {
        std::vector<uint8_t> mid(n_y * out_row);
        for (uint64_t y = 0; y < n_y; ++y) h.run(crop + y * stride, mid.data() + y * out_row);
        for (uint64_t i = 0; i < out_h; ++i)
            vertical_row(mid.data(), out_row, out_row, y_min, *ay, i, acc.data(), dst + i * out_row);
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
    // The explicit kernels run only behind their gate.
    twin<filter_dispatch>(src, rect, out, kFilters[index], simd_kernels_allowed());
    return out;
}

}  // namespace kavro
