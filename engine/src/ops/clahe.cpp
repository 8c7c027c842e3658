/*
 * Contrast-limited adaptive histogram equalisation of 8-bit images. clahe_plane splits a plane
 * into a grid of tiles, padding the grid when the sizes do not divide. It builds a clipped
 * cumulative table per tile, then maps each pixel by a bilinear blend of the tables of the nearest
 * tile centres. clahe_u8 sends three or more channels through clahe_lab, which equalises only a
 * Lab lightness plane and rebuilds the first three bytes; a single plane goes straight through,
 * and two channels are equalised each on its own. clahe_image wraps float32 images in a round trip
 * through bytes, and apply_clahe_to_images first requires 1 or 3 channels of every image it is
 * given.
 */
#include "ops/clahe.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/border.hpp"
#include "core/numeric.hpp"

namespace kavro {

namespace {

// ---- the plane ---------------------------------------------------------------

// The weights of one output column (or row) between two tile centres.
struct TileBlend {
    float w0;       // weight of the first tile (xa1)
    float w1;       // weight of the second tile (xa)
    uint64_t t0;    // first tile index
    uint64_t t1;    // second tile index
};

// Position x of a tile grid with tiles of `size` pixels, `count` tiles long:
// its distance from the centres of the tiles before and after it. The
// reciprocal is one float division; every later step rounds to float.
std::vector<TileBlend> tile_blends(uint64_t n, uint64_t size, uint64_t count) {
    std::vector<TileBlend> out(static_cast<size_t>(n));
    const float inv = 1.0f / static_cast<float>(size);
    for (uint64_t x = 0; x < n; ++x) {
        // With size 4: x = 0 gives s = -0.5, floor -1 and a = 0.5, and both indices clamp to tile
        // 0, so that tile alone is used. x = 6 gives s = 1.0 and a = 0, so tile 1 gets weight 1
        // and tile 2 weight 0.
        const float s = static_cast<float>(x) * inv - 0.5f;
        const float fl = std::floor(s);
        const auto i = static_cast<int64_t>(fl);
        const float a = s - fl;
        out[x].w1 = a;
        out[x].w0 = 1.0f - a;
        out[x].t0 = static_cast<uint64_t>(std::max<int64_t>(i, 0));
        // Positions past the centre of the last tile clamp t1 to count - 1, so t0 and t1 can name
        // the same tile at either end.
        out[x].t1 = static_cast<uint64_t>(std::min<int64_t>(i + 1, static_cast<int64_t>(count) - 1));
    }
    return out;
}

// Rounds half to even before clamping, so 2.5 gives 2 and 3.5 gives 4; results outside [0, 255]
// clamp to the ends.
uint8_t clamp_byte_even(float v) {
    const float r = round_half_even(v);
    return static_cast<uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
}

// Clips a tile histogram at `limit` and spreads the excess: an equal share to
// every bin, then one more to every step-th bin from 0 until the remainder is
// used up.
void clip_histogram(int64_t* hist, int64_t limit) {
    int64_t excess = 0;
    for (int b = 0; b < 256; ++b) {
        if (hist[b] > limit) {
            excess += hist[b] - limit;
            hist[b] = limit;
        }
    }
    // The total count is kept: share * 256 + rest equals the excess. With an excess of 300: share
    // 1, rest 44, step 256 / 44 = 5, and bins 0, 5, ..., 215 get one more.
    const int64_t share = excess / 256;
    for (int b = 0; b < 256; ++b) hist[b] += share;
    const int64_t rest = excess % 256;
    if (rest > 0) {
        const int64_t step = std::max<int64_t>(1, 256 / rest);
        int64_t made = 0;
        for (int64_t b = 0; b < 256 && made < rest; b += step, ++made) ++hist[b];
    }
}

// ---- the 8-bit round trip of float32 images ----------------------------------

ImageBuffer convert_f32_to_u8(const ImageBuffer& src) {
    const std::span<const float> in = src.span<float>();
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, src.shape());
    uint8_t* o = out.span<uint8_t>().data();
    // roundf(x * 255) saturated: NaN gives 0, infinities the ends.
    for (size_t i = 0; i < in.size(); ++i) o[i] = round_saturate<uint8_t>(in[i] * 255.0f);
    return out;
}

ImageBuffer convert_u8_to_f32(const ImageBuffer& src) {
    const std::span<const uint8_t> in = src.span<uint8_t>();
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Float32, src.shape());
    float* o = out.span<float>().data();
    // Each byte maps to byte / 255, so the result lies in [0, 1] in steps of 1/255.
    for (size_t i = 0; i < in.size(); ++i) o[i] = static_cast<float>(in[i]) / 255.0f;
    return out;
}

