// resize_image for every element type: the shared sampling geometry (nearest
// indices and linear taps), the nearest mapping, and the linear path of the
// element types that blend in 32-bit float (uint16, int32, float32). The uint8
// instance lives in resize_u8.cpp and resize_conv.cpp.
#include "ops/resize/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/lanes.hpp"
#include "core/numeric.hpp"
#include "core/twin.hpp"
#include "ops/channels.hpp"

namespace kavro {

namespace {



template <class T>
void resize_nearest(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const uint64_t x_min = rect.x_min, y_min = rect.y_min;
    const std::vector<uint64_t> rows = build_nearest_indices(rect.height(), out_h);
    std::vector<uint64_t> cols = build_nearest_indices(rect.width(), out_w);
    for (auto& x : cols) x = (x_min + x) * c;  // element offsets into a source row
    const T* in = src.data<T>();
    const uint64_t in_len = src.size();
    T* dst = out.data<T>();
    with_channel_count(c, [&](auto kc) {
        constexpr size_t K = decltype(kc)::value;
        const size_t n = K != 0 ? K : c;
        for (uint64_t i = 0; i < out_h; ++i) {
            const uint64_t r = (y_min + rows[i]) * w * c;
            if (r + w * c > in_len) internal_error("kavro: resize read outside the source");
            const T* row = in + r;
            for (uint64_t j = 0; j < out_w; ++j, dst += n) {
                if constexpr (K == 1) {
                    *dst = row[cols[j]];
                } else {
                    std::memcpy(dst, row + cols[j], n * sizeof(T));
                }
            }
        }
    });
}

// A source element as a 32-bit float: uint16 exactly, int32 to the nearest
// float (magnitudes past 2^24 lose low bits).
template <class T>
inline float as_f32(T v) {
    return static_cast<float>(v);
}

// The blend a + (b − a)·t, each step rounded to float, never fused.
inline float blend(float a, float b, float t) {
    const float d = b - a;
    const float p = d * t;
    return p + a;
}

// The same blend on every lane.
template <class L>
[[gnu::always_inline]] inline L blend_lanes(const L& a, const L& b, const L& t) {
    const L d = b - a;
    const L p = d * t;
    return p + a;
}

template <class T>
inline T store_f32(float v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return round_saturate<int32_t>(v);
    } else {
        float t = v + 0.5f;
        t = std::max(t, 0.0f);
        t = std::min(t, 65535.0f);
        return trunc_saturate<uint16_t>(t);
    }
}

struct ColumnTap {
    uint64_t o0, o1;  // element offsets into a source row
    float frac;
};

// Whole output pixels of a float32 row of K = 3 or 4 channels, blended from
// source rows r0 and r1 at once: one pixel a step, its K values as four
// lanes, with the blends of the row pass (each row between its two taps) and
// then the blend between the rows, as the scalar path does them. With three
// channels the fourth lane blends the first values of the next source
// pixels, and the store puts it where the next output pixel's first value
// goes, which the next step (or the scalar tail) then writes. Stops at the
// first pixel whose lanes would read past `avail` elements from r1 (the later
// row) or write past the n pixels of `dst`; returns the pixels done. The
// path reads two source rows per output row, so memory rather than
// arithmetic sets its pace: eight lanes (two pixels a step) gain nothing.
template <size_t K>
[[gnu::always_inline]] inline uint64_t blend_pixels_f32(const float* r0, const float* r1, uint64_t avail,
                                                        const ColumnTap* taps, uint64_t n, float fy, float* dst) {
    static_assert(K == 3 || K == 4);
    const uint64_t whole = K == 4 ? n : (n == 0 ? 0 : n - 1);
    const F32x4 ty = F32x4::broadcast(fy);
    uint64_t j = 0;
    for (; j < whole && taps[j].o1 + 4 <= avail; ++j) {
        const ColumnTap& t = taps[j];
        const F32x4 tx = F32x4::broadcast(t.frac);
        const F32x4 a = blend_lanes(F32x4::load(r0 + t.o0), F32x4::load(r0 + t.o1), tx);
        const F32x4 b = blend_lanes(F32x4::load(r1 + t.o0), F32x4::load(r1 + t.o1), tx);
        blend_lanes(a, b, ty).store(dst + j * K);
    }
    return j;
}

using BlendPixelsFn = uint64_t (*)(const float*, const float*, uint64_t, const ColumnTap*, uint64_t, float, float*);

// The vector part of the float32 path for K channels, in its portable or
// AVX2 build; none where the path goes element by element.
template <class T, size_t K>
BlendPixelsFn blend_pixels_for() {
    if constexpr (std::is_same_v<T, float> && (K == 3 || K == 4)) {
        return twin_function<blend_pixels_f32<K>>();
    } else {
        return nullptr;
    }
}

// Horizontal pass of one absolute source row into a row of out_w·C floats,
// from output pixel j0 on.
template <class T, size_t K>
void lerp_row(const T* in, uint64_t in_len, uint64_t w, uint64_t c, const std::vector<ColumnTap>& taps, uint64_t r,
              float* dst, uint64_t j0) {
    const uint64_t start = r * w * c;
    if (start + w * c > in_len) internal_error("kavro: resize read outside the source");
    const T* row = in + start;
    const size_t n = K != 0 ? K : c;
    dst += j0 * n;
    for (uint64_t j = j0; j < taps.size(); ++j, dst += n) {
        const ColumnTap& t = taps[j];
        for (size_t ch = 0; ch < n; ++ch) dst[ch] = blend(as_f32(row[t.o0 + ch]), as_f32(row[t.o1 + ch]), t.frac);
    }
}

// dst[k] = blend(a[k], b[k], t) for k < n, in lanes of L, then element by
// element.
template <class L>
[[gnu::always_inline]] inline void blend_rows_f32(const float* a, const float* b, float t, float* dst, uint64_t n) {
    constexpr uint64_t W = L::kWidth;
    const L tl = L::broadcast(t);
    uint64_t k = 0;
    for (; k + W <= n; k += W) blend_lanes(L::load(a + k), L::load(b + k), tl).store(dst + k);
    for (; k < n; ++k) dst[k] = blend(a[k], b[k], t);
}

// The linear path over plain element runs, so that a caller holding a field
// as a list resizes it with the very blends of resize_image. `in` holds
// in_len elements of a source w pixels wide with c channels; dst receives
// out.height x out.width x c elements.
template <class T>
void resize_linear_float_path(const T* in, uint64_t in_len, uint64_t w, uint64_t c, const PixelRect& rect,
                              const PixelSize& out, T* dst) {
    const uint64_t x_min = rect.x_min, y_min = rect.y_min, out_h = out.height, out_w = out.width;
    const std::vector<LinearTap> col_taps = build_linear_taps(rect.width(), out_w);
    const std::vector<LinearTap> row_taps = build_linear_taps(rect.height(), out_h);
    std::vector<ColumnTap> cols(out_w);
    for (uint64_t j = 0; j < out_w; ++j)
        cols[j] = {(x_min + col_taps[j].i0) * c, (x_min + col_taps[j].i1) * c, col_taps[j].frac};
    const size_t row_len = out_w * c;
    std::vector<float> a(row_len, 0.0f), b(row_len, 0.0f);
    // The AVX2 build blends eight lanes a step, the portable build four.
    const auto blend_rows = twin_function<blend_rows_f32<F32x4>, blend_rows_f32<F32x8>>();
    with_channel_count(c, [&](auto kc) {
        constexpr size_t K = decltype(kc)::value;
        const BlendPixelsFn pixels = blend_pixels_for<T, K>();
        for (uint64_t i = 0; i < out_h; ++i) {
            const LinearTap& t = row_taps[i];
            const float fy = t.frac;
            // Both rows afresh for every output row: this path keeps no cache.
            // The vector part blends whole pixels straight from the two source
            // rows; the scratch rows take the pixels it leaves.
            uint64_t j = 0;
            if constexpr (std::is_same_v<T, float>) {
                if (pixels != nullptr) {
                    const uint64_t s0 = (y_min + t.i0) * w * c, s1 = (y_min + t.i1) * w * c;
                    if (s1 + w * c > in_len) internal_error("kavro: resize read outside the source");
                    j = pixels(in + s0, in + s1, in_len - s1, cols.data(), out_w, fy, dst);
                }
            }
            lerp_row<T, K>(in, in_len, w, c, cols, y_min + t.i0, a.data(), j);
            lerp_row<T, K>(in, in_len, w, c, cols, y_min + t.i1, b.data(), j);
            if constexpr (std::is_same_v<T, float>) {
                blend_rows(a.data() + j * c, b.data() + j * c, fy, dst + j * c, row_len - j * c);
            } else {
                for (size_t k = 0; k < row_len; ++k) dst[k] = store_f32<T>(blend(a[k], b[k], fy));
            }
            dst += row_len;
        }
    });
}

}  // namespace

