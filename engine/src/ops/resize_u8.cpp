// The uint8 instance of resize_image: nearest, the fixed-point linear resize
// with its two-row cache, and the dispatch of cubic, area and lanczos to the
// convolution resizer.
//
// Linear works in 11-bit fixed point: a horizontal pass turns a source row
// into 32-bit values of about pixel·2^11, and a vertical pass blends two such
// rows with weights of 11 bits and rounds to a byte. The whole call exists in
// a portable build and in an AVX2-compiled twin chosen by the processor; on
// three-channel images the horizontal and vertical passes also have explicit
// AVX2 kernels (8 pixels per step) behind simd_kernels_allowed. Every path
// gives the same bytes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "ops/resize.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KAVRO_RESIZE_AVX2 1
#else
#define KAVRO_RESIZE_AVX2 0
#endif

namespace kavro {

namespace {


// The weights of a tap with fraction f: rint((1 − f)·2048) and rint(f·2048),
// each step rounded to float, ties to even. 2048 stands for 1.0.
inline int32_t weight0(float f) {
    const float rest = 1.0f - f;
    return rint_saturate<int32_t>(rest * 2048.0f);
}
inline int32_t weight1(float f) { return rint_saturate<int32_t>(f * 2048.0f); }

// One output value from two row values: each term keeps two fractional bits
// after its own shift, and (+ 2) >> 2 rounds them half up.
[[gnu::always_inline]] inline uint8_t blend_fixed(int32_t a, int32_t b, int32_t wy0, int32_t wy1) {
    const int32_t v = ((((a >> 4) * wy0) >> 16) + (((b >> 4) * wy1) >> 16) + 2) >> 2;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct ColumnTables {
    std::vector<uint64_t> off0, off1;  // element offsets into a source row
    std::vector<int32_t> wx0, wx1;
};

ColumnTables build_column_tables(uint64_t x_min, uint64_t n_x, uint64_t out_w, uint64_t c) {
    const std::vector<LinearTap> taps = build_linear_taps(n_x, out_w);
    ColumnTables t;
    t.off0.resize(out_w);
    t.off1.resize(out_w);
    t.wx0.resize(out_w);
    t.wx1.resize(out_w);
    for (uint64_t j = 0; j < out_w; ++j) {
        t.off0[j] = (x_min + taps[j].i0) * c;
        t.off1[j] = (x_min + taps[j].i1) * c;
        t.wx0[j] = weight0(taps[j].frac);
        t.wx1[j] = weight1(taps[j].frac);
    }
    return t;
}

// The horizontal passes of two absolute source rows, kept between output rows:
// A serves the upper tap of the current output row, B the lower one.
struct RowCache {
    std::vector<int32_t> a, b;
    std::optional<uint64_t> tag_a, tag_b;

    explicit RowCache(size_t len) : a(len, 0), b(len, 0) {}

    // Brings rows r0 into A and r1 into B, reusing or exchanging what the
    // buffers already hold; `pass(r, dst)` computes a row afresh.
    template <class Pass>
    [[gnu::always_inline]] void load(uint64_t r0, uint64_t r1, Pass&& pass) {
        if (tag_a != r0) {
            if (tag_b == r0) {
                std::swap(a, b);
                std::swap(tag_a, tag_b);
            } else {
                pass(r0, a.data());
                tag_a = r0;
            }
        }
        if (tag_b != r1) {
            pass(r1, b.data());
            tag_b = r1;
        }
    }
};

// ---- Portable passes (compiled twice, see resize_linear_body) ---------------

// R[j·C + c] = wx0[j]·src[r][off0[j] + c] + wx1[j]·src[r][off1[j] + c].
template <size_t K>
[[gnu::always_inline]] inline void lerp_row_fixed(const uint8_t* in, uint64_t in_len, uint64_t w, uint64_t c,
                                                  const ColumnTables& t, uint64_t r, int32_t* dst) {
    const uint64_t start = r * w * c;
    if (start + w * c > in_len) internal_error("kavro: resize read outside the source");
    const uint8_t* row = in + start;
    const size_t n = K != 0 ? K : c;
    const size_t out_w = t.off0.size();
    for (size_t j = 0; j < out_w; ++j) {
        const uint8_t* p0 = row + t.off0[j];
        const uint8_t* p1 = row + t.off1[j];
        const int32_t w0 = t.wx0[j], w1 = t.wx1[j];
        for (size_t ch = 0; ch < n; ++ch) dst[ch] = w0 * p0[ch] + w1 * p1[ch];
        dst += n;
    }
}

template <size_t K>
[[gnu::always_inline]] inline void resize_linear_general(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min,
                                                         uint64_t y_min, uint64_t x_max, uint64_t y_max) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const ColumnTables cols = build_column_tables(x_min, x_max - x_min, out_w, c);
    const std::vector<LinearTap> rows = build_linear_taps(y_max - y_min, out_h);
    const size_t row_len = out_w * c;
    RowCache cache(row_len);
    const uint8_t* in = src.data<uint8_t>();
    const uint64_t in_len = src.size();
    uint8_t* dst = out.data<uint8_t>();
    auto pass = [&](uint64_t r, int32_t* buf) __attribute__((always_inline)) {
        lerp_row_fixed<K>(in, in_len, w, c, cols, r, buf);
    };
    for (uint64_t i = 0; i < out_h; ++i) {
        cache.load(y_min + rows[i].i0, y_min + rows[i].i1, pass);
        const int32_t wy0 = weight0(rows[i].frac), wy1 = weight1(rows[i].frac);
        const int32_t* a = cache.a.data();
        const int32_t* b = cache.b.data();
        for (size_t k = 0; k < row_len; ++k) dst[k] = blend_fixed(a[k], b[k], wy0, wy1);
        dst += row_len;
    }
}

// ---- Explicit AVX2 kernels of the three-channel path -------------------------

struct RgbTables {
    std::vector<int32_t> off0, off1;  // byte offsets into a source row, (x_min + i)·3
    std::vector<int32_t> wx0, wx1;
};

#if KAVRO_RESIZE_AVX2
// Eight output pixels of the horizontal pass: each lane gathers 4 bytes at its
// offset and uses the first three. Declines, writing nothing, when a gather
// would read past the buffer.
[[gnu::target("avx2")]] bool gather_lerp_rgb8(const uint8_t* buf, uint64_t len, int32_t row_start,
                                              const int32_t* off0, const int32_t* off1, const int32_t* wx0,
                                              const int32_t* wx1, int32_t* plane0, int32_t* plane1,
                                              int32_t* plane2) {
    const __m256i base = _mm256_set1_epi32(row_start);
    const __m256i i0 = _mm256_add_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off0)));
    const __m256i i1 = _mm256_add_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off1)));
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epi32(i0, i1));
    int64_t largest = lanes[0];
    for (int k = 1; k < 8; ++k) largest = std::max<int64_t>(largest, lanes[k]);
    if (largest < 0 || static_cast<uint64_t>(largest) + 4 > len) return false;
    const int* base_ptr = reinterpret_cast<const int*>(buf);
    const __m256i g0 = _mm256_i32gather_epi32(base_ptr, i0, 1);
    const __m256i g1 = _mm256_i32gather_epi32(base_ptr, i1, 1);
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wx0));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wx1));
    const __m256i mask = _mm256_set1_epi32(0xFF);
    int32_t* planes[3] = {plane0, plane1, plane2};
    for (int ch = 0; ch < 3; ++ch) {
        const __m256i a = _mm256_and_si256(_mm256_srli_epi32(g0, 8 * ch), mask);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(g1, 8 * ch), mask);
        const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, w0), _mm256_mullo_epi32(b, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch]), v);
    }
    return true;
}

