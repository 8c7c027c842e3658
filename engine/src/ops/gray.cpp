#include "ops/gray.hpp"

#include <immintrin.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/limits.hpp"

namespace kavro {

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kHighest = std::numeric_limits<float>::max();

// Each method is a function of one pixel's C values; the method is chosen
// once per image, outside the pixel loop.

// weighted_average below three channels: the first channel.
template <class T>
struct FirstChannel {
    T operator()(const T* p) const { return p[0]; }
};

// weighted_average on three channels or more.
struct WeightedU8 {
    uint8_t operator()(const uint8_t* p) const { return static_cast<uint8_t>(gray8(p[0], p[1], p[2])); }
};
// The uint8 methods in exact integer form, with the channel count fixed at
// compile time for C of 1 to 4 (K > 0) and read from c otherwise (K == 0).
//
// desaturation: (mn + mx) * 0.5 is exact in float (mn + mx <= 510), so its
// truncation is floor((mn + mx) / 2), a shift.
// average: every partial sum is an integer below 2^53, so the double sum is
// exact; with s = q C + r (0 <= r < C) the quotient s / C lies in
// [q, q + 1 - 1/C] and, since C (q + 1) < 2^53, rounding it to a double stays
// in [q, q + 1): truncation gives q, the integer quotient.
template <uint64_t K>
struct DesaturationU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const {
        const uint64_t cc = K != 0 ? K : c;
        unsigned mn = p[0], mx = p[0];
        for (uint64_t k = 1; k < cc; ++k) {
            const unsigned v = p[k];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        return static_cast<uint8_t>((mn + mx) >> 1);
    }
};
template <uint64_t K>
struct AverageU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const {
        if constexpr (K != 0) {
            unsigned sum = 0;
            for (uint64_t k = 0; k < K; ++k) sum += p[k];
            return static_cast<uint8_t>(sum / static_cast<unsigned>(K));
        } else {
            uint64_t sum = 0;
            for (uint64_t k = 0; k < c; ++k) sum += p[k];
            return static_cast<uint8_t>(sum / c);
        }
    }
};
template <uint64_t K>
struct MaxU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const {
        const uint64_t cc = K != 0 ? K : c;
        unsigned mx = p[0];
        for (uint64_t k = 1; k < cc; ++k) {
            const unsigned v = p[k];
            mx = v > mx ? v : mx;
        }
        return static_cast<uint8_t>(mx);
    }
};

// The functor F<K> for the channel count c: fixed for 1 to 4, general beyond.
template <template <uint64_t> class F, class Run>
void with_channels(uint64_t c, Run run) {
    switch (c) {
        case 1: return run(F<1>{c});
        case 2: return run(F<2>{c});
        case 3: return run(F<3>{c});
        case 4: return run(F<4>{c});
        default: return run(F<0>{c});
    }
}

// gray32 with a fixed choice of NaN. When both operands of an x86 add are
// NaN the result is the first operand's, and the compiler picks the operand
// order of the adds, differently from build to build. A NaN gray is therefore
// made the NaN of blue's product if it has one, else green's, else red's,
// else the NaN of the sum itself (infinities of both signs), so that every
// build and the vector kernel give the same bytes.
inline float weighted_gray32(float r, float g, float b) {
    const float y = gray32(r, g, b);
    if (y == y) return y;
    const float pr = 0.299f * r, pg = 0.587f * g, pb = 0.114f * b;
    return pb != pb ? pb : pg != pg ? pg : pr != pr ? pr : y;
}

