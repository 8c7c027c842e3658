// The displacement remap of every element type: the shared warp sampling with
// a row generator that reads the two fields.
//
// Three-channel uint8 images sampled bilinearly take a faster road to the same
// bytes when the explicit vector kernels are allowed: the row's positions go
// straight from the fields to the 24.8 fixed point of the blend, and runs of
// eight pixels are blended by the affine warp's gather kernel; a block it
// declines (a tap outside the source) goes through the shared sampling.
#include "ops/warp/remap.hpp"

#include <algorithm>
#include <vector>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "ops/warp/remap_avx2.hpp"
#include "ops/warp/warp_affine_u8_avx2.hpp"
#include "ops/warp/warp_sampling.hpp"

namespace kavro {

namespace {

// The start of row y in both fields, which share dx's width; a field too
// short for the row is a broken invariant (the engine builds both at the
// image's size).
uint64_t field_row_start(uint64_t y, const DisplacementField& dx, const DisplacementField& dy, uint64_t out_width) {
    const uint64_t start = y * dx.width;
    if (start + out_width > dx.values.size() || start + out_width > dy.values.size())
        internal_error("kavro: displacement field is shorter than the image");
    return start;
}

// Columns first .. first + n - 1 of row y from the row's offsets.
void row_positions(const float* fx, const float* fy, uint64_t y, uint64_t first, uint64_t n, double* xs, double* ys) {
    const double row = static_cast<double>(y);
    for (uint64_t k = 0; k < n; ++k) {
        xs[k] = static_cast<double>(fx[k]) + static_cast<double>(first + k);
        ys[k] = static_cast<double>(fy[k]) + row;
    }
}

// The 24.8 position of the uint8 blend, biased by 2^29 as the gather kernel
// takes it.
int32_t fixed_position(double v) {
    using namespace warp_detail;
    return static_cast<int32_t>(round_away_to_i64(256.0 * clamp_position(v)) + (int64_t{1} << 29));
}

ImageBuffer remap_bilinear_rgb8(const ImageBuffer& src, const DisplacementField& dx, const DisplacementField& dy,
                                const PixelSize& out_size, BorderMode mode, std::span<const double> fill) {
    using namespace warp_detail;
    require_standard_layout(src);
    const uint64_t H = src.height(), W = src.width(), out_w = out_size.width;
    const std::vector<uint8_t> fill_px =
        per_channel_fill<uint8_t>(fill, 3, [](double v) { return shared_fill_value<uint8_t>(v); });
    const float fill_taps[3] = {static_cast<float>(fill_px[0]), static_cast<float>(fill_px[1]),
                                static_cast<float>(fill_px[2])};
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_size.height, out_w, 3});
    const uint8_t* in = src.span<uint8_t>().data();
    const size_t in_len = static_cast<size_t>(src.size());
    std::vector<int32_t> xs(out_w), ys(out_w);
    double block_xs[8], block_ys[8];
    for (uint64_t y = 0; y < out_size.height; ++y) {
        const uint64_t start = field_row_start(y, dx, dy, out_w);
        const float* fx = dx.values.data() + start;
        const float* fy = dy.values.data() + start;
        uint8_t* row = out.span<uint8_t>().data() + y * out_w * 3;
        uint64_t x = out_w - remap_positions_u8_avx2(fx, fy, y, out_w, xs.data(), ys.data());
        for (; x < out_w; ++x) {
            xs[x] = fixed_position(static_cast<double>(fx[x]) + static_cast<double>(x));
            ys[x] = fixed_position(static_cast<double>(fy[x]) + static_cast<double>(y));
        }
        x = 0;
        while (x < out_w) {
            x = out_w - warp_bilinear_rgb8_avx2(in, in_len, W, H, xs.data() + x, ys.data() + x, out_w - x,
                                                nullptr, row + 3 * x);
            // A declined block of eight, or the last pixels: the shared
            // sampling from the same positions.
            const uint64_t n = std::min<uint64_t>(8, out_w - x);
            if (n == 0) break;
            row_positions(fx + x, fy + x, y, x, n, block_xs, block_ys);
            bilinear_row<uint8_t, 3>(in, H, W, 3, mode, fill_px.data(), fill_taps, block_xs, block_ys, n,
                                     row + 3 * x);
            x += n;
        }
    }
    return out;
}

}  // namespace

void displacement_row_positions(uint64_t y, const DisplacementField& dx, const DisplacementField& dy,
                                uint64_t out_width, double* xs, double* ys) {
    const uint64_t start = field_row_start(y, dx, dy, out_width);
    row_positions(dx.values.data() + start, dy.values.data() + start, y, 0, out_width, xs, ys);
}

ImageBuffer remap_displacement(const ImageBuffer& src, const DisplacementField& dx, const DisplacementField& dy,
                               const PixelSize& out, Interpolation interpolation, BorderMode mode,
                               std::span<const double> fill) {
    if (src.dtype() == ImageDtype::Uint8 && src.channels() == 3 && interpolation != Interpolation::Nearest &&
        out.height != 0 && out.width != 0 && simd_kernels_allowed())
        return remap_bilinear_rgb8(src, dx, dy, out, mode, fill);
    return dispatch_dtype(src.dtype(), [&](auto tag) -> ImageBuffer {
        using T = typename decltype(tag)::type;
        return remap_by_coordinates<T>(src, out, interpolation, mode, fill, [&](uint64_t y, double* xs, double* ys) {
            displacement_row_positions(y, dx, dy, out.width, xs, ys);
        });
    });
}

}  // namespace kavro
