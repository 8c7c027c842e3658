#include "ops/color/convert_u8.hpp"

#include <cstdint>

namespace kavro {

namespace {

template <class Out, class In, class F>
ImageBuffer convert_image(const ImageBuffer& src, F f) {
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(dtype_of<Out>, {h, w, c});
    Out* o = out.span<Out>().data();
    if (src.is_standard_layout()) {
        for (In x : src.span<In>()) *o++ = f(x);
    } else {
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x)
                for (uint64_t k = 0; k < c; ++k) *o++ = f(src.at<In>(y, x, k));
    }
    return out;
}

}  // namespace

ImageBuffer convert_f32_to_u8_image(const ImageBuffer& src) {
    return convert_image<uint8_t, float>(src, [](float x) {
        // round_saturate<uint8_t>(x * 255) without a branch per element,
        // which random data would mispredict half the time: clamp first (a
        // NaN to 0); in [0, 255] the sum v + 0.5 is exact in double, and
        // truncating it rounds halves away from zero.
        float v = x * 255.0f;
        v = v > 0.0f ? v : 0.0f;
        v = v < 255.0f ? v : 255.0f;
        return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(v) + 0.5));
    });
}

ImageBuffer convert_u8_to_f32_image(const ImageBuffer& src) {
    return convert_image<float, uint8_t>(src, [](uint8_t k) { return static_cast<float>(k) / 255.0f; });
}

}  // namespace kavro
