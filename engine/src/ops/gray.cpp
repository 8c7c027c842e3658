#include "ops/gray.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/numeric.hpp"
#include "core/limits.hpp"

namespace kavro {

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kHighest = std::numeric_limits<float>::max();

// Each method is a function of one pixel's C values; the method is chosen
// once per image, outside the pixel loop.

struct WeightedU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const { return c >= 3 ? static_cast<uint8_t>(gray8(p[0], p[1], p[2])) : p[0]; }
};
struct DesaturationU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const {
        uint8_t mn = p[0], mx = p[0];
        for (uint64_t k = 1; k < c; ++k) {
            mn = std::min(mn, p[k]);
            mx = std::max(mx, p[k]);
        }
        // (mn + mx) * 0.5 is exact in float: truncating gives floor((mn + mx) / 2).
        return trunc_saturate<uint8_t>((static_cast<float>(mn) + static_cast<float>(mx)) * 0.5f);
    }
};
struct AverageU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const {
        double sum = 0.0;
        for (uint64_t k = 0; k < c; ++k) sum += p[k];
        return trunc_saturate<uint8_t>(sum / static_cast<double>(c));
    }
};
struct MaxU8 {
    uint64_t c;
    uint8_t operator()(const uint8_t* p) const { return *std::max_element(p, p + c); }
};

struct WeightedF32 {
    uint64_t c;
    float operator()(const float* p) const { return c >= 3 ? gray32(p[0], p[1], p[2]) : p[0]; }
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
    const uint64_t pixels = h * w;
    auto run = [&](auto gray) { write_gray_any_n(in, c, o, n, pixels, gray); };
    if constexpr (std::is_same_v<T, uint8_t>) {
        switch (method) {
            case GrayMethod::WeightedAverage: run(WeightedU8{c}); break;
            case GrayMethod::Desaturation: run(DesaturationU8{c}); break;
            case GrayMethod::Average: run(AverageU8{c}); break;
            case GrayMethod::Max: run(MaxU8{c}); break;
        }
    } else {
        switch (method) {
            case GrayMethod::WeightedAverage: run(WeightedF32{c}); break;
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