std::vector<uint64_t> build_nearest_indices(uint64_t n, uint64_t m) {
    const double scale = static_cast<double>(n) / static_cast<double>(m);
    std::vector<uint64_t> idx(m);
    for (uint64_t i = 0; i < m; ++i) {
        const double s = std::floor((static_cast<double>(i) + 0.5) * scale);
        idx[i] = std::min(trunc_saturate<uint64_t>(s), n - 1);
    }
    return idx;
}

std::vector<LinearTap> build_linear_taps(uint64_t n, uint64_t m) {
    // The reciprocal of the output-to-source ratio, not n / m itself: the
    // two differ in the last bit for some sizes, and the taps follow the
    // reciprocal.
    const double q = 1.0 / (static_cast<double>(m) / static_cast<double>(n));
    const float last = static_cast<float>(n - 1);
    std::vector<LinearTap> taps(m);
    for (uint64_t i = 0; i < m; ++i) {
        const float x = static_cast<float>((static_cast<double>(i) + 0.5) * q - 0.5);
        const float fl = std::floor(x);
        const float w = std::max(fl, 0.0f);
        // min(w, last) lies in [0, n − 1], and n is a side of a buffer of at
        // most 2^31 elements: converting through int64 truncates exactly as
        // the saturating unsigned conversion would, without its range checks.
        const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(std::min(w, last)));
        const uint64_t i1 = std::min(i0 + 1, n - 1);
        const float frac = (w >= last || fl < 0.0f) ? 0.0f : x - fl;
        taps[i] = {i0, i1, frac};
    }
    return taps;
}

