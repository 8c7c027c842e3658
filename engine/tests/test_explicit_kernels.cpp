// Every explicit vector kernel, listed once, against the portable path.
//
// Each row names a kernel (or the few that one operation reaches together)
// and runs the smallest operation that reaches it on random inputs whose run
// length sits around every step of the kernel (its vector width and the
// remainders on either side), for every channel layout the kernel serves.
// The operation runs twice: with the kernel's gate open (everything the CPU
// allows for an AVX2 kernel; the SSE2 kernels alone for an SSE2 one, as on a
// processor without AVX2) and with every explicit kernel off (the twins-only
// setting, as under KAVRO_FORCE_SCALAR); the bytes must be the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "core/rng.hpp"
#include "ops/color/clahe.hpp"
#include "ops/color/color_adjust.hpp"
#include "ops/color/gray.hpp"
#include "ops/color/hsv.hpp"
#include "ops/color/normalize.hpp"
#include "ops/copy/crop_pad.hpp"
#include "ops/copy/flip.hpp"
#include "ops/filter/blur.hpp"
#include "ops/filter/noise.hpp"
#include "ops/resize/resize.hpp"
#include "ops/warp/remap.hpp"
#include "ops/warp/warp_image.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::bytes_of;

namespace {

using namespace kavro;
using test_support::Paths;
using test_support::paths_name;
using test_support::run_with;

using Bytes = std::vector<unsigned char>;

void append(Bytes& all, const Bytes& more) { all.insert(all.end(), more.begin(), more.end()); }

// Random elements; float32 mostly in [-0.1, 1.1] with NaNs (payloads and
// signs), infinities, -0.0 and denormals mixed in.
ImageBuffer random_buffer(ImageDtype dtype, const Shape3& shape, uint64_t seed) {
    ImageBuffer b = ImageBuffer::allocate(dtype, shape);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&s] { return test_support::splitmix(s); };
    if (dtype != ImageDtype::Float32) {
        auto* p = static_cast<unsigned char*>(b.storage());
        for (size_t i = 0; i < b.size_bytes(); ++i) p[i] = static_cast<unsigned char>(next() >> 56);
        return b;
    }
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::nanf("5"),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              -0.0f, 1e-40f, 0.0f, 1.0f};
    for (float& x : b.span<float>()) {
        const uint64_t r = next();
        x = (r & 15) == 0 ? specials[(r >> 8) % std::size(specials)]
                          : static_cast<float>(static_cast<double>(r >> 11) * 0x1.0p-53 * 1.2 - 0.1);
    }
    return b;
}

ImageBuffer random_u8(const Shape3& shape, uint64_t seed) { return random_buffer(ImageDtype::Uint8, shape, seed); }

// The element type and channel count of an input.
struct Layout {
    ImageDtype dtype;
    uint64_t channels;
};

// The kernels one row reaches: one, or several that the same work reaches
// (the passes of one filter, the two ways into one loop), so that the work
// runs once for all of them and each stays listed.
struct KernelNames {
    std::vector<const char*> names;
    KernelNames(const char* name) : names{name} {}
    KernelNames(std::initializer_list<const char*> all) : names(all) {}
    std::string joined(const char* separator) const {
        std::string out;
        for (const char* name : names) out += (out.empty() ? "" : separator) + std::string(name);
        return out;
    }
};

struct KernelCase {
    KernelNames kernels;
    KernelIsa isa;
    bool needs_fma;
    std::vector<Layout> layouts;
    // The reaching operation on a run of n (pixels or elements, as the
    // kernel counts them) of one layout; returns every byte it produced.
    std::function<Bytes(uint64_t n, const Layout& layout, uint64_t seed)> run;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.kernels.joined(", "); }

// Run lengths around the steps of 8, 16, 24 and 32 and two and three of them,
// and 6 and 10: the first row of 3-byte pixels to reach 16 bytes, and two
// groups of 5 pixels.
constexpr uint64_t kSizes[] = {1,  2,  3,  5,  6,  7,  8,  9,  10, 15, 16, 17, 23, 24, 25, 31,
                               32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 100};

