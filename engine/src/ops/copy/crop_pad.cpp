#include "ops/copy/crop_pad.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/lanes.hpp"
#include "core/twin.hpp"
#include "ops/copy/fill_pixel.hpp"
#include "ops/copy/flip.hpp"

namespace kavro {

namespace {

using Byte = unsigned char;

// The pad works on lines of units: the pixels of one output row, then the
// rows of the whole output. Along a line the image's run sits at units
// [before, before + n) and every other unit is the unit its fold lands on,
// so in every folding mode but replicate the whole line repeats with the
// mode's period (2n for reflect, 2n - 2 for reflect101, n for wrap), and in
// replicate each side repeats its edge unit. A side is therefore written as
// at most one mirrored run next to the image, then copies of runs of the line
// already written, each as long as the written part allows (a whole number of
// periods), so that a pad many times wider than the image still takes only a
// few copies. Every unit receives the bytes of the unit its fold names.

// Units [lo, hi) of the line hold a part that repeats with `period` (at most
// hi - lo); they are copied down to unit 0.
void repeat_before(Byte* line, size_t unit, size_t lo, size_t hi, size_t period) {
    while (lo > 0) {
        const size_t span = (hi - lo) / period * period;
        const size_t n = std::min(lo, span);
        std::memcpy(line + (lo - n) * unit, line + (lo - n + span) * unit, n * unit);
        lo -= n;
    }
}

// The same upwards, up to unit `end`.
void repeat_after(Byte* line, size_t unit, size_t lo, size_t hi, size_t end, size_t period) {
    while (hi < end) {
        const size_t span = (hi - lo) / period * period;
        const size_t n = std::min(end - hi, span);
        std::memcpy(line + hi * unit, line + (hi - span) * unit, n * unit);
        hi += n;
    }
}

template <size_t N>
void fill_fixed_units(Byte* line, const Byte* value, size_t count) {
    if constexpr (N == 1) {
        std::memset(line, *value, count);
    } else {
        // Sixteen units one by one, then whole blocks of sixteen copied from
        // the first.
        constexpr size_t kBlock = 16;
        Byte v[N];
        std::memcpy(v, value, N);
        const size_t first = std::min(count, kBlock);
        for (size_t i = 0; i < first; ++i) std::memcpy(line + i * N, v, N);
        size_t i = first;
        for (; i + kBlock <= count; i += kBlock) std::memcpy(line + i * N, line, kBlock * N);
        std::memcpy(line + i * N, line, (count - i) * N);
    }
}

// `count` units, each a copy of `value` (which lies outside them): a pixel
// of up to 16 bytes by stores of sixteen pixels and copies of that block, a
// larger unit (a row) by doubling copies.
void fill_units(Byte* line, const Byte* value, size_t count, size_t unit) {
    if (count == 0) return;
    switch (unit) {
        case 1: return fill_fixed_units<1>(line, value, count);
        case 2: return fill_fixed_units<2>(line, value, count);
        case 3: return fill_fixed_units<3>(line, value, count);
        case 4: return fill_fixed_units<4>(line, value, count);
        case 6: return fill_fixed_units<6>(line, value, count);
        case 8: return fill_fixed_units<8>(line, value, count);
        case 12: return fill_fixed_units<12>(line, value, count);
        case 16: return fill_fixed_units<16>(line, value, count);
        default: break;
    }
    std::memcpy(line, value, unit);
    repeat_after(line, unit, 0, 1, count, 1);
}

// Writes units [0, before) and [before + n, before + n + after) of a line
// whose units [before, before + n) hold the image's run (n >= 1), in one of
// the four folding modes. The mirrored runs read the run from `image`, a copy
// of it that was not just written: loads of bytes still on their way from
// recent stores would stall. `mirror` mirrors units of `unit` bytes.
void fold_line(Byte* line, const Byte* image, size_t unit, size_t before, size_t n, size_t after, BorderMode mode,
               const UnitMirror& mirror) {
    const size_t image_end = before + n, end = image_end + after;
    if (mode == BorderMode::Replicate || n == 1) {
        // One unit repeated on each side; reflect101 of a single unit, and
        // the mirrors of one, are the same.
        fill_units(line, line + before * unit, before, unit);
        fill_units(line + image_end * unit, line + (image_end - 1) * unit, after, unit);
        return;
    }
    size_t period = n, skip = 0;  // wrap: no mirrored run
    if (mode == BorderMode::Reflect) {
        period = 2 * n;
    } else if (mode == BorderMode::Reflect101) {
        // The edge unit is not repeated: the mirror starts one unit in.
        period = 2 * n - 2;
        skip = 1;
    }
    size_t lo = before;
    if (mode != BorderMode::Wrap) {
        const size_t m = std::min(before, n - skip);
        mirror(image + skip * unit, line + (before - m) * unit, m);
        lo -= m;
    }
    repeat_before(line, unit, lo, image_end, period);
    size_t hi = image_end;
    if (mode != BorderMode::Wrap) {
        const size_t m = std::min(after, n - skip);
        mirror(image + (n - skip - m) * unit, line + image_end * unit, m);
        hi += m;
    }
    // The whole line written so far repeats with the period.
    repeat_after(line, unit, 0, hi, end, period);
}

// The pad of any element type, moved as pixels of `px` bytes: image rows
// first, each one copy plus its sides, then the top and bottom bands from
// whole rows already written.
void pad_bytes(const Byte* in, Byte* out, uint64_t h, uint64_t w, size_t px, const PixelRect& rect,
               const PixelSize& size, BorderMode mode, const Byte* fill_px) {
    const size_t out_h = size.height, out_w = size.width, top = rect.y_min, left = rect.x_min;
    const size_t right = out_w - left - w, bottom = out_h - top - h;
    const size_t row = out_w * px, in_row = w * px;
    // A value that names no border mode folds nothing, as constant.
    const bool folds = mode == BorderMode::Replicate || mode == BorderMode::Reflect || mode == BorderMode::Wrap ||
                       mode == BorderMode::Reflect101;
    if (h == 0 || w == 0) {
        // Nothing to fold onto: every pixel is the fill pixel.
        fill_units(out, fill_px, out_w, px);
        repeat_after(out, row, 0, 1, out_h, 1);
        return;
    }
    const UnitMirror pixel_mirror(px);
    for (size_t y = 0; y < h; ++y) {
        Byte* line = out + (top + y) * row;
        std::memcpy(line + left * px, in + y * in_row, in_row);
        if (folds) {
            fold_line(line, in + y * in_row, px, left, w, right, mode, pixel_mirror);
        } else if (y == 0) {
            fill_units(line, fill_px, left, px);
            fill_units(line + (left + w) * px, fill_px, right, px);
        } else {
            // The sides of the row above are fill pixels too.
            std::memcpy(line, line - row, left * px);
            std::memcpy(line + (left + w) * px, line - row + (left + w) * px, right * px);
        }
    }
    if (folds) {
        fold_line(out, out + top * row, row, top, h, bottom, mode, UnitMirror(row));
        return;
    }
    if (top != 0) {
        fill_units(out, fill_px, out_w, px);
        repeat_after(out, row, 0, 1, top, 1);
    }
    if (bottom != 0) {
        Byte* band = out + (top + h) * row;
        fill_units(band, fill_px, out_w, px);
        repeat_after(band, row, 0, 1, bottom, 1);
    }
}

// `rows` runs of `run` bytes, `stride` bytes apart from `src` on, packed one
// after the other into `dst`. Each row goes in blocks of 128 bytes while the
// next row's source is asked for, and its destination for writing: the rows
// of a crop are short runs with gaps between them, where the hardware
// prefetchers start late, and the destination lines are then owned by the
// time they are written.
[[gnu::always_inline]] inline void copy_rows_body(const Byte* src, size_t stride, Byte* dst, size_t run,
                                                  size_t rows) {
    for (size_t y = 0; y < rows; ++y, src += stride, dst += run) {
        if (y + 1 < rows) {
            for (size_t k = 0; k < run; k += 64) {
                __builtin_prefetch(src + stride + k);
                __builtin_prefetch(dst + run + k, 1);
            }
        }
        size_t k = 0;
        for (; k + 128 <= run; k += 128) {
            const Bytes32* from = reinterpret_cast<const Bytes32*>(src + k);
            Bytes32* to = reinterpret_cast<Bytes32*>(dst + k);
            const Bytes32 a = from[0], b = from[1], c = from[2], d = from[3];
            to[0] = a;
            to[1] = b;
            to[2] = c;
            to[3] = d;
        }
        std::memcpy(dst + k, src + k, run - k);
    }
}

}  // namespace

ImageBuffer crop_image(const ImageBuffer& src, const PixelRect& rect) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    const auto [x_min, y_min, x_max, y_max] = rect;
    if (x_max > w || y_max > h || x_min > x_max || y_min > y_max) internal_error("kavro: crop outside the source");
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {y_max - y_min, x_max - x_min, c});
    const size_t elem = dtype_size(src.dtype());
    const size_t run = static_cast<size_t>((x_max - x_min) * c) * elem;
    const size_t in_bytes = src.size_bytes();
    const auto* in = static_cast<const unsigned char*>(src.storage());
    auto* dst = static_cast<unsigned char*>(out.storage());
    if (run == 0 || y_max == y_min) return out;
    // Rows y_min .. y_max - 1 start `stride` bytes apart; the last one must
    // end inside the source.
    const size_t stride = static_cast<size_t>(w * c) * elem;
    const size_t first = static_cast<size_t>((y_min * w + x_min) * c) * elem;
    if (first + (y_max - 1 - y_min) * stride + run > in_bytes) internal_error("kavro: crop row outside the source");
    twin<copy_rows_body>(in + first, stride, dst, run, static_cast<size_t>(y_max - y_min));
    return out;
}

ImageBuffer pad_image(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size, BorderMode mode,
                      std::span<const double> fill) {
    require_standard_layout(src);
    const auto [h, w, c] = src.shape();
    if (rect.x_min > rect.x_max || rect.y_min > rect.y_max || rect.width() != w || rect.height() != h ||
        rect.x_max > out_size.width || rect.y_max > out_size.height)
        internal_error("kavro: pad rectangle does not place the source inside the output");
    ImageBuffer out = ImageBuffer::allocate(src.dtype(), {out_size.height, out_size.width, c});
    const size_t px = c * dtype_size(src.dtype());
    if (h * w * px > src.size_bytes()) internal_error("kavro: pad read outside the source");
    dispatch_dtype(src.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const std::vector<T> fill_px = make_fill_pixel<T>(fill, c);
        if (out.size() != 0)
            pad_bytes(static_cast<const Byte*>(src.storage()), static_cast<Byte*>(out.storage()), h, w, px, rect,
                      out_size, mode, reinterpret_cast<const Byte*>(fill_px.data()));
    });
    return out;
}

}  // namespace kavro