struct WeightedF32 {
    float operator()(const float* p) const { return weighted_gray32(p[0], p[1], p[2]); }
};
struct DesaturationF32 {
    uint64_t c;
    float operator()(const float* p) const {
        // NaN channels take no part: a comparison with NaN is false.
        float mx = kLowest;
        float mn = kHighest;
        for (uint64_t k = 0; k < c; ++k) {
            if (p[k] > mx) mx = p[k];
            if (p[k] < mn) mn = p[k];
        }
        const float v = (mx + mn) * 0.5f;
        // Only inf + -inf gives NaN here; like the scan, the clamp passes
        // over it and yields 0.
        const float lo = v > 0.0f ? v : 0.0f;
        return lo < 1.0f ? lo : 1.0f;
    }
};
struct AverageF32 {
    uint64_t c;
    float operator()(const float* p) const {
        float sum = -0.0f;
        for (uint64_t k = 0; k < c; ++k) sum += p[k];
        return sum / static_cast<float>(c);
    }
};
struct MaxF32 {
    uint64_t c;
    float operator()(const float* p) const {
        float mx = kLowest;
        for (uint64_t k = 0; k < c; ++k)
            if (p[k] > mx) mx = p[k];
        return mx;
    }
};

// The gray of every pixel written n times; n of 1 and 3 get loops of fixed
// width.
template <size_t N, class T, class G>
void write_gray(const T* in, uint64_t c, T* out, uint64_t n, uint64_t pixels, G gray) {
    const uint64_t width = N != 0 ? N : n;
    for (uint64_t i = 0; i < pixels; ++i, in += c, out += width) {
        const T v = gray(in);
        for (uint64_t k = 0; k < width; ++k) out[k] = v;
    }
}

template <class T, class G>
void write_gray_any_n(const T* in, uint64_t c, T* out, uint64_t n, uint64_t pixels, G gray) {
    switch (n) {
        case 1: return write_gray<1>(in, c, out, n, pixels, gray);
        case 3: return write_gray<3>(in, c, out, n, pixels, gray);
        default: return write_gray<0>(in, c, out, n, pixels, gray);
    }
}

template <class T>
ImageBuffer to_gray(const ImageBuffer& src, GrayMethod method, uint64_t n) {
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(dtype_of<T>, {h, w, n});
    const T* in = src.span<T>().data();
    T* o = out.span<T>().data();
    uint64_t pixels = h * w;
    // The weighted gray of 3-channel pixels into 1 or 3 channels has explicit
    // kernels for the bulk; the pixels they leave go through the loop below.
    // Every method of 3-channel uint8 pixels has them as well.
    const bool explicit_kernel = std::is_same_v<T, uint8_t> || method == GrayMethod::WeightedAverage;
    if (explicit_kernel && c == 3 && (n == 1 || n == 3) && simd_kernels_allowed()) {
        size_t left;
        if constexpr (std::is_same_v<T, uint8_t>) {
            left = gray_rgb8_method_avx2(in, o, static_cast<size_t>(pixels), n, method);
        } else {
            left = gray_rgb32f_avx2(in, o, static_cast<size_t>(pixels), n);
        }
        const uint64_t done = pixels - left;
        in += done * c;
        o += done * n;
        pixels = left;
    }
    auto run = [&](auto gray) { write_gray_any_n(in, c, o, n, pixels, gray); };
    if constexpr (std::is_same_v<T, uint8_t>) {
        switch (method) {
            case GrayMethod::WeightedAverage:
                if (c >= 3) run(WeightedU8{});
                else run(FirstChannel<uint8_t>{});
                break;
            case GrayMethod::Desaturation: with_channels<DesaturationU8>(c, run); break;
            case GrayMethod::Average: with_channels<AverageU8>(c, run); break;
            case GrayMethod::Max: with_channels<MaxU8>(c, run); break;
        }
    } else {
        switch (method) {
            case GrayMethod::WeightedAverage:
                if (c >= 3) run(WeightedF32{});
                else run(FirstChannel<float>{});
                break;
            case GrayMethod::Desaturation: run(DesaturationF32{c}); break;
            case GrayMethod::Average: run(AverageF32{c}); break;
            case GrayMethod::Max: run(MaxF32{c}); break;
        }
    }
    return out;
}

}  // namespace

// ---- Explicit AVX2 kernels -------------------------------------------------------