ImageBuffer resize_image(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size,
                         Interpolation interpolation) {
    require_standard_layout(src);
    if (rect.x_min >= rect.x_max || rect.y_min >= rect.y_max || rect.x_max > src.width() ||
        rect.y_max > src.height() || out_size.height == 0 || out_size.width == 0)
        internal_error("kavro: resize rectangle outside the source");
    if (src.dtype() == ImageDtype::Uint8) return resize_detail::resize_u8(src, rect, out_size, interpolation);
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {out_size.height, out_size.width, src.channels()});
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, uint8_t>) {
            if (interpolation == Interpolation::Nearest)
                resize_nearest<T>(src, rect, out);
            else
                resize_linear_float_path<T>(src.data<T>(), src.size(), src.width(), src.channels(), rect, out_size,
                                            out.data<T>());
        }
    });
    return out;
}

std::vector<float> resize_linear_f32(std::span<const float> src, const PixelSize& size, uint64_t channels,
                                     const PixelSize& out_size) {
    if (src.size() != size.height * size.width * channels) internal_error("kavro: shape/vec length mismatch");
    if (size.height == 0 || size.width == 0) internal_error("kavro: resize rectangle outside the source");
    std::vector<float> out(static_cast<size_t>(out_size.height * out_size.width * channels));
    resize_linear_float_path<float>(src.data(), src.size(), size.width, channels, {0, 0, size.width, size.height},
                                    out_size, out.data());
    return out;
}

namespace resize_detail {
// The nearest mapping is shared with the uint8 instance.
void resize_nearest_u8(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out) {
    resize_nearest<uint8_t>(src, rect, out);
}
}  // namespace resize_detail

}  // namespace kavro