// ---- colour ------------------------------------------------------------------

float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Linear interpolation in a 4098-entry table at x in [0, 1].
float lookup(const std::array<float, 4098>& t, float x) {
    // Entry i holds the value at i / 4096; x = 1 gives i = 4096 and reads entries 4096 and 4097,
    // which is why the table has 4098 entries. Callers clamp x first.
    const float u = x * 4096.0f;
    const auto i = static_cast<size_t>(u);
    return (t[i + 1] - t[i]) * (u - static_cast<float>(i)) + t[i];
}

// Inverse of the table function built into lab_f: the cube above the knee, otherwise undoing t *
// 7.787 + 16 / 116.
float lab_f_inverse(float t) { return t > 0.206893f ? (t * t) * t : (t - 0.13793103f) / 7.787f; }

uint8_t encode_srgb(const ClaheColorLuts& luts, float linear) {
    // The table holds sRGB values scaled to [0, 255]; adding 0.5 before the truncating cast rounds
    // half up.
    const float v = lookup(luts.linear_to_srgb, clamp01(linear)) + 0.5f;
    return static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

}  // namespace

std::vector<uint8_t> clahe_plane(std::span<const uint8_t> plane, uint64_t height, uint64_t width, double clip_limit,
                                 uint64_t tiles_x, uint64_t tiles_y) {
    const uint64_t H = height, W = width;
    if (plane.size() != H * W) internal_error("kavro: shape/vec length mismatch");
    // A tile count of 0 is treated as 1.
    const uint64_t tx = std::max<uint64_t>(tiles_x, 1);
    const uint64_t ty = std::max<uint64_t>(tiles_y, 1);
    uint64_t Wp = W, Hp = H;
    // Pads to whole tiles when a size does not divide: W = 10 with 4 tiles gives Wp = 12 and tiles
    // 3 pixels wide.
    if (W % tx != 0 || H % ty != 0) {
        Wp = W + tx - W % tx;
        Hp = H + ty - H % ty;
    }
    const uint64_t tw = Wp / tx, th = Hp / ty;
    const uint64_t area = tw * th;

    int64_t limit = 0;
    if (clip_limit > 0.0) {
        // The clip is clip_limit * area / 256, truncated, and at least 1: clip_limit 4 on 32x32
        // tiles gives 16, and clip_limit 2 on 8x8 tiles gives 0.5, raised to 1. A clip_limit of 0
        // or less leaves limit 0 and skips clipping.
        limit = std::max<int64_t>(1, trunc_saturate<int64_t>((clip_limit * static_cast<double>(area)) * 0x1.0p-8));
    }
    // Maps a cumulative count to [0, 255]; a full tile count equal to area gives 255.
    const float scale = 255.0f / static_cast<float>(area);

    // Map each row and column index of the padded grid to one inside the plane, for tiles that
    // reach past its edge.
    const std::vector<uint64_t> row_of = build_reflect101_range_table(0, static_cast<int64_t>(Hp), H);
    const std::vector<uint64_t> col_of = build_reflect101_range_table(0, static_cast<int64_t>(Wp), W);
    // One 256-entry table per tile, row-major by tile: tile (o, c) starts at (o * tx + c) * 256.
    std::vector<uint8_t> luts(static_cast<size_t>(tx * ty * 256), 0);
    int64_t hist[256];

    for (uint64_t o = 0; o < ty; ++o) {
        for (uint64_t c = 0; c < tx; ++c) {
            std::fill(std::begin(hist), std::end(hist), 0);
            const uint64_t x0 = c * tw, x1 = x0 + tw;
            for (uint64_t y = o * th; y < (o + 1) * th; ++y) {
                const uint8_t* row = plane.data() + row_of[y] * W;
                // Tiles inside the plane read columns directly; only a tile crossing the right
                // edge goes through col_of.
                if (x1 <= W) {
                    for (uint64_t x = x0; x < x1; ++x) ++hist[row[x]];
                } else {
                    for (uint64_t x = x0; x < x1; ++x) ++hist[row[col_of[x]]];
                }
            }
            if (limit > 0) clip_histogram(hist, limit);
            uint8_t* lut = luts.data() + (o * tx + c) * 256;
            int64_t running = 0;
            for (int i = 0; i < 256; ++i) {
                running += hist[i];
                lut[i] = clamp_byte_even(static_cast<float>(running) * scale);
            }
        }
    }

    const std::vector<TileBlend> cols = tile_blends(W, tw, tx);
    std::vector<uint8_t> out(static_cast<size_t>(H * W));
    const std::vector<TileBlend> rows = tile_blends(H, th, ty);
    for (uint64_t y = 0; y < H; ++y) {
        const TileBlend& rw = rows[y];
        const uint8_t* lut_r0 = luts.data() + rw.t0 * tx * 256;
        const uint8_t* lut_r1 = luts.data() + rw.t1 * tx * 256;
        const uint8_t* src = plane.data() + y * W;
        uint8_t* dst = out.data() + y * W;
        for (uint64_t x = 0; x < W; ++x) {
            const TileBlend& cw = cols[x];
            const uint8_t v = src[x];
            const float t00 = lut_r0[cw.t0 * 256 + v], t01 = lut_r0[cw.t1 * 256 + v];
            const float t10 = lut_r1[cw.t0 * 256 + v], t11 = lut_r1[cw.t1 * 256 + v];
            const float top = t00 * cw.w0 + t01 * cw.w1;
            const float bottom = t10 * cw.w0 + t11 * cw.w1;
            dst[x] = clamp_byte_even(top * rw.w0 + bottom * rw.w1);
        }
    }
    return out;
}