namespace {

// gray8 of 8 pixels (24 bytes from p) in 32-bit lanes. Each 128-bit lane
// holds four pixels, from byte 0 (low lane, bytes 0..15 of p) and from byte 4
// (high lane, bytes 8..23); red and green are spread into 16-bit pairs and
// blue into the low half of a 32-bit lane, so that two multiply-adds of
// 16-bit weights give 9798 r + 19235 g and 3735 b exactly.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gray8_lanes(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i rg = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                            4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1));
    const __m256i b = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                            6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32((19235 << 16) | 9798)),
                                         _mm256_madd_epi16(b, _mm256_set1_epi32(3735)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(16384)), 15);
}

}  // namespace

[[gnu::target("avx2")]] size_t gray_rgb8_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 16;
    // Each pixel's gray three times over, for the 48 bytes of 16 pixels.
    const __m128i triple0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i triple1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i triple2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    for (size_t s = 0; s < steps; ++s, src += 48) {
        // Words per lane: pixels 0-3 and 8-11 (low), 4-7 and 12-15 (high);
        // as bytes, dwords 0, 4, 1 and 5 then hold pixels 0-3, 4-7, 8-11
        // and 12-15.
        const __m256i words = _mm256_packus_epi32(gray8_lanes(src), gray8_lanes(src + 24));
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i gray = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
        if (n == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), gray);
            dst += 16;
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(gray, triple0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(gray, triple1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(gray, triple2));
            dst += 48;
        }
    }
    return pixels - steps * 16;
}

[[gnu::target("avx2")]] size_t gray_rgb32f_avx2(const float* src, float* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 8;
    const __m256 wr = _mm256_set1_ps(0.299f);
    const __m256 wg = _mm256_set1_ps(0.587f);
    const __m256 wb = _mm256_set1_ps(0.114f);
    // Channel k of pixel j is element 3j + k of the 24; blending the three
    // vectors of 8 brings every element a channel needs into a distinct
    // position, and one permutation puts them in pixel order.
    const __m256i order_r = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i order_g = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i order_b = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i triple0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i triple1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i triple2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    for (size_t s = 0; s < steps; ++s, src += 24) {
        const __m256 a = _mm256_loadu_ps(src);
        const __m256 b = _mm256_loadu_ps(src + 8);
        const __m256 c = _mm256_loadu_ps(src + 16);
        const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), order_r);
        const __m256 g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), order_g);
        const __m256 bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), order_b);
        // gray32: each product and sum rounded to 32 bits, in its order.
        const __m256 pr = _mm256_mul_ps(r, wr);
        const __m256 pg = _mm256_mul_ps(g, wg);
        const __m256 pb = _mm256_mul_ps(bl, wb);
        __m256 y = _mm256_add_ps(_mm256_add_ps(pr, pg), pb);
        // A NaN gray takes the NaN of blue's, green's or red's product, in
        // this precedence, as weighted_gray32 does; a NaN product makes the
        // gray NaN, so the blends only ever replace one NaN by another.
        if (_mm256_movemask_ps(_mm256_cmp_ps(y, y, _CMP_UNORD_Q)) != 0) {
            y = _mm256_blendv_ps(y, pr, _mm256_cmp_ps(pr, pr, _CMP_UNORD_Q));
            y = _mm256_blendv_ps(y, pg, _mm256_cmp_ps(pg, pg, _CMP_UNORD_Q));
            y = _mm256_blendv_ps(y, pb, _mm256_cmp_ps(pb, pb, _CMP_UNORD_Q));
        }
        if (n == 1) {
            _mm256_storeu_ps(dst, y);
            dst += 8;
        } else {
            _mm256_storeu_ps(dst, _mm256_permutevar8x32_ps(y, triple0));
            _mm256_storeu_ps(dst + 8, _mm256_permutevar8x32_ps(y, triple1));
            _mm256_storeu_ps(dst + 16, _mm256_permutevar8x32_ps(y, triple2));
            dst += 24;
        }
    }
    return pixels - steps * 8;
}

