/*
 * Fills rectangular holes in a buffer of any element type with fixed per-channel values, a fresh
 * random draw per element, or one random colour per hole. The public entry picks the element type,
 * and the typed filler checks each hole against the buffer and writes its rows. The stream is
 * consumed one 64-bit output per drawn element, in hole order, then row, column and channel, so
 * the output depends on the order of holes.
 */
#include "ops/copy/dropout.hpp"
#include "ops/copy/fill_pixel.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace kavro {

namespace {

template <class T>
T draw_random_fill_value(RandomStream& stream) {
    const uint64_t x = next_u64(stream);
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(unit_fraction(x) * 1.0);
    } else {
        // int32 draws 0 to 255 like uint8: a random colour, not a random integer.
        constexpr uint64_t kMax = std::is_same_v<T, uint16_t> ? 65535 : 255;
        // Multiplying by kMax + 1 and keeping the high 64 bits maps the output onto 0..kMax. For
        // uint8, x = 2^63 gives 128.
        return static_cast<T>(mulhi(x, kMax + 1));
    }
}

template <class T>
void fill_holes_typed(ImageBuffer& buffer, std::span<const PixelRect> holes, HoleFill fill,
                      std::span<const double> values, RandomStream& stream) {
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    std::span<T> data = buffer.span<T>();
    const bool random_mode = fill != HoleFill::Values;
    const bool uniform = fill == HoleFill::RandomUniform;

    std::vector<T> colour;
    // Values mode builds the colour once, before any hole. Channels past the list's end take its
    // last value, and an empty list leaves zeros.
    if (!random_mode) {
        colour.assign(C, T{});
        if (!values.empty()) {
            for (uint64_t c = 0; c < C; ++c) colour[c] = convert_fill_value<T>(values[std::min<size_t>(c, values.size() - 1)]);
        }
    }

    for (const PixelRect& hole : holes) {
        // The bounds are checked before any element of this hole is written. An empty hole (x_min
        // == x_max) passes and writes nothing.
        if (hole.x_min > hole.x_max || hole.y_min > hole.y_max || hole.x_max > W || hole.y_max > H)
            internal_error("kavro: dropout hole outside the buffer");
        // A uniform colour is drawn for every hole, empty ones included, so the
        // stream advances the same way whatever the hole sizes are.
        if (uniform) colour = draw_random_fill_values<T>(C, stream);
        for (uint64_t y = hole.y_min; y < hole.y_max; ++y) {
            // Standard layout: pixel (y, x) starts at element (y * W + x) * C.
            T* row = data.data() + (y * W + hole.x_min) * C;
            const uint64_t n = (hole.x_max - hole.x_min) * C;
            if (random_mode && !uniform) {
                for (uint64_t i = 0; i < n; ++i) row[i] = draw_random_fill_value<T>(stream);
            } else {
                // Steps one pixel (C elements) at a time, writing the whole colour into each.
                for (uint64_t i = 0; i < n; i += C) std::copy(colour.begin(), colour.end(), row + i);
            }
        }
    }
}

}  // namespace

template <class T>
std::vector<T> draw_random_fill_values(uint64_t channels, RandomStream& stream) {
    std::vector<T> values(channels);
    for (auto& v : values) v = draw_random_fill_value<T>(stream);
    return values;
}

// Explicit instantiations for the four element types let other files call the template declared in
// the header.
template std::vector<uint8_t> draw_random_fill_values<uint8_t>(uint64_t, RandomStream&);
template std::vector<uint16_t> draw_random_fill_values<uint16_t>(uint64_t, RandomStream&);
template std::vector<int32_t> draw_random_fill_values<int32_t>(uint64_t, RandomStream&);
template std::vector<float> draw_random_fill_values<float>(uint64_t, RandomStream&);

void fill_dropout_holes(ImageBuffer& buffer, std::span<const PixelRect> holes, HoleFill fill,
                        std::span<const double> values, RandomStream& stream) {
    dispatch_dtype(buffer.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        fill_holes_typed<T>(buffer, holes, fill, values, stream);
    });
}

}  // namespace kavro
