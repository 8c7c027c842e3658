#include "ops/color/clahe.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/once.hpp"
#include "ops/color/clahe_avx2.hpp"
#include "ops/color/clahe_lab.hpp"
#include "ops/color/convert_u8.hpp"
#include "ops/failure.hpp"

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
        const float s = static_cast<float>(x) * inv - 0.5f;
        const float fl = std::floor(s);
        const auto i = static_cast<int64_t>(fl);
        const float a = s - fl;
        out[x].w1 = a;
        out[x].w0 = 1.0f - a;
        out[x].t0 = static_cast<uint64_t>(std::max<int64_t>(i, 0));
        out[x].t1 = static_cast<uint64_t>(std::min<int64_t>(i + 1, static_cast<int64_t>(count) - 1));
    }
    return out;
}

// clamp(round_half_even(v), 0, 255) for the blends of CLAHE, which lie in
// [0, 255] already: the fraction left after truncation is exact there.
inline uint8_t round_even_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    int i = static_cast<int>(v);
    const float frac = v - static_cast<float>(i);
    i += (frac > 0.5f) | ((frac == 0.5f) & (i & 1));
    return static_cast<uint8_t>(i);
}

// clamp(roundf(v), 0, 255), halves away from zero; NaN gives 0.
inline uint8_t round_away_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    int i = static_cast<int>(v);
    i += (v - static_cast<float>(i)) >= 0.5f;
    return static_cast<uint8_t>(i);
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
    const int64_t share = excess / 256;
    for (int b = 0; b < 256; ++b) hist[b] += share;
    const int64_t rest = excess % 256;
    if (rest > 0) {
        const int64_t step = std::max<int64_t>(1, 256 / rest);
        int64_t made = 0;
        for (int64_t b = 0; b < 256 && made < rest; b += step, ++made) ++hist[b];
    }
}

// ---- colour ------------------------------------------------------------------

float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Linear interpolation in a 4098-entry table at x in [0, 1].
float lookup(const std::array<float, 4098>& t, float x) {
    const float u = x * 4096.0f;
    const auto i = static_cast<int>(u);
    return (t[i + 1] - t[i]) * (u - static_cast<float>(i)) + t[i];
}

float lab_f_inverse(float t) { return t > lab::kKnee ? (t * t) * t : (t - lab::kOffset) / lab::kSlope; }

uint8_t encode_srgb(const ClaheColorLuts& luts, float linear) {
    // At least 0.5 and at most 255.5: truncation is the whole conversion.
    const float v = lookup(luts.linear_to_srgb, clamp01(linear)) + 0.5f;
    return static_cast<uint8_t>(static_cast<int>(v > 255.0f ? 255.0f : v));
}

}  // namespace