namespace {

// Channel k of 16 pixels from their 48 bytes a, b, c.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i channel16(__m128i a, __m128i b, __m128i c, __m128i ma,
                                                                     __m128i mb, __m128i mc) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)), _mm_shuffle_epi8(c, mc));
}

template <GrayMethod M>
[[gnu::target("avx2")]] size_t gray_rgb8_method_kernel(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n) {
    const size_t steps = pixels / 16;
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i triple0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i triple1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i triple2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    for (size_t s = 0; s < steps; ++s, src += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i r = channel16(a, b, c, r0, r1, r2);
        const __m128i g = channel16(a, b, c, g0, g1, g2);
        const __m128i bl = channel16(a, b, c, b0, b1, b2);
        __m128i gray;
        if constexpr (M == GrayMethod::Max) {
            gray = _mm_max_epu8(_mm_max_epu8(r, g), bl);
        } else if constexpr (M == GrayMethod::Desaturation) {
            const __m128i mn = _mm_min_epu8(_mm_min_epu8(r, g), bl);
            const __m128i mx = _mm_max_epu8(_mm_max_epu8(r, g), bl);
            // avg rounds (mn + mx) / 2 up; the odd sums take the one back.
            gray = _mm_sub_epi8(_mm_avg_epu8(mn, mx), _mm_and_si128(_mm_xor_si128(mn, mx), _mm_set1_epi8(1)));
        } else {
            // floor(s / 3) = (s * 43691) >> 17 for every s below 2^16; the
            // sums here are at most 765.
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(r), _mm256_cvtepu8_epi16(g)),
                                                 _mm256_cvtepu8_epi16(bl));
            const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(-21845)), 1);
            gray = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        }
        if (n == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), gray);
            dst += 16;
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(gray, triple0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(gray, triple1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(gray, triple2));
            dst += 48;
        }
    }
    return pixels - steps * 16;
}

}  // namespace

size_t gray_rgb8_method_avx2(const uint8_t* src, uint8_t* dst, size_t pixels, uint64_t n, GrayMethod method) {
    switch (method) {
        case GrayMethod::Desaturation: return gray_rgb8_method_kernel<GrayMethod::Desaturation>(src, dst, pixels, n);
        case GrayMethod::Average: return gray_rgb8_method_kernel<GrayMethod::Average>(src, dst, pixels, n);
        case GrayMethod::Max: return gray_rgb8_method_kernel<GrayMethod::Max>(src, dst, pixels, n);
        case GrayMethod::WeightedAverage: return gray_rgb8_avx2(src, dst, pixels, n);
    }
    return pixels;
}

ImageBuffer to_gray_u8(const ImageBuffer& src, GrayMethod method, uint64_t n) { return to_gray<uint8_t>(src, method, n); }
ImageBuffer to_gray_f32(const ImageBuffer& src, GrayMethod method, uint64_t n) { return to_gray<float>(src, method, n); }

Status apply_to_gray(uint64_t num_output_channels, GrayMethod method, std::string_view name, uint64_t height,
                     uint64_t width, ImageBuffer& buffer) {
    const uint64_t c = buffer.channels();
    const uint64_t n = num_output_channels;
    if (c == 1 && n == 1) return {};
    if (c == 2 && method == GrayMethod::WeightedAverage)
        return err(CoreError::invalid_input(std::string(name) + ": weighted_average needs 3 channels, got " +
                                            std::to_string(c)));
    const uint64_t n_at_least_1 = std::max<uint64_t>(n, 1);
    if (height > kMaxSide || width > kMaxSide || !within_element_limit(height, width, n_at_least_1))
        return err(size_limit_error(name, height, width, n_at_least_1));
    switch (buffer.dtype()) {
        case ImageDtype::Uint8: buffer = to_gray_u8(buffer, method, n); return {};
        case ImageDtype::Float32: buffer = to_gray_f32(buffer, method, n); return {};
        default:
            return err(CoreError::invalid_input(std::string(name) + ": unsupported image dtype " +
                                                std::string(dtype_name(buffer.dtype()))));
    }
}

}  // namespace kavro