const std::vector<Layout> kU8 = {{ImageDtype::Uint8, 1}};
const std::vector<Layout> kRgb8 = {{ImageDtype::Uint8, 3}};
const std::vector<Layout> kU8OneToFour = {
    {ImageDtype::Uint8, 1}, {ImageDtype::Uint8, 2}, {ImageDtype::Uint8, 3}, {ImageDtype::Uint8, 4}};
// Pixels of 1, 2, 3, 4, 6, 8, 12 and 16 bytes: every size with a flip kernel.
const std::vector<Layout> kPixelSizes = {
    {ImageDtype::Uint8, 1},  {ImageDtype::Uint8, 2},   {ImageDtype::Uint8, 3},   {ImageDtype::Uint8, 4},
    {ImageDtype::Uint16, 3}, {ImageDtype::Uint16, 4}, {ImageDtype::Float32, 3}, {ImageDtype::Float32, 4}};
// Pixels of 1, 2, 4 and 8 bytes: the sizes with an SSE2 transpose.
const std::vector<Layout> kUnitSizes = {
    {ImageDtype::Uint8, 1}, {ImageDtype::Uint8, 2}, {ImageDtype::Uint8, 4}, {ImageDtype::Float32, 2}};

// A byte map on a buffer of its own (in place) and on a borrowed one (read
// where it lies, written to new storage).
Bytes byte_map_run(uint64_t n, uint64_t seed, const std::function<void(ImageBuffer&)>& map) {
    const ImageBuffer src = random_u8({1, n, 1}, seed);
    ImageBuffer owned = src.clone();
    map(owned);
    ImageBuffer borrowed = ImageBuffer::borrow(src.dtype(), src.shape(), src.storage());
    map(borrowed);
    Bytes all = bytes_of(owned);
    append(all, bytes_of(borrowed));
    return all;
}

Bytes to_gray_run(uint64_t n, uint64_t seed, ImageDtype dtype, std::initializer_list<GrayMethod> methods) {
    const ImageBuffer src = random_buffer(dtype, {2, n, 3}, seed);
    Bytes all;
    for (GrayMethod m : methods)
        for (uint64_t out : {1u, 3u})
            append(all, bytes_of(dtype == ImageDtype::Uint8 ? to_gray_u8(src, m, out) : to_gray_f32(src, m, out)));
    return all;
}

Bytes resize_linear_run(uint64_t n, const Layout& l, uint64_t seed) {
    const ImageBuffer src = random_u8({7, n, l.channels}, seed);
    Bytes all;
    for (PixelSize out : {PixelSize{11, 3 * n / 2 + 1}, PixelSize{4, n / 2 + 1}, PixelSize{6, n}})
        append(all, bytes_of(resize_image(src, {0, 0, n, 7}, out, Interpolation::Linear)));
    return all;
}

Bytes blur_u8_run(uint64_t n, const Layout& l, uint64_t seed) {
    ImageBuffer b = random_u8({5, n, l.channels}, seed);
    blur_image(b, make_gaussian_kernel(1.3, 5));
    return bytes_of(b);
}

Bytes mirror_rows_run(uint64_t n, const Layout& l, uint64_t seed) {
    const ImageBuffer src = random_buffer(l.dtype, {3, n, l.channels}, seed);
    Bytes all = bytes_of(flip_horizontal(src));
    append(all, bytes_of(rotate90_image(src, 2)));
    // A small image goes to the rows kernel in one call; one of more than 16
    // KiB, a row at a time to the row kernel.
    const uint64_t pixel_bytes = l.channels * dtype_size(l.dtype);
    const ImageBuffer tall = random_buffer(l.dtype, {16384 / (n * pixel_bytes) + 1, n, l.channels}, seed + 1);
    append(all, bytes_of(flip_horizontal(tall)));
    append(all, bytes_of(rotate90_image(tall, 2)));
    // The pad mirrors runs of a row beside the image: all of it, or all but
    // its edge pixel, or a part.
    const std::vector<double> fill{0.0};
    for (BorderMode mode : {BorderMode::Reflect, BorderMode::Reflect101})
        for (uint64_t side : {n, n / 2 + 1})
            append(all, bytes_of(pad_image(src, {side, 1, side + n, 4}, {5, 2 * side + n}, mode, fill)));
    return all;
}