namespace {

// The per-column tables of the blend.
struct BlendColumns {
    std::vector<int32_t> off0, off1;  // table offsets of the two tile columns
    std::vector<float> w0, w1;        // their weights (xa1, xa)
};

// Columns [x0, W) of one output row: the blend of the four tiles' tables,
// each product and sum rounded to float, then rounded half to even.
void blend_row(const uint8_t* src, uint8_t* dst, uint64_t x0, uint64_t W, uint64_t stride, const uint8_t* lut_r0,
               const uint8_t* lut_r1, float ya1, float ya, const BlendColumns& bc) {
    for (uint64_t x = x0; x < W; ++x, src += stride, dst += stride) {
        const uint8_t v = *src;
        const float xa = bc.w1[x], xa1 = bc.w0[x];
        const float t00 = lut_r0[bc.off0[x] + v], t01 = lut_r0[bc.off1[x] + v];
        const float t10 = lut_r1[bc.off0[x] + v], t11 = lut_r1[bc.off1[x] + v];
        const float top = t00 * xa1 + t01 * xa;
        const float bottom = t10 * xa1 + t11 * xa;
        *dst = round_even_byte(top * ya1 + bottom * ya);
    }
}

// clahe_plane writing into `out_plane` (not the input); `stride` is the
// distance between consecutive bytes of the plane in both input and output,
// so a channel of an interleaved image is equalised where it lies.
void clahe_plane_into(const uint8_t* plane, uint64_t H, uint64_t W, uint64_t stride, double clip_limit,
                      uint64_t tiles_x, uint64_t tiles_y, uint8_t* out_plane) {
    const uint64_t tx = std::max<uint64_t>(tiles_x, 1);
    const uint64_t ty = std::max<uint64_t>(tiles_y, 1);
    uint64_t Wp = W, Hp = H;
    if (W % tx != 0 || H % ty != 0) {
        Wp = W + tx - W % tx;
        Hp = H + ty - H % ty;
    }
    const uint64_t tw = Wp / tx, th = Hp / ty;
    const uint64_t area = tw * th;

    int64_t limit = 0;
    if (clip_limit > 0.0) {
        limit = std::max<int64_t>(1, trunc_saturate<int64_t>((clip_limit * static_cast<double>(area)) * 0x1.0p-8));
    }
    const float scale = 255.0f / static_cast<float>(area);

    const std::vector<uint64_t> row_of = build_reflect101_range_table(0, static_cast<int64_t>(Hp), H);
    const std::vector<uint64_t> col_of = build_reflect101_range_table(0, static_cast<int64_t>(Wp), W);
    // Three spare bytes at the end: the vector blend reads each entry as the
    // low byte of a 32-bit load.
    std::vector<uint8_t> luts(static_cast<size_t>(tx * ty * 256 + 3), 0);
    int64_t hist[256];

    for (uint64_t o = 0; o < ty; ++o) {
        for (uint64_t c = 0; c < tx; ++c) {
            std::fill(std::begin(hist), std::end(hist), 0);
            const uint64_t x0 = c * tw, x1 = x0 + tw;
            for (uint64_t y = o * th; y < (o + 1) * th; ++y) {
                const uint8_t* row = plane + row_of[y] * W * stride;
                if (x1 <= W) {
                    for (uint64_t x = x0; x < x1; ++x) ++hist[row[x * stride]];
                } else {
                    for (uint64_t x = x0; x < x1; ++x) ++hist[row[col_of[x] * stride]];
                }
            }
            if (limit > 0) clip_histogram(hist, limit);
            uint8_t* lut = luts.data() + (o * tx + c) * 256;
            int64_t running = 0;
            for (int i = 0; i < 256; ++i) {
                running += hist[i];
                lut[i] = round_even_byte(static_cast<float>(running) * scale);
            }
        }
    }

    // Per column: the two tiles' table offsets and weights, reused by every row.
    const std::vector<TileBlend> cols = tile_blends(W, tw, tx);
    BlendColumns bc;
    bc.off0.resize(static_cast<size_t>(W));
    bc.off1.resize(static_cast<size_t>(W));
    bc.w0.resize(static_cast<size_t>(W));
    bc.w1.resize(static_cast<size_t>(W));
    for (uint64_t x = 0; x < W; ++x) {
        bc.off0[x] = static_cast<int32_t>(cols[x].t0 * 256);
        bc.off1[x] = static_cast<int32_t>(cols[x].t1 * 256);
        bc.w0[x] = cols[x].w0;
        bc.w1[x] = cols[x].w1;
    }
    const bool vector_rows = stride == 1 && simd_kernels_allowed();
    const ClaheBlendColumns columns{bc.off0.data(), bc.off1.data(), bc.w0.data(), bc.w1.data()};
    const std::vector<TileBlend> rows = tile_blends(H, th, ty);
    for (uint64_t y = 0; y < H; ++y) {
        const TileBlend& rw = rows[y];
        const uint8_t* lut_r0 = luts.data() + rw.t0 * tx * 256;
        const uint8_t* lut_r1 = luts.data() + rw.t1 * tx * 256;
        const uint8_t* src = plane + y * W * stride;
        uint8_t* dst = out_plane + y * W * stride;
        uint64_t done = 0;
        if (vector_rows) done = W - clahe_blend_row_avx2(src, dst, W, lut_r0, lut_r1, rw.w0, rw.w1, columns);
        blend_row(src + done * stride, dst + done * stride, done, W, stride, lut_r0, lut_r1, rw.w0, rw.w1, bc);
    }
}

}  // namespace

std::vector<uint8_t> clahe_plane(std::span<const uint8_t> plane, uint64_t height, uint64_t width, double clip_limit,
                                 uint64_t tiles_x, uint64_t tiles_y) {
    if (plane.size() != height * width) internal_error("kavro: shape/vec length mismatch");
    std::vector<uint8_t> out(plane.size());
    if (!out.empty()) clahe_plane_into(plane.data(), height, width, 1, clip_limit, tiles_x, tiles_y, out.data());
    return out;
}

ClaheColorLuts build_clahe_color_luts() {
    ClaheColorLuts luts{};
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        const double v = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        luts.srgb_to_linear[static_cast<size_t>(i)] = static_cast<float>(v);
    }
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

namespace {
constinit BuiltOnce<ClaheColorLuts> g_clahe_color_luts;
}  // namespace

const ClaheColorLuts& clahe_color_luts() { return g_clahe_color_luts.get(build_clahe_color_luts); }

std::vector<uint8_t> extract_channel_plane(std::span<const uint8_t> interleaved, uint64_t channel,
                                           uint64_t channels) {
    std::vector<uint8_t> plane;
    plane.reserve(interleaved.size() / channels);
    for (uint64_t i = channel; i < interleaved.size(); i += channels) plane.push_back(interleaved[i]);
    return plane;
}

