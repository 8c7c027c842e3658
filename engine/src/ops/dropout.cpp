/*
 * Draws rectangular dropout holes and fills them in images of any element type.
 * sample_dropout_holes draws, for each hole in turn, its height, width, row and column from one
 * stream, so the order of these draws fixes which holes a seed gives. fill_dropout_holes fills the
 * holes with given values, with one random colour per hole, or with a random value per element.
 * fill_holes_in_images reseeds the stream for every image so each one sees the same sequence of
 * draws.
 */
#include "ops/dropout.hpp"
#include "ops/fill_pixel.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace kavro {

namespace {

// One side of a hole, in the unit the mode gives.
uint64_t draw_hole_side(RandomStream& stream, bool pixel_mode, const HoleSideRange& range, uint64_t side) {
    const double side_f = static_cast<double>(side);
    if (pixel_mode) {
        const int64_t a = trunc_saturate<int64_t>(range.lo);
        // The upper bound is capped at the side before truncation; sample_dropout_holes still
        // clamps the result.
        const int64_t b = trunc_saturate<int64_t>(range.hi < side_f ? range.hi : side_f);
        const int64_t h = draw_uniform_int(stream, a, b);
        // The validator keeps both bounds at or above 0; a negative size would
        // mean no pixels.
        return h < 0 ? 0 : static_cast<uint64_t>(h);
    }
    const double f = draw_uniform_f64(stream, range.lo, range.hi);
    // Fraction mode scales the side: a side of 200 and a draw of 0.25 give a 50-pixel side,
    // truncated toward zero.
    return trunc_saturate<uint64_t>(side_f * f);
}


template <class T>
T draw_random_fill_value(RandomStream& stream) {
    const uint64_t x = next_u64(stream);
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(unit_fraction(x) * 1.0);
    } else {
        // int32 draws 0 to 255 like uint8: a random colour, not a random integer.
        constexpr uint64_t kMax = std::is_same_v<T, uint16_t> ? 65535 : 255;
        // Integer types take one of kMax + 1 values, 0 to kMax: 256 for uint8 and int32, 65536 for
        // uint16.
        return static_cast<T>(mulhi(x, kMax + 1));
    }
}

template <class T>
void fill_holes_typed(ImageBuffer& buffer, std::span<const DropoutHole> holes, HoleFill fill,
                      std::span<const double> values, RandomStream& stream) {
    const uint64_t H = buffer.height(), W = buffer.width(), C = buffer.channels();
    std::span<T> data = buffer.span<T>();
    const bool random_mode = fill != HoleFill::Values;
    const bool uniform = fill == HoleFill::RandomUniform;

    std::vector<T> colour;
    if (!random_mode) {
        colour.assign(C, T{});
        if (!values.empty()) {
            // Channels past the end of values reuse the last value: values {10, 20} with C = 3
            // give {10, 20, 20}; empty values leave every channel 0.
            for (uint64_t c = 0; c < C; ++c) colour[c] = convert_fill_value<T>(values[std::min<size_t>(c, values.size() - 1)]);
        }
    }

    for (const DropoutHole& hole : holes) {
        // Hole bounds are half-open, so x1 == x2 or y1 == y2 is an empty hole and passes.
        if (hole.x1 > hole.x2 || hole.y1 > hole.y2 || hole.x2 > W || hole.y2 > H)
            internal_error("kavro: dropout hole outside the buffer");
        // A uniform colour is drawn for every hole, empty ones included, so the
        // stream advances the same way whatever the hole sizes are.
        if (uniform) colour = draw_random_fill_values<T>(C, stream);
        for (uint64_t y = hole.y1; y < hole.y2; ++y) {
            // Rows are packed with C channels per pixel, so one hole row is a contiguous run of
            // (x2 - x1) * C elements.
            T* row = data.data() + (y * W + hole.x1) * C;
            const uint64_t n = (hole.x2 - hole.x1) * C;
            if (random_mode && !uniform) {
                // Per-element random fill draws in row-major order, channel by channel, so how far
                // the stream advances depends on the hole areas.
                for (uint64_t i = 0; i < n; ++i) row[i] = draw_random_fill_value<T>(stream);
            } else {
                for (uint64_t i = 0; i < n; i += C) std::copy(colour.begin(), colour.end(), row + i);
            }
        }
    }
}

}  // namespace

std::vector<DropoutHole> sample_dropout_holes(uint64_t count, bool pixel_mode, RandomStream& stream,
                                              const HoleSideRange& hole_height_range, uint64_t height,
                                              const HoleSideRange& hole_width_range, uint64_t width) {
    std::vector<DropoutHole> holes;
    holes.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t h = draw_hole_side(stream, pixel_mode, hole_height_range, height);
        uint64_t w = draw_hole_side(stream, pixel_mode, hole_width_range, width);
        // Clamping before the position draws keeps height - h and width - w from wrapping.
        h = std::min(h, height);
        w = std::min(w, width);
        const auto y = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(height - h)));
        const auto x = static_cast<uint64_t>(draw_uniform_int(stream, 0, static_cast<int64_t>(width - w)));
        holes.push_back(DropoutHole{x, y, x + w, y + h});
    }
    return holes;
}

template <class T>
std::vector<T> draw_random_fill_values(uint64_t channels, RandomStream& stream) {
    std::vector<T> values(channels);
    for (auto& v : values) v = draw_random_fill_value<T>(stream);
    return values;
}

// Explicit instantiations let code in other files use this template, which is defined only here,
// for these four types.
template std::vector<uint8_t> draw_random_fill_values<uint8_t>(uint64_t, RandomStream&);
template std::vector<uint16_t> draw_random_fill_values<uint16_t>(uint64_t, RandomStream&);
template std::vector<int32_t> draw_random_fill_values<int32_t>(uint64_t, RandomStream&);
template std::vector<float> draw_random_fill_values<float>(uint64_t, RandomStream&);

void fill_dropout_holes(ImageBuffer& buffer, std::span<const DropoutHole> holes, HoleFill fill,
                        std::span<const double> values, RandomStream& stream) {
    dispatch_dtype(buffer.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        fill_holes_typed<T>(buffer, holes, fill, values, stream);
    });
}

void fill_holes_in_images(ImageBuffer& image, std::span<ImageBuffer> extra_images, uint64_t seed,
                          std::span<const DropoutHole> holes, HoleFill fill, std::span<const double> values) {
    RandomStream stream = seed_random_stream(seed);
    fill_dropout_holes(image, holes, fill, values, stream);
    for (ImageBuffer& extra : extra_images) {
        // Reseeding gives every extra image the same draws as the main one, so images of the same
        // element type and channel count get identical random fills.
        stream = seed_random_stream(seed);
        fill_dropout_holes(extra, holes, fill, values, stream);
    }
}

}  // namespace kavro