// One channel of eight pixels of the vertical pass, clamped to 0..255.
[[gnu::target("avx2")]] inline __m256i blend_channel8(const int32_t* a, const int32_t* b, __m256i wy0, __m256i wy1) {
    const __m256i va = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), 4);
    const __m256i vb = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 4);
    const __m256i ta = _mm256_srai_epi32(_mm256_mullo_epi32(va, wy0), 16);
    const __m256i tb = _mm256_srai_epi32(_mm256_mullo_epi32(vb, wy1), 16);
    __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(ta, tb), _mm256_set1_epi32(2)), 2);
    v = _mm256_max_epi32(v, _mm256_setzero_si256());
    return _mm256_min_epi32(v, _mm256_set1_epi32(255));
}

// The vertical pass over whole steps of 8 pixels (24 bytes) of planar rows A
// and B, written interleaved; returns the pixels written. Nothing is written
// when fewer than 24 bytes are asked for.
[[gnu::target("avx2")]] uint64_t blend_rows_rgb(const int32_t* a, const int32_t* b, uint64_t plane_len, int32_t wy0,
                                                int32_t wy1, uint8_t* out, uint64_t bytes) {
    const __m256i w0 = _mm256_set1_epi32(wy0), w1 = _mm256_set1_epi32(wy1);
    // Per 128-bit lane: the bytes 0-2 of each of its four pixel words, packed
    // to the low 12 bytes; then the two lanes' 12 bytes side by side.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const uint64_t steps = bytes / 24;
    for (uint64_t s = 0; s < steps; ++s) {
        const uint64_t j = 8 * s;
        const __m256i r = blend_channel8(a + j, b + j, w0, w1);
        const __m256i g = blend_channel8(a + plane_len + j, b + plane_len + j, w0, w1);
        const __m256i bl = blend_channel8(a + 2 * plane_len + j, b + 2 * plane_len + j, w0, w1);
        const __m256i px = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(bl, 16)));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, squeeze), join);
        uint8_t* o = out + 24 * s;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
    }
    return 8 * steps;
}
#endif

