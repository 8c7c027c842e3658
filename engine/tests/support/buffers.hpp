#pragma once
// Buffers for tests: made from element lists or scrambled patterns, and read
// back as elements or raw bytes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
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
