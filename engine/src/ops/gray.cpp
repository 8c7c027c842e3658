#include "ops/gray.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/numeric.hpp"
#include "sample.hpp"

namespace kavro {

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kHighest = std::numeric_limits<float>::max();

uint8_t gray_u8(const uint8_t* p, uint64_t c, GrayMethod method) {
    switch (method) {
        case GrayMethod::WeightedAverage:
            return c >= 3 ? static_cast<uint8_t>(gray8(p[0], p[1], p[2])) : p[0];
        case GrayMethod::Desaturation: {
            const auto [mn, mx] = std::minmax_element(p, p + c);
            // (mn + mx) * 0.5 in float is exact here: it truncates to floor((mn + mx) / 2).
            return trunc_saturate<uint8_t>((static_cast<float>(*mn) + static_cast<float>(*mx)) * 0.5f);
        }
        case GrayMethod::Average: {
            double sum = 0.0;
            for (uint64_t k = 0; k < c; ++k) sum += p[k];
            return trunc_saturate<uint8_t>(sum / static_cast<double>(c));
        }
        case GrayMethod::Max:
            return *std::max_element(p, p + c);
    }
    return 0;
}

float gray_f32(const float* p, uint64_t c, GrayMethod method) {
    switch (method) {
        case GrayMethod::WeightedAverage:
            return c >= 3 ? gray32(p[0], p[1], p[2]) : p[0];
        case GrayMethod::Desaturation: {
            // NaN channels take no part: a comparison with NaN is false.
            float mx = kLowest;
            float mn = kHighest;
            for (uint64_t k = 0; k < c; ++k) {
                if (p[k] > mx) mx = p[k];
                if (p[k] < mn) mn = p[k];
            }
            float v = (mx + mn) * 0.5f;
            // Only inf + -inf can give NaN here; like the scan, the clamp
            // passes it over and yields 0.
            v = std::fmax(v, 0.0f);
            return std::fmin(v, 1.0f);
        }
        case GrayMethod::Average: {
            float sum = -0.0f;
            for (uint64_t k = 0; k < c; ++k) sum += p[k];
            return sum / static_cast<float>(c);
        }
        case GrayMethod::Max: {
            float mx = kLowest;
            for (uint64_t k = 0; k < c; ++k)
                if (p[k] > mx) mx = p[k];
            return mx;
        }
    }
    return 0.0f;
}

template <class T>
ImageBuffer to_gray(const ImageBuffer& src, GrayMethod method, uint64_t n) {
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(dtype_of<T>, {h, w, n});
    const T* in = src.span<T>().data();
    T* o = out.span<T>().data();
    const uint64_t pixels = h * w;
    for (uint64_t i = 0; i < pixels; ++i, in += c, o += n) {
        T v;
        if constexpr (std::is_same_v<T, uint8_t>) {
            v = gray_u8(in, c, method);
        } else {
            v = gray_f32(in, c, method);
        }
        std::fill_n(o, n, v);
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