// The horizontal pass of the three-channel path into a planar row buffer.
[[gnu::always_inline]] inline void lerp_row_rgb(const uint8_t* in, uint64_t in_len, uint64_t w, const RgbTables& t,
                                                uint64_t r, int32_t* planes, bool simd) {
    const uint64_t start = r * w * 3;
    if (start + w * 3 > in_len) internal_error("kavro: resize read outside the source");
    const uint64_t out_w = t.off0.size();
    int32_t* p0 = planes;
    int32_t* p1 = planes + out_w;
    int32_t* p2 = planes + 2 * out_w;
    uint64_t j = 0;
#if KAVRO_RESIZE_AVX2
    if (simd) {
        const int32_t row_start = static_cast<int32_t>(start);
        while (out_w - j >= 8 && gather_lerp_rgb8(in, in_len, row_start, &t.off0[j], &t.off1[j], &t.wx0[j],
                                                  &t.wx1[j], p0 + j, p1 + j, p2 + j))
            j += 8;
    }
#endif
    const uint8_t* row = in + start;
    for (; j < out_w; ++j) {
        const uint8_t* a = row + t.off0[j];
        const uint8_t* b = row + t.off1[j];
        const int32_t w0 = t.wx0[j], w1 = t.wx1[j];
        p0[j] = w0 * a[0] + w1 * b[0];
        p1[j] = w0 * a[1] + w1 * b[1];
        p2[j] = w0 * a[2] + w1 * b[2];
    }
}

[[gnu::always_inline]] inline void resize_linear_rgb_planar(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min,
                                                            uint64_t y_min, uint64_t x_max, uint64_t y_max) {
    const uint64_t w = src.width();
    const uint64_t out_h = out.height(), out_w = out.width();
    const std::vector<LinearTap> col_taps = build_linear_taps(x_max - x_min, out_w);
    const std::vector<LinearTap> rows = build_linear_taps(y_max - y_min, out_h);
    RgbTables t;
    t.off0.resize(out_w);
    t.off1.resize(out_w);
    t.wx0.resize(out_w);
    t.wx1.resize(out_w);
    for (uint64_t j = 0; j < out_w; ++j) {
        t.off0[j] = static_cast<int32_t>((x_min + col_taps[j].i0) * 3);
        t.off1[j] = static_cast<int32_t>((x_min + col_taps[j].i1) * 3);
        t.wx0[j] = weight0(col_taps[j].frac);
        t.wx1[j] = weight1(col_taps[j].frac);
    }
    RowCache cache(3 * out_w);
    const uint8_t* in = src.data<uint8_t>();
    const uint64_t in_len = src.size();
    uint8_t* dst = out.data<uint8_t>();
    auto pass = [&](uint64_t r, int32_t* buf) __attribute__((always_inline)) {
        lerp_row_rgb(in, in_len, w, t, r, buf, true);
    };
    for (uint64_t i = 0; i < out_h; ++i) {
        cache.load(y_min + rows[i].i0, y_min + rows[i].i1, pass);
        const int32_t wy0 = weight0(rows[i].frac), wy1 = weight1(rows[i].frac);
        const int32_t* a = cache.a.data();
        const int32_t* b = cache.b.data();
        uint64_t j = 0;
#if KAVRO_RESIZE_AVX2
        j = blend_rows_rgb(a, b, out_w, wy0, wy1, dst, 24 * (out_w / 8));
#endif
        for (; j < out_w; ++j) {
            dst[3 * j] = blend_fixed(a[j], b[j], wy0, wy1);
            dst[3 * j + 1] = blend_fixed(a[out_w + j], b[out_w + j], wy0, wy1);
            dst[3 * j + 2] = blend_fixed(a[2 * out_w + j], b[2 * out_w + j], wy0, wy1);
        }
        dst += 3 * out_w;
    }
}

