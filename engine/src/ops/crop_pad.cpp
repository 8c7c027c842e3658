/*
 * Crops and pads images that have the standard layout, moving pixels as raw bytes so one code path
 * serves every element type. crop_image copies one contiguous run per kept row. pad_image checks
 * that the placement rectangle has the source's size and fits the output. pad_into<T> then
 * converts the fill once into a whole output row and folds every output column into a lookup
 * table. pad_rows, chosen by pixel size in bytes, writes each output row either as the fill row or
 * as the source row plus its two sides.
 */
#include "ops/crop_pad.hpp"

#include <cstring>
#include <type_traits>
#include <vector>

#include "core/border.hpp"
#include "ops/fill_pixel.hpp"

namespace kavro {

namespace {


// Copies one pixel of a size known at compile time (N bytes), or of `bytes`
// bytes when N is 0, so that the common pixel sizes move without a call.
template <size_t N>
[[gnu::always_inline]] inline void copy_pixel(unsigned char* dst, const unsigned char* src, size_t bytes) {
    // A constant size lets memcpy become a few plain moves; N is 0 only through pad_into's default
    // case, for pixel sizes it does not list.
    if constexpr (N != 0) {
        std::memcpy(dst, src, N);
    } else {
        std::memcpy(dst, src, bytes);
    }
}

template <size_t N>
void pad_rows(const unsigned char* in, uint64_t in_bytes, uint64_t h, uint64_t w, size_t px, uint64_t top,
              uint64_t left, BorderMode mode, const std::vector<FoldedIndex>& cols,
              const std::vector<unsigned char>& fill_row, unsigned char* dst, uint64_t out_h, uint64_t out_w) {
    const size_t row_bytes = w * px;
    const size_t out_row_bytes = out_w * px;
    const unsigned char* fill_px = fill_row.data();
    for (uint64_t y = 0; y < out_h; ++y, dst += out_row_bytes) {
        // y - top is the source row before folding: with top = 2, output row 2 reads source row 0;
        // an empty result means the row has no source row and is written as fill.
        const FoldedIndex sy = fold_index(static_cast<int64_t>(y) - static_cast<int64_t>(top), h, mode);
        if (!sy) {
            std::memcpy(dst, fill_row.data(), out_row_bytes);
            continue;
        }
        // Keeps the read inside the buffer: with w = 10, px = 3 and h = 4, row_bytes is 30 and
        // in_bytes is 120, so row 3 ends exactly at 120 and passes.
        if ((*sy + 1) * row_bytes > in_bytes) internal_error("kavro: pad read outside the source");
        const unsigned char* row = in + *sy * row_bytes;
        // Inside the image the fold is the identity: one copy of the row.
        std::memcpy(dst + left * px, row, row_bytes);
        auto border = [&](uint64_t x0, uint64_t x1) {
            for (uint64_t x = x0; x < x1; ++x) {
                const FoldedIndex sx = cols[x];
                copy_pixel<N>(dst + x * px, sx ? row + *sx * px : fill_px, px);
            }
        };
        if (mode == BorderMode::Constant) {
            // Nothing outside the image folds back in: the sides are fill runs.
            std::memcpy(dst, fill_px, left * px);
            // The right run is out_w - left - w pixels; pad_image's checks keep left + w within
            // out_w, so this cannot wrap.
            std::memcpy(dst + (left + w) * px, fill_px, (out_w - left - w) * px);
        } else {
            // cols is indexed by output column; an empty entry takes the fill pixel, any other
            // entry the folded source column of this row.
            border(0, left);
            border(left + w, out_w);
        }
    }
}

// The pad of any element type, moved as whole pixels of bytes: the fill pixel
// is converted once and laid out as a whole output row.
template <class T>
void pad_into(const ImageBuffer& src, ImageBuffer& out, uint64_t top, uint64_t left, BorderMode mode,
              std::span<const double> fill) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const std::vector<T> fill_px = make_fill_pixel<T>(fill, c);
    const size_t px = c * sizeof(T);
    std::vector<unsigned char> fill_row(out_w * px);
    // The fill pixel repeated across a whole output row lets a row without a source, and each
    // constant side, be written with one memcpy.
    for (uint64_t x = 0; x < out_w; ++x) std::memcpy(fill_row.data() + x * px, fill_px.data(), px);
    // Folding is done once per output column here and once per output row
    // in pad_rows; the per-pixel work is a lookup.
    const std::vector<FoldedIndex> cols =
        build_folded_index_table(0, static_cast<int64_t>(out_w), static_cast<int64_t>(left), w, mode);
    const auto* in = static_cast<const unsigned char*>(src.storage());
    auto* dst = static_cast<unsigned char*>(out.storage());
    const uint64_t in_bytes = src.size_bytes();
    auto run = [&](auto n) {
        pad_rows<decltype(n)::value>(in, in_bytes, h, w, px, top, left, mode, cols, fill_row, dst, out_h, out_w);
    };
    switch (px) {
        case 1: return run(std::integral_constant<size_t, 1>{});
        case 2: return run(std::integral_constant<size_t, 2>{});
        case 3: return run(std::integral_constant<size_t, 3>{});
        case 4: return run(std::integral_constant<size_t, 4>{});
        case 6: return run(std::integral_constant<size_t, 6>{});
        case 8: return run(std::integral_constant<size_t, 8>{});
        case 12: return run(std::integral_constant<size_t, 12>{});
        case 16: return run(std::integral_constant<size_t, 16>{});
        default: return run(std::integral_constant<size_t, 0>{});
    }
}

}  // namespace

ImageBuffer crop_image(const ImageBuffer& src, const PixelRect& rect) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    const auto [x_min, y_min, x_max, y_max] = rect;
    // Bounds are half-open, so x_min == x_max or y_min == y_max passes as an empty crop that
    // copies nothing.
    if (x_max > w || y_max > h || x_min > x_max || y_min > y_max) internal_error("kavro: crop outside the source");
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {y_max - y_min, x_max - x_min, c});
    const size_t elem = dtype_size(src.dtype());
    // Bytes of one output row: x_min = 2, x_max = 5, c = 3 and one-byte elements give 9.
    const size_t run = static_cast<size_t>((x_max - x_min) * c) * elem;
    const size_t in_bytes = src.size_bytes();
    const auto* in = static_cast<const unsigned char*>(src.storage());
    auto* dst = static_cast<unsigned char*>(out.storage());
    for (uint64_t y = y_min; y < y_max; ++y) {
        // Row y of the source starts (y * w + x_min) * c elements in, the rows being packed
        // without gaps.
        const size_t start = static_cast<size_t>((y * w + x_min) * c) * elem;
        if (start + run > in_bytes) internal_error("kavro: crop row outside the source");
        if (run > 0) std::memcpy(dst, in + start, run);
        dst += run;
    }
    return out;
}

ImageBuffer pad_image(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size, BorderMode mode,
                      std::span<const double> fill) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    // The rectangle must have exactly the source's size; its top-left corner gives the top and
    // left padding handed to pad_into.
    if (rect.x_min > rect.x_max || rect.y_min > rect.y_max || rect.width() != w || rect.height() != h ||
        rect.x_max > out_size.width || rect.y_max > out_size.height)
        internal_error("kavro: pad rectangle does not place the source inside the output");
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {out_size.height, out_size.width, c});
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        pad_into<T>(src, out, rect.y_min, rect.x_min, mode, fill);
    });
    return out;
}

}  // namespace kavro
