#pragma once
// Contrast-limited adaptive histogram equalisation (CLAHE) of 8-bit planes,
// and of colour images through their CIE L*a*b* lightness.
//
// Float32 images go through an 8-bit round trip, so they come back quantised
// to k / 255 and clipped to [0, 1].
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/buffer.hpp"
#include "core/error.hpp"

namespace kavro {

// Equalises an H x W plane on a grid of tiles_x tiles across and tiles_y down
// (0 counts as 1). A plane that is not a multiple of the grid is padded by
// reflect-101 on both sides, a side that was a multiple gaining one whole
// tile. Each tile's 256-bin histogram is clipped at
// max(1, trunc(clip * area / 256)) (no clipping for clip <= 0) with the excess
// spread back, and every pixel blends the tables of the four nearest tile
// centres bilinearly. Returns a new plane.
std::vector<uint8_t> clahe_plane(std::span<const uint8_t> plane, uint64_t height, uint64_t width, double clip_limit,
                                 uint64_t tiles_x, uint64_t tiles_y);

// The colour tables of the lightness path; built once per process.
struct ClaheColorLuts {
    std::array<float, 4098> lab_f;           // f(t) of CIE Lab at t = i / 4096
    std::array<float, 4098> linear_to_srgb;  // 255 * sRGB encoding of min(i / 4096, 1)
    std::array<float, 256> srgb_to_linear;   // linear light of each 8-bit code
};

ClaheColorLuts build_clahe_color_luts();

// The process-wide tables: the first user builds them while later arrivals
// wait; afterwards every read is lock-free.
const ClaheColorLuts& clahe_color_luts();

// The bytes k, k + C, k + 2C, ... of an interleaved run.
std::vector<uint8_t> extract_channel_plane(std::span<const uint8_t> interleaved, uint64_t channel,
                                           uint64_t channels);

// The way into the lightness path, per pixel of `channels` bytes (channels
// 0..2 red, green, blue; channels >= 3): the CIE Lab lightness as a byte and
// the colour as a' = f(X) - f(Y), b' = f(Y) - f(Z).
struct LabPlanes {
    std::vector<uint8_t> lightness;
    std::vector<float> a, b;
};
LabPlanes lab_planes(std::span<const uint8_t> pixels, uint64_t channels);

// The way back: every pixel whose equalised lightness differs from its own
// gets red, green and blue from the equalised lightness and its a', b'; the
// others, and channels after the third, are left as they are in `pixels`.
void restore_from_lab(const LabPlanes& planes, std::span<const uint8_t> equalised, uint64_t channels,
                      std::span<uint8_t> pixels);

// Equalises the lightness of an RGB image (channels 0..2; later channels are
// copied). Pixels whose lightness byte comes back unchanged keep their exact
// input bytes. C >= 3.
ImageBuffer clahe_lab(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y);

// uint8 by channel count: 1 the plane itself, 2 each channel on its own,
// 3 or more the lightness path.
ImageBuffer clahe_u8(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y);

// uint8 directly, float32 through the 8-bit round trip; uint16 and int32 fail
// with "unsupported image dtype {}" and are left unchanged.
Status clahe_image(ImageBuffer& buffer, double clip_limit, uint64_t tiles_x, uint64_t tiles_y);

// The CLAHE pass over one buffer: clahe_image after the channel check, which
// fails with "{subject} expects 1- or 3-channel images, got {} channels"
// (ops/failure.hpp).
Status equalize_clahe(ImageBuffer& buffer, double clip_limit, uint64_t tiles_x, uint64_t tiles_y);

}  // namespace kavro