ClaheColorLuts build_clahe_color_luts() {
    ClaheColorLuts luts{};
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        const double v = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        luts.srgb_to_linear[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    // Entries are spaced 1/4096 apart. linear_to_srgb clamps its input at 1, so the final entry,
    // at 4097 / 4096, repeats the value at 1.
    for (int i = 0; i < 4098; ++i) {
        const double t = i * 0x1.0p-12;
        const double f = t > 0.008856 ? std::cbrt(t) : t * 7.787 + 16.0 / 116.0;
        luts.lab_f[static_cast<size_t>(i)] = static_cast<float>(f);
        const double tl = std::min(t, 1.0);
        const double e = tl <= 0.0031308 ? tl * 12.92 : std::pow(tl, 0.4166666666666667) * 1.055 - 0.055;
        luts.linear_to_srgb[static_cast<size_t>(i)] = static_cast<float>(e * 255.0);
    }
    return luts;
}

const ClaheColorLuts& clahe_color_luts() {
    static const ClaheColorLuts luts = build_clahe_color_luts();
    return luts;
}

std::vector<uint8_t> extract_channel_plane(std::span<const uint8_t> interleaved, uint64_t channel,
                                           uint64_t channels) {
    std::vector<uint8_t> plane;
    plane.reserve(interleaved.size() / channels);
    // Takes every channels-th byte starting at channel, one byte per pixel of the interleaved
    // layout.
    for (uint64_t i = channel; i < interleaved.size(); i += channels) plane.push_back(interleaved[i]);
    return plane;
}

ImageBuffer clahe_lab(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    const ClaheColorLuts& luts = clahe_color_luts();
    const std::span<const uint8_t> in = src.span<uint8_t>();
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    if (C < 3) internal_error("kavro: the lightness path needs three colour channels");
    const uint64_t pixels = H * W;

    std::vector<uint8_t> lightness(static_cast<size_t>(pixels), 0);
    // Per pixel, ab holds fx - fy and fy - fz, so restoring can rebuild fx and fz around a new fy.
    std::vector<float> ab(static_cast<size_t>(2 * pixels));
    for (uint64_t k = 0; k < pixels; ++k) {
        const uint8_t* px = in.data() + k * C;
        const float r = luts.srgb_to_linear[px[0]];
        const float g = luts.srgb_to_linear[px[1]];
        const float b = luts.srgb_to_linear[px[2]];
        // sRGB to XYZ under D65, X and Z already divided by the white point.
        const float x = (r * 0.43395275f + g * 0.37621942f) + b * 0.18982783f;
        const float y = (r * 0.212671f + g * 0.71516f) + b * 0.072169f;
        const float z = (r * 0.017757913f + g * 0.109476514f) + b * 0.87276554f;
        const float fx = lookup(luts.lab_f, clamp01(x));
        const float fy = lookup(luts.lab_f, clamp01(y));
        const float fz = lookup(luts.lab_f, clamp01(z));
        // Lightness 116 * fy - 16, from 0 to 100 for inputs in [0, 1], scaled by 2.55 to a byte
        // and rounded half away from zero.
        const float l = round_half_away((fy * 116.0f - 16.0f) * 2.55f);
        lightness[k] = static_cast<uint8_t>(l < 0.0f ? 0.0f : (l > 255.0f ? 255.0f : l));
        ab[2 * k] = fx - fy;
        ab[2 * k + 1] = fy - fz;
    }

    const std::vector<uint8_t> equalised = clahe_plane(lightness, H, W, clip_limit, tiles_x, tiles_y);
    // Only the first three channels are rewritten below; any further channels keep their input
    // bytes from this clone.
    ImageBuffer out = src.clone();
    uint8_t* o = out.span<uint8_t>().data();
    for (uint64_t k = 0; k < pixels; ++k) {
        // An unchanged lightness keeps the exact input bytes: the round trip
        // through Lab would move some colours by itself.
        if (equalised[k] == lightness[k]) continue;
        // Reverses the 2.55 scale and the 116 * fy - 16 step of the forward pass.
        const float fy = (static_cast<float>(equalised[k]) * 0.39215687f + 16.0f) / 116.0f;
        const float y = lab_f_inverse(fy);
        // Adding fx - fy and subtracting fy - fz give the old fx and fz back when lightness is
        // unchanged; with a new fy they shift with it.
        const float x = lab_f_inverse(fy + ab[2 * k]) * 0.950456f;
        const float z = lab_f_inverse(fy - ab[2 * k + 1]) * 1.088754f;
        const float red = (y * -1.53715f + x * 3.240479f) - z * 0.498535f;
        const float green = (y * 1.875991f + x * -0.969256f) + z * 0.041556f;
        const float blue = (x * 0.055648f + y * -0.204043f) + z * 1.057311f;
        uint8_t* px = o + k * C;
        px[0] = encode_srgb(luts, red);
        px[1] = encode_srgb(luts, green);
        px[2] = encode_srgb(luts, blue);
    }
    return out;
}

ImageBuffer clahe_u8(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    if (C >= 3) return clahe_lab(src, clip_limit, tiles_x, tiles_y);
    const std::span<const uint8_t> in = src.span<uint8_t>();
    if (C == 1) {
        const std::vector<uint8_t> plane = clahe_plane(in, H, W, clip_limit, tiles_x, tiles_y);
        return ImageBuffer::from_elements<uint8_t>(src.shape(), plane);
    }
    ImageBuffer out = src.clone();
    if (C == 0) return out;
    uint8_t* o = out.span<uint8_t>().data();
    // Two channels: each is pulled out as its own plane, equalised, and written back to its
    // interleaved position.
    for (uint64_t k = 0; k < C; ++k) {
        const std::vector<uint8_t> plane =
            clahe_plane(extract_channel_plane(in, k, C), H, W, clip_limit, tiles_x, tiles_y);
        for (uint64_t i = 0; i < plane.size(); ++i) o[i * C + k] = plane[i];
    }
    return out;
}

Status clahe_image(ImageBuffer& buffer, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    switch (buffer.dtype()) {
        case ImageDtype::Uint8:
            buffer = clahe_u8(buffer, clip_limit, tiles_x, tiles_y);
            return {};
        case ImageDtype::Float32: {
            // Float values are scaled by 255 into bytes, so the result comes back quantised to
            // steps of 1/255.
            const ImageBuffer u = convert_f32_to_u8(buffer);
            buffer = convert_u8_to_f32(clahe_u8(u, clip_limit, tiles_x, tiles_y));
            return {};
        }
        case ImageDtype::Uint16:
        case ImageDtype::Int32:
            break;
    }
    return err(CoreError::invalid_input("unsupported image dtype " + std::string(dtype_name(buffer.dtype()))));
}

Status apply_clahe_to_images(ImageBuffer& image, std::span<ImageBuffer> extra_images, std::string_view name,
                             double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    const auto one = [&](ImageBuffer& b) -> Status {
        const uint64_t c = b.channels();
        // Only 1 and 3 channels pass here, so the two-channel and four-or-more paths of clahe_u8
        // are not reached through this call.
        if (c != 1 && c != 3) {
            return err(CoreError::invalid_input(std::string(name) + " expects 1- or 3-channel images, got " +
                                                std::to_string(c) + " channels"));
        }
        return clahe_image(b, clip_limit, tiles_x, tiles_y);
    };
    KAVRO_TRY(one(image));
    for (ImageBuffer& b : extra_images) KAVRO_TRY(one(b));
    return {};
}

}  // namespace kavro
