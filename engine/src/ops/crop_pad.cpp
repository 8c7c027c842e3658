#include "ops/crop_pad.hpp"

#include <cstring>
#include <vector>

#include "core/border.hpp"
#include "ops/fill_pixel.hpp"

namespace kavro {

namespace {

void require_standard_layout(const ImageBuffer& src) {
    if (!src.is_standard_layout()) internal_error("kavro: array must be in standard layout");
}

// Appends the pixel's C elements `count` times.
template <class T>
T* put_pixels(T* out, const T* px, uint64_t channels, uint64_t count) {
    if (channels == 1) {
        std::fill_n(out, count, px[0]);
        return out + count;
    }
    for (uint64_t i = 0; i < count; ++i, out += channels) std::memcpy(out, px, channels * sizeof(T));
    return out;
}

template <class T>
void pad_into(const ImageBuffer& src, ImageBuffer& out, uint64_t top, uint64_t left, BorderMode mode,
              std::span<const double> fill) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const std::vector<T> fill_px = make_fill_pixel<T>(fill, c);
    // Folding is done once per output column here and once per output row
    // below; the per-pixel work is a lookup.
    const std::vector<FoldedIndex> cols =
        build_folded_index_table(0, static_cast<int64_t>(out_w), static_cast<int64_t>(left), w, mode);
    const T* in = src.data<T>();
    const uint64_t in_len = src.size();
    T* dst = out.data<T>();
    const size_t px_bytes = c * sizeof(T);
    for (uint64_t y = 0; y < out_h; ++y) {
        const FoldedIndex sy = fold_index(static_cast<int64_t>(y) - static_cast<int64_t>(top), h, mode);
        if (!sy) {
            dst = put_pixels(dst, fill_px.data(), c, out_w);
            continue;
        }
        const T* row = in + *sy * w * c;
        if ((*sy + 1) * w * c > in_len) internal_error("kavro: pad read outside the source");
        uint64_t x = 0;
        while (x < out_w) {
            if (x == left && w > 0) {
                // Inside the image the fold is the identity: one copy of the row.
                std::memcpy(dst, row, w * px_bytes);
                dst += w * c;
                x += w;
                continue;
            }
            if (const FoldedIndex sx = cols[x]) {
                std::memcpy(dst, row + *sx * c, px_bytes);
                dst += c;
            } else {
                dst = put_pixels(dst, fill_px.data(), c, 1);
            }
            ++x;
        }
    }
}

}  // namespace

ImageBuffer crop_image(const ImageBuffer& src, uint64_t x_min, uint64_t y_min, uint64_t x_max, uint64_t y_max) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    if (x_max > w || y_max > h || x_min > x_max || y_min > y_max) internal_error("kavro: crop outside the source");
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {y_max - y_min, x_max - x_min, c});
    const size_t elem = dtype_size(src.dtype());
    const size_t run = static_cast<size_t>((x_max - x_min) * c) * elem;
    const size_t in_bytes = src.size_bytes();
    const auto* in = static_cast<const unsigned char*>(src.storage());
    auto* dst = static_cast<unsigned char*>(out.storage());
    for (uint64_t y = y_min; y < y_max; ++y) {
        const size_t start = static_cast<size_t>((y * w + x_min) * c) * elem;
        if (start + run > in_bytes) internal_error("kavro: crop row outside the source");
        if (run > 0) std::memcpy(dst, in + start, run);
        dst += run;
    }
    return out;
}

ImageBuffer pad_image(const ImageBuffer& src, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right,
                      BorderMode mode, std::span<const double> fill) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {top + h + bottom, left + w + right, c});
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        pad_into<T>(src, out, top, left, mode, fill);
    });
    return out;
}

}  // namespace kavro
