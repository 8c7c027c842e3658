#include "ops/color/gray.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/cpu.hpp"
#include "core/limits.hpp"
#include "core/numeric.hpp"
#include "ops/color/gray_avx2.hpp"
#include "ops/failure.hpp"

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

ImageBuffer to_gray_u8(const ImageBuffer& src, GrayMethod method, uint64_t n) { return to_gray<uint8_t>(src, method, n); }
ImageBuffer to_gray_f32(const ImageBuffer& src, GrayMethod method, uint64_t n) { return to_gray<float>(src, method, n); }

Status convert_to_gray(ImageBuffer& buffer, uint64_t num_output_channels, GrayMethod method, const PixelSize& image) {
    const uint64_t c = buffer.channels();
    const uint64_t n = num_output_channels;
    if (c == 1 && n == 1) return {};
    if (c == 2 && method == GrayMethod::WeightedAverage)
        return err(CoreError::invalid_input(std::string(kSubject) + ": weighted_average needs 3 channels, got " +
                                            std::to_string(c)));
    const uint64_t n_at_least_1 = std::max<uint64_t>(n, 1);
    const auto [height, width] = image;
    if (height > kMaxSide || width > kMaxSide || !within_element_limit(height, width, n_at_least_1))
        return err(size_limit_error(kSubject, height, width, n_at_least_1));
    switch (buffer.dtype()) {
        case ImageDtype::Uint8: buffer = to_gray_u8(buffer, method, n); return {};
        case ImageDtype::Float32: buffer = to_gray_f32(buffer, method, n); return {};
        default: return err(subject_unsupported_dtype(buffer.dtype()));
    }
}

}  // namespace kavro