// The whole linear call; compiled into a portable and an AVX2 build below.
[[gnu::always_inline]] inline void resize_linear_body(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min,
                                                      uint64_t y_min, uint64_t x_max, uint64_t y_max,
                                                      bool rgb_kernels) {
    switch (src.channels()) {
        case 1: return resize_linear_general<1>(src, out, x_min, y_min, x_max, y_max);
        case 3:
            if (rgb_kernels) return resize_linear_rgb_planar(src, out, x_min, y_min, x_max, y_max);
            return resize_linear_general<3>(src, out, x_min, y_min, x_max, y_max);
        case 4: return resize_linear_general<4>(src, out, x_min, y_min, x_max, y_max);
        default: return resize_linear_general<0>(src, out, x_min, y_min, x_max, y_max);
    }
}

void resize_linear_portable(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min, uint64_t y_min, uint64_t x_max,
                            uint64_t y_max, bool rgb_kernels) {
    resize_linear_body(src, out, x_min, y_min, x_max, y_max, rgb_kernels);
}

#if KAVRO_RESIZE_AVX2
[[gnu::target("avx2")]] void resize_linear_avx2(const ImageBuffer& src, ImageBuffer& out, uint64_t x_min,
                                                uint64_t y_min, uint64_t x_max, uint64_t y_max, bool rgb_kernels) {
    resize_linear_body(src, out, x_min, y_min, x_max, y_max, rgb_kernels);
}
#endif

// The AVX2 build runs the whole call when the processor has AVX2; the
// explicit three-channel kernels additionally need the gate.
ImageBuffer resize_linear(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                          uint64_t out_height, uint64_t out_width, bool allow_rgb_kernels) {
    require_standard_layout(src);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_height, out_width, src.channels()});
    const bool rgb_kernels = allow_rgb_kernels && src.channels() == 3 && simd_kernels_allowed();
#if KAVRO_RESIZE_AVX2
    if (use_avx2_twins()) {
        resize_linear_avx2(src, out, x_min, y_min, x_max, y_max, rgb_kernels);
        return out;
    }
#endif
    resize_linear_portable(src, out, x_min, y_min, x_max, y_max, false);
    return out;
}

}  // namespace

ImageBuffer resize_linear_u8(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                             uint64_t out_height, uint64_t out_width) {
    return resize_linear(src, x_min, y_min, x_max, y_max, out_height, out_width, false);
}

namespace resize_detail {

ImageBuffer resize_u8(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max,
                      uint64_t out_height, uint64_t out_width, Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::Nearest: {
            require_standard_layout(src);
            ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_height, out_width, src.channels()});
            resize_nearest_u8(src, out, x_min, y_min, x_max, y_max);
            return out;
        }
        case Interpolation::Linear:
            return resize_linear(src, x_min, y_min, x_max, y_max, out_height, out_width, true);
        default:
            if (auto filtered = resize_with_filter(src, x_min, y_min, x_max, y_max, out_height, out_width,
                                                   interpolation))
                return std::move(*filtered);
            return resize_linear_u8(src, x_min, y_min, x_max, y_max, out_height, out_width);
    }
}

}  // namespace resize_detail

}  // namespace kavro