Bytes transpose_run(uint64_t n, const Layout& l, uint64_t seed) {
    Bytes all;
    for (Shape3 shape : {Shape3{n, 13, l.channels}, Shape3{19, n, l.channels}}) {
        const ImageBuffer src = random_buffer(l.dtype, shape, seed);
        append(all, bytes_of(transpose_image(src)));
        append(all, bytes_of(rotate90_image(src, 1)));
        append(all, bytes_of(rotate90_image(src, 3)));
    }
    return all;
}

// The lightness path both ways; the equalisation leaves some lightness bytes
// as they were, so the way back meets steps with pixels it keeps.
Bytes clahe_rgb_run(uint64_t n, const Layout&, uint64_t seed) {
    const ImageBuffer src = random_u8({3, n, 3}, seed);
    Bytes all;
    for (double clip : {0.5, 4.0}) append(all, bytes_of(clahe_u8(src, clip, 2, 1)));
    return all;
}

std::vector<KernelCase> kernel_cases() {
    return {
        {"lookup_bytes_avx2", KernelIsa::Avx2, false, kU8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             return byte_map_run(n, seed, [](ImageBuffer& b) { EXPECT_TRUE(adjust_gamma(b, 1.37).ok()); });
         }},
        {"scale_shift_bytes_avx2", KernelIsa::Avx2, false, kU8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             // Factors within the narrow range and beyond it.
             return byte_map_run(n, seed, [](ImageBuffer& b) {
                 EXPECT_TRUE(adjust_brightness_contrast(b, 0.3, true, -0.1, false).ok());
                 EXPECT_TRUE(adjust_brightness_contrast(b, -3e6, true, 2e4, false).ok());
             });
         }},
        {"sum_bytes_avx2", KernelIsa::Avx2, false, kU8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             const double m = mean_pixel_value(random_u8({1, n, 1}, seed));
             return bytes_of(std::vector<double>{m});
         }},
        {"sum_gray_rgb8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             ImageBuffer b = random_u8({1, n, 3}, seed);
             adjust_contrast_u8(b, 1.37);
             return bytes_of(b);
         }},
        {"blend_gray_rgb8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             ImageBuffer b = random_u8({1, n, 3}, seed);
             adjust_saturation_u8(b, 1.7);
             return bytes_of(b);
         }},
        {"scale_shift_clamp01_f32_avx2", KernelIsa::Avx2, false, {{ImageDtype::Float32, 1}},
         [](uint64_t n, const Layout&, uint64_t seed) {
             ImageBuffer b = random_buffer(ImageDtype::Float32, {1, n, 1}, seed);
             adjust_brightness_contrast_f32(b, 1.3, -0.2);
             return bytes_of(b);
         }},
        {"gray_rgb8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             return to_gray_run(n, seed, ImageDtype::Uint8, {GrayMethod::WeightedAverage});
         }},
        {"gray_rgb8_method_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             return to_gray_run(n, seed, ImageDtype::Uint8,
                                {GrayMethod::Desaturation, GrayMethod::Average, GrayMethod::Max});
         }},
        {"gray_rgb32f_avx2", KernelIsa::Avx2, false, {{ImageDtype::Float32, 3}},
         [](uint64_t n, const Layout&, uint64_t seed) {
             return to_gray_run(n, seed, ImageDtype::Float32, {GrayMethod::WeightedAverage});
         }},
        {"shift_hsv_rgb8_avx2", KernelIsa::Avx2, true, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             ImageBuffer b = random_u8({2, n, 3}, seed);
             HsvShift shift;
             shift.sat_shift = -40;
             shift.val_shift = 25;
             shift.has_hue_lut = true;
             shift.hue_lut = build_hue_lut(37.0);
             shift_hsv_u8(b, shift);
             return bytes_of(b);
         }},
        {"normalize_rgb8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             const std::vector<double> mean{0.485, 0.456, 0.406}, std{0.229, 0.224, 0.225};
             auto out = normalize_standard(random_u8({1, n, 3}, seed), mean, std, 255.0);
             EXPECT_TRUE(out.ok());
             return bytes_of(*out);
         }},
        {"clahe_blend_row_avx2", KernelIsa::Avx2, false, kU8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             const ImageBuffer plane = random_u8({5, n, 1}, seed);
             return bytes_of(clahe_plane(plane.span<uint8_t>(), 5, n, 2.0, 2, 2));
         }},
        {{"clahe_lab_planes_rgb8_avx2", "clahe_restore_rgb8_avx2"}, KernelIsa::Avx2, false, kRgb8, clahe_rgb_run},
        {{"blur_widen_u8_avx2", "blur_horizontal_u16_avx2", "blur_vertical_u16_avx2"},
         KernelIsa::Avx2,
         false,
         kU8OneToFour,
         blur_u8_run},
        {"resize_vertical_row_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             const ImageBuffer src = random_u8({9, n, l.channels}, seed);
             Bytes all;
             for (uint64_t out_h : {5u, 13u}) {  // the vertical pass alone, shrinking and enlarging
                 const auto out = resize_with_filter(src, {0, 0, n, 9}, {out_h, n}, Interpolation::Cubic);
                 EXPECT_TRUE(out.has_value());
                 if (out) append(all, bytes_of(*out));
             }
             return all;
         }},
        {"resize_horizontal_row_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // The horizontal pass alone into rows of n pixels, enlarging and
             // shrinking (up to 11 times, for up to 5 steps of 16 taps),
             // whole and from a crop box one pixel in.
             Bytes all;
             for (uint64_t in_w : {n / 2 + 1, n + 3, 2 * n + 1, 3 * n + 1, 7 * n + 2, 11 * n + 3}) {
                 const ImageBuffer src = random_u8({3, in_w + 1, l.channels}, seed);
                 for (Interpolation f : {Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos})
                     for (PixelRect box : {PixelRect{0, 0, in_w, 3}, PixelRect{1, 0, in_w + 1, 3}}) {
                         if (in_w == n) continue;  // a copy
                         const auto out = resize_with_filter(src, box, {3, n}, f);
                         EXPECT_TRUE(out.has_value());
                         if (out) append(all, bytes_of(*out));
                     }
             }
             return all;
         }},
        {"resize_halve_rows_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // The box filter halving the rows alone, whole and from a crop box.
             const ImageBuffer src = random_u8({9, n, l.channels}, seed);
             Bytes all;
             for (PixelRect box : {PixelRect{0, 0, n, 8}, PixelRect{0, 1, n, 9}}) {
                 const auto out = resize_with_filter(src, box, {4, n}, Interpolation::Area);
                 EXPECT_TRUE(out.has_value());
                 if (out) append(all, bytes_of(*out));
             }
             return all;
         }},
        {"resize_halve_row_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // The box filter halving rows into n pixels alone, whole and
             // from a crop box, then with the rows halved too.
             const ImageBuffer src = random_u8({4, 2 * n + 1, l.channels}, seed);
             Bytes all;
             for (PixelRect box : {PixelRect{0, 0, 2 * n, 4}, PixelRect{1, 0, 2 * n + 1, 4}})
                 for (uint64_t out_h : {4u, 2u}) {
                     const auto out = resize_with_filter(src, box, {out_h, n}, Interpolation::Area);
                     EXPECT_TRUE(out.has_value());
                     if (out) append(all, bytes_of(*out));
                 }
             return all;
         }},
        {"resize_average_rows_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // A linear halving on both axes into n pixels, whole and from a
             // rectangle off the origin.
             const ImageBuffer src = random_u8({7, 2 * n + 1, l.channels}, seed);
             Bytes all;
             for (PixelRect box : {PixelRect{0, 0, 2 * n, 6}, PixelRect{1, 1, 2 * n + 1, 7}})
                 append(all, bytes_of(resize_image(src, box, {3, n}, Interpolation::Linear)));
             return all;
         }},
        {{"resize_lerp_rows_avx2", "resize_blend_rows_i16_avx2"}, KernelIsa::Avx2, false, kU8OneToFour,
         resize_linear_run},
        {"warp_bilinear_rgb8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             const ImageBuffer src = random_u8({17, n, 3}, seed);
             // A slight turn: blocks inside the source, and blocks along the
             // edges; a larger one that also leaves the source by whole
             // blocks.
             const std::vector<double> fill{9, 200};
             Bytes all;
             for (const AffineMatrix& inverse :
                  {AffineMatrix{0.98, -0.17, 1.3, 0.17, 0.98, -0.6}, AffineMatrix{1.4, -0.5, -6.5, 0.5, 1.4, -5.2}})
                 for (BorderMode mode : {BorderMode::Constant, BorderMode::Reflect101})
                     append(all, bytes_of(warp_affine(src, inverse, {15, n}, Interpolation::Linear, mode, fill)));
             return all;
         }},
        {"warp_positions_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             const ImageBuffer src = random_u8({9, n / 2 + 2, l.channels}, seed);
             const std::vector<double> fill{31};
             // A turn with a shrink, and one near the far end of the
             // position range; both interpolations step positions.
             Bytes all;
             for (const AffineMatrix& inverse :
                  {AffineMatrix{0.43, -0.25, 1.3, 0.25, 0.43, -0.6}, AffineMatrix{0.7, 0.1, 1999000.5, 0, 1, -3}})
                 for (Interpolation interp : {Interpolation::Linear, Interpolation::Nearest})
                     append(all, bytes_of(warp_affine(src, inverse, {5, n}, interp, BorderMode::Wrap, fill)));
             return all;
         }},
        {"warp_perspective_positions_avx2", KernelIsa::Avx2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             const ImageBuffer src = random_u8({9, n / 2 + 2, l.channels}, seed);
             const std::vector<double> fill{31, 7};
             // Points behind the projection on the left, a turned and tilted
             // plane elsewhere.
             const Homography inverse{0.5, -0.2, 0.3, 0.2, 0.5, -0.6, 0.02, 0.01, -0.05};
             Bytes all;
             for (BorderMode mode : {BorderMode::Constant, BorderMode::Reflect})
                 append(all, bytes_of(warp_perspective(src, inverse, {5, n}, Interpolation::Linear, mode, fill)));
             return all;
         }},
        {"remap_positions_u8_avx2", KernelIsa::Avx2, false, kRgb8,
         [](uint64_t n, const Layout&, uint64_t seed) {
             const ImageBuffer src = random_u8({9, n, 3}, seed);
             // Offsets of a few pixels, so that blocks lie inside the source or
             // reach past its edges, with far, infinite and NaN ones among them
             // and halves of 1/256 pixel that the rounding must carry away.
             DisplacementField dx{9, n, {}}, dy{9, n, {}};
             const float odd[] = {3e6f, -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.5f / 256, -1.5f / 256};
             uint64_t s = seed;
             for (DisplacementField* f : {&dx, &dy})
                 for (uint64_t k = 0; k < 9 * n; ++k) {
                     s = s * 6364136223846793005ull + 1442695040888963407ull;
                     const uint64_t r = s >> 33;
                     f->values.push_back(r % 29 == 0 ? odd[(r >> 8) % std::size(odd)]
                                                     : static_cast<float>(r % 4001) / 500.0f - 4.0f);
                 }
             const std::vector<double> fill{9, 200};
             Bytes all;
             for (BorderMode mode : {BorderMode::Constant, BorderMode::Reflect101, BorderMode::Wrap})
                 append(all, bytes_of(remap_displacement(src, dx, dy, {9, n}, Interpolation::Linear, mode, fill)));
             return all;
         }},
        {{"flip_row_kernel_avx2", "flip_rows_kernel_avx2"}, KernelIsa::Avx2, false, kPixelSizes, mirror_rows_run},
        {"flip_strip_kernel_avx2", KernelIsa::Avx2, false, kPixelSizes, transpose_run},
        {"flip_row_kernel_sse2", KernelIsa::Sse2, false, kPixelSizes, mirror_rows_run},
        {"flip_strip_kernel_sse2", KernelIsa::Sse2, false, kUnitSizes, transpose_run},
        {"add_noise_u8_sse2", KernelIsa::Sse2, false, kU8OneToFour,
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // Sums past both ends of the byte range, and a NaN field (0).
             Bytes all;
             for (double std : {0.3, std::numeric_limits<double>::quiet_NaN()}) {
                 ImageBuffer b = random_u8({2, n, l.channels}, seed);
                 RandomStream stream = seed_random_stream(seed);
                 EXPECT_TRUE(add_gaussian_noise(b, stream, true, 0.1, std, 1.0).ok());
                 append(all, bytes_of(b));
             }
             return all;
         }},
        {"add_noise_f32_sse2", KernelIsa::Sse2, false, {{ImageDtype::Float32, 1}, {ImageDtype::Float32, 3}},
         [](uint64_t n, const Layout& l, uint64_t seed) {
             ImageBuffer b = random_buffer(ImageDtype::Float32, {2, n, l.channels}, seed);
             RandomStream stream = seed_random_stream(seed);
             EXPECT_TRUE(add_gaussian_noise(b, stream, true, 0.05, 0.3, 1.0).ok());
             return bytes_of(b);
         }},
        {"bilinear_pixel_f32_sse2", KernelIsa::Sse2, false, {{ImageDtype::Float32, 3}, {ImageDtype::Float32, 4}},
         [](uint64_t n, const Layout& l, uint64_t seed) {
             // A turn with a shrink over a source holding NaNs, infinities and
             // negative zeros: pixels inside (some whose last taps end the
             // source), along the edges and outside.
             const ImageBuffer src = random_buffer(ImageDtype::Float32, {7, n / 2 + 2, l.channels}, seed);
             const std::vector<double> fill{0.25, -3.0};
             Bytes all;
             for (BorderMode mode : {BorderMode::Constant, BorderMode::Reflect101})
                 append(all, bytes_of(warp_affine(src, {0.47, -0.11, 0.6, 0.11, 0.47, -0.4}, {15, n},
                                                  Interpolation::Linear, mode, fill)));
             return all;
         }},
    };
}

class ExplicitKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(ExplicitKernels, EqualThePortablePathAroundEveryStep) {
    const KernelCase& k = GetParam();
    const bool avx2 = k.isa == KernelIsa::Avx2;
    if (avx2 && (!cpu_has_avx2() || (k.needs_fma && !cpu_has_fma())))
        GTEST_SKIP() << "the CPU lacks the kernel's features";
    // Under KAVRO_FORCE_SCALAR the explicit kernels never run: nothing to compare.
    if (!simd_kernels_allowed(k.isa)) GTEST_SKIP() << "the kernel's gate is closed";
    const Paths open = avx2 ? Paths::Auto : Paths::Sse2Kernels;
    uint64_t seed = 0;
    for (const Layout& l : k.layouts)
        for (uint64_t n : kSizes) {
            ++seed;
            Bytes fast, reference;
            run_with(open, [&] { fast = k.run(n, l, seed); });
            run_with(Paths::TwinsOnly, [&] { reference = k.run(n, l, seed); });
            ASSERT_EQ(fast, reference) << k.kernels.joined(", ") << ": " << dtype_name(l.dtype) << " x" << l.channels
                                       << ", run of " << n << ", " << paths_name(open) << " against "
                                       << paths_name(Paths::TwinsOnly);
        }
}

INSTANTIATE_TEST_SUITE_P(Table, ExplicitKernels, ::testing::ValuesIn(kernel_cases()),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             return info.param.kernels.joined("_and_");
                         });

}  // namespace
