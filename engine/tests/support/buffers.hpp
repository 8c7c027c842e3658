#pragma once
// Buffers for tests: made from element lists, counts, ramps or scrambled
// patterns, gathered into vectors, and read back as elements (of their own
// type or as doubles) or raw bytes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/buffer.hpp"

namespace test_support {

using kavro::ImageBuffer;
using kavro::ImageDtype;
using kavro::Shape3;

inline constexpr ImageDtype kAllDtypes[] = {ImageDtype::Uint8, ImageDtype::Uint16, ImageDtype::Int32,
                                            ImageDtype::Float32};

template <class T>
ImageBuffer buffer(const Shape3& shape, const std::vector<T>& elements) {
    return ImageBuffer::from_elements<T>(shape, elements);
}

template <class T>
std::vector<T> elements(const ImageBuffer& b) {
    const auto s = b.span<const T>();
    return {s.begin(), s.end()};
}

// The buffers as a vector: an initializer list would have to copy them.
template <class... B>
std::vector<ImageBuffer> list(B... b) {
    std::vector<ImageBuffer> v;
    (v.push_back(std::move(b)), ...);
    return v;
}

// Every element as a double, whatever the element type, in (y, x, c) order.
inline std::vector<double> elements(const ImageBuffer& b) {
    std::vector<double> out;
    kavro::dispatch_dtype(b.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (uint64_t y = 0; y < b.height(); ++y)
            for (uint64_t x = 0; x < b.width(); ++x)
                for (uint64_t c = 0; c < b.channels(); ++c) out.push_back(static_cast<double>(b.at<T>(y, x, c)));
    });
    return out;
}

// Raw bytes, so that NaN elements compare too.
inline std::vector<unsigned char> bytes_of(const ImageBuffer& b) {
    const auto* p = static_cast<const unsigned char*>(b.storage());
    return {p, p + b.size_bytes()};
}

template <class T>
std::vector<unsigned char> bytes_of(const std::vector<T>& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    return {p, p + v.size() * sizeof(T)};
}

// One step of SplitMix64: reproducible test data without the engine's stream.
inline uint64_t splitmix(uint64_t& s) {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Zeroed, for buffers whose elements are read.
inline ImageBuffer zeros(ImageDtype d, uint64_t h, uint64_t w, uint64_t c) {
    return ImageBuffer::allocate(d, {h, w, c}, ImageBuffer::Init::Zeroed);
}

// Element (y, x, c) holds (y * W + x) * C + c + base.
inline ImageBuffer counting(ImageDtype d, uint64_t h, uint64_t w, uint64_t c, int base = 0) {
    ImageBuffer b = zeros(d, h, w, c);
    kavro::dispatch_dtype(d, [&](auto tag) {
        using T = typename decltype(tag)::type;
        auto s = b.span<T>();
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<T>(static_cast<int>(i) + base);
    });
    return b;
}

// A uint8 image whose element i holds i * 7 + 3 (mod 256).
inline ImageBuffer ramp_u8(uint64_t h, uint64_t w, uint64_t c) {
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint8, {h, w, c});
    auto s = b.span<uint8_t>();
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// n bytes that climb by 37 a step, and by one more every seventh step.
inline std::vector<uint8_t> ramp_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
    return v;
}

enum class Values {
    // Any bits. float32 buffers start with NaNs carrying payloads (quiet and
    // signalling), both infinities and negative zero, which a move must carry
    // untouched.
    AnyBits,
    // Values that a bilinear blend at weight 0 reproduces exactly: finite
    // floats other than -0, int32 within +-2^24.
    Blendable,
};

// Scrambled elements, so that a misplaced element shows; one dtype, shape
// and seed give one buffer.
inline ImageBuffer patterned(ImageDtype d, const Shape3& shape, Values values = Values::AnyBits, uint64_t seed = 7) {
    ImageBuffer b = ImageBuffer::allocate(d, shape);
    uint64_t s = seed ^ (shape[0] * 1000003 + shape[1] * 101 + shape[2]);
    const bool any = values == Values::AnyBits;
    kavro::dispatch_dtype(d, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (T& v : b.span<T>()) {
            const uint64_t r = splitmix(s);
            if constexpr (std::is_same_v<T, float>) {
                v = any ? std::bit_cast<float>(static_cast<uint32_t>(r))
                        : static_cast<float>(static_cast<int64_t>(r % 2000001) - 1000000) / 64.0f + 0.5f;
            } else if constexpr (std::is_same_v<T, int32_t>) {
                v = any ? static_cast<int32_t>(r) : static_cast<int32_t>(r % (1u << 25)) - (1 << 24);
            } else {
                v = static_cast<T>(r);
            }
        }
    });
    if (d == ImageDtype::Float32 && any) {
        const uint32_t specials[] = {0x7FC12345u, 0x7F800001u, 0xFFC00ABCu, 0x7F800000u, 0xFF800000u, 0x80000000u};
        auto* p = static_cast<unsigned char*>(b.storage());
        for (size_t i = 0; i < std::size(specials) && i < b.size(); ++i) std::memcpy(p + 4 * i, &specials[i], 4);
    }
    return b;
}

}  // namespace test_support