LabPlanes lab_planes(std::span<const uint8_t> pixels, uint64_t channels) {
    if (channels < 3) internal_error("kavro: the lightness path needs three colour channels");
    const ClaheColorLuts& luts = clahe_color_luts();
    const uint64_t n = pixels.size() / channels;
    LabPlanes planes;
    planes.lightness.assign(static_cast<size_t>(n), 0);
    planes.a.resize(static_cast<size_t>(n));
    planes.b.resize(static_cast<size_t>(n));
    uint8_t* lightness = planes.lightness.data();
    float* a = planes.a.data();
    float* b = planes.b.data();
    uint64_t k = 0;
    if (channels == 3 && simd_kernels_allowed())
        k = n - clahe_lab_planes_rgb8_avx2(pixels.data(), n, luts, lightness, a, b);
    for (; k < n; ++k) {
        const uint8_t* px = pixels.data() + k * channels;
        const float r = luts.srgb_to_linear[px[0]];
        const float g = luts.srgb_to_linear[px[1]];
        const float bl = luts.srgb_to_linear[px[2]];
        const float x = (r * lab::kXr + g * lab::kXg) + bl * lab::kXb;
        const float y = (r * lab::kYr + g * lab::kYg) + bl * lab::kYb;
        const float z = (r * lab::kZr + g * lab::kZg) + bl * lab::kZb;
        const float fx = lookup(luts.lab_f, clamp01(x));
        const float fy = lookup(luts.lab_f, clamp01(y));
        const float fz = lookup(luts.lab_f, clamp01(z));
        lightness[k] = round_away_byte((fy * 116.0f - 16.0f) * lab::kLightnessScale);
        a[k] = fx - fy;
        b[k] = fy - fz;
    }
    return planes;
}

void restore_from_lab(const LabPlanes& planes, std::span<const uint8_t> equalised, uint64_t channels,
                      std::span<uint8_t> pixels) {
    const ClaheColorLuts& luts = clahe_color_luts();
    const uint64_t n = planes.lightness.size();
    if (equalised.size() != n || pixels.size() != n * channels || channels < 3)
        internal_error("kavro: shape/vec length mismatch");
    const uint8_t* lightness = planes.lightness.data();
    const float* a = planes.a.data();
    const float* b = planes.b.data();
    uint64_t k = 0;
    if (channels == 3 && simd_kernels_allowed())
        k = n - clahe_restore_rgb8_avx2(lightness, equalised.data(), a, b, n, luts, pixels.data());
    for (; k < n; ++k) {
        // An unchanged lightness keeps the exact input bytes: the round trip
        // through Lab would move some colours by itself.
        if (equalised[k] == lightness[k]) continue;
        const float fy = (static_cast<float>(equalised[k]) * lab::kLightnessUnscale + 16.0f) / 116.0f;
        const float y = lab_f_inverse(fy);
        const float x = lab_f_inverse(fy + a[k]) * lab::kWhiteX;
        const float z = lab_f_inverse(fy - b[k]) * lab::kWhiteZ;
        const float red = (y * lab::kRy + x * lab::kRx) - z * lab::kRz;
        const float green = (y * lab::kGy + x * lab::kGx) + z * lab::kGz;
        const float blue = (x * lab::kBx + y * lab::kBy) + z * lab::kBz;
        uint8_t* px = pixels.data() + k * channels;
        px[0] = encode_srgb(luts, red);
        px[1] = encode_srgb(luts, green);
        px[2] = encode_srgb(luts, blue);
    }
}

ImageBuffer clahe_lab(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    const LabPlanes planes = lab_planes(src.span<uint8_t>(), C);
    std::vector<uint8_t> equalised(planes.lightness.size());
    if (!equalised.empty())
        clahe_plane_into(planes.lightness.data(), H, W, 1, clip_limit, tiles_x, tiles_y, equalised.data());
    ImageBuffer out = src.clone();
    restore_from_lab(planes, equalised, C, out.span<uint8_t>());
    return out;
}

ImageBuffer clahe_u8(const ImageBuffer& src, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    if (C >= 3) return clahe_lab(src, clip_limit, tiles_x, tiles_y);
    const std::span<const uint8_t> in = src.span<uint8_t>();
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, src.shape());
    if (in.empty()) return out;
    // One plane, or each of two channels on its own, equalised in place in
    // the interleaved output.
    uint8_t* o = out.span<uint8_t>().data();
    for (uint64_t k = 0; k < C; ++k) clahe_plane_into(in.data() + k, H, W, C, clip_limit, tiles_x, tiles_y, o + k);
    return out;
}

Status clahe_image(ImageBuffer& buffer, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    switch (buffer.dtype()) {
        case ImageDtype::Uint8:
            buffer = clahe_u8(buffer, clip_limit, tiles_x, tiles_y);
            return {};
        case ImageDtype::Float32: {
            const ImageBuffer u = convert_f32_to_u8_image(buffer);
            buffer = convert_u8_to_f32_image(clahe_u8(u, clip_limit, tiles_x, tiles_y));
            return {};
        }
        case ImageDtype::Uint16:
        case ImageDtype::Int32:
            break;
    }
    return err(unsupported_dtype(buffer.dtype()));
}

Status equalize_clahe(ImageBuffer& buffer, double clip_limit, uint64_t tiles_x, uint64_t tiles_y) {
    KAVRO_TRY(check_one_or_three_channels(buffer.channels()));
    return clahe_image(buffer, clip_limit, tiles_x, tiles_y);
}

}  // namespace kavro
