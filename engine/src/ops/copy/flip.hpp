#pragma once
// The geometric kernels that only permute pixels: mirror along either axis,
// transpose, and quarter turns.
//
// Each takes a standard-layout H x W x C buffer of any element type and
// returns a new standard-layout buffer of the same element type and channel
// count; the source is only read. Elements are copied bit for bit (float NaN
// payloads and negative zeros included), and a pixel's C values stay together
// and in order. None of them fails: a source that is not in standard layout is
// a broken invariant and raises InternalError.
#include <cstddef>
#include <cstdint>

#include "core/buffer.hpp"

namespace kavro {

// H x W x C: out[y][x] = in[y][W-1-x].
ImageBuffer flip_horizontal(const ImageBuffer& src);

// H x W x C: out[y][x] = in[H-1-y][x].
ImageBuffer flip_vertical(const ImageBuffer& src);

// W x H x C: out[x][y] = in[y][x].
ImageBuffer transpose_image(const ImageBuffer& src);

// Turned by (k & 3) quarter turns counter-clockwise, so k = 4..255 act as k & 3:
//   0: an exact copy (any layout accepted, the copy is standard);
//   1: W x H x C, out[i][j] = in[j][W-1-i] (old top-left pixel at bottom-left);
//   2: H x W x C, out[y][x] = in[H-1-y][W-1-x];
//   3: W x H x C, out[i][j] = in[H-1-j][i] (old top-left pixel at top-right).
ImageBuffer rotate90_image(const ImageBuffer& src, uint8_t k);

// Runs of units of p bytes (pixels, or whole rows), mirrored: out unit i =
// in unit n-1-i. Writes exactly those n units; the two runs must not overlap.
// The row mirror of flip_horizontal, its kernels chosen once for the unit
// size, for kernels that mirror parts of many rows.
class UnitMirror {
public:
    explicit UnitMirror(size_t p);
    void operator()(const unsigned char* in, unsigned char* out, size_t n) const;

private:
    size_t p_;
    void (*portable_)(const unsigned char* in, unsigned char* out, size_t n, size_t p);
    size_t (*kernel_)(const unsigned char* in, unsigned char* out, size_t n);  // null: none allowed
};

}  // namespace kavro
