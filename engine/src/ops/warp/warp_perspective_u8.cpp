// The perspective warp of uint8 buffers with bilinear sampling. Each output
// row's positions are computed first, in 24.8 fixed point (the same values
// the coordinate-map sampling quantises its positions to), and then blended
// as the affine warp blends: the split of a 24.8 value and the four-weight
// sum are those of the coordinate-map sampling, so the bytes are the same.
//
// The whole warp is a twin; when the explicit vector kernels are allowed, the
// positions go eight at a time through warp_perspective_positions_avx2 and
// three-channel pixels eight at a time through warp_bilinear_rgb8_avx2.
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/twin.hpp"
#include "ops/warp/warp_perspective_detail.hpp"
#include "ops/warp/warp_perspective_u8_avx2.hpp"
#include "ops/warp/warp_sampling.hpp"
#include "ops/warp/warp_u8_sampling.hpp"

namespace kavro {

namespace warp_detail {

namespace {

// The biased 24.8 value of one generated coordinate: clamped (NaN to
// -2000000), then 256 times it rounded half away from zero.
[[gnu::always_inline]] inline int32_t position_24_8(double v) {
    return static_cast<int32_t>(round_away_to_i64(256.0 * clamp_position(v))) + kBias24_8;
}

struct PerspectiveU8 {
    U8Source k;
    Homography m;
    bool explicit_kernels;  // decided once per call
    bool vector_rgb;
};

template <size_t NC>
[[gnu::always_inline]] inline void perspective_rows_u8(const PerspectiveU8& p, uint64_t out_h, uint64_t out_w,
                                                       int32_t* xs, int32_t* ys, uint8_t* out) {
    const size_t C = NC != 0 ? NC : p.k.C;
    for (uint64_t y = 0; y < out_h; ++y) {
        uint64_t x = p.explicit_kernels ? out_w - warp_perspective_positions_avx2(p.m, y, out_w, xs, ys) : 0;
        const PerspectiveRow r = perspective_row(p.m, y);
        for (; x < out_w; ++x) {
            double sx, sy;
            perspective_position(p.m, r, x, sx, sy);
            xs[x] = position_24_8(sx);
            ys[x] = position_24_8(sy);
        }
        bilinear_run_u8<NC>(p.k, p.vector_rgb, xs, ys, out_w, out + y * out_w * C);
    }
}

[[gnu::always_inline]] inline void perspective_u8_body(const PerspectiveU8& p, uint64_t out_h, uint64_t out_w,
                                                       int32_t* xs, int32_t* ys, uint8_t* out) {
    switch (p.k.C) {
        case 1: perspective_rows_u8<1>(p, out_h, out_w, xs, ys, out); break;
        case 3: perspective_rows_u8<3>(p, out_h, out_w, xs, ys, out); break;
        case 4: perspective_rows_u8<4>(p, out_h, out_w, xs, ys, out); break;
        default: perspective_rows_u8<0>(p, out_h, out_w, xs, ys, out); break;
    }
}

}  // namespace

ImageBuffer warp_perspective_u8_bilinear(const ImageBuffer& src, const Homography& inverse, const PixelSize& out_size,
                                         BorderMode mode, std::span<const double> fill) {
    require_standard_layout(src);
    const uint64_t out_h = out_size.height, out_w = out_size.width;
    const uint64_t H = src.height(), W = src.width(), C = src.channels();
    const std::vector<uint8_t> fill_px =
        per_channel_fill<uint8_t>(fill, C, [](double v) { return shared_fill_value<uint8_t>(v); });
    PerspectiveU8 p{{src.span<uint8_t>().data(), static_cast<size_t>(src.size()), H, W, static_cast<size_t>(C), mode,
                     fill_px.data()},
                    inverse,
                    simd_kernels_allowed(),
                    false};
    p.vector_rgb = rgb8_kernel_applies(p.k, p.explicit_kernels);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_h, out_w, C});
    std::vector<int32_t> xs(out_w), ys(out_w);
    twin<perspective_u8_body>(p, out_h, out_w, xs.data(), ys.data(), out.span<uint8_t>().data());
    return out;
}

}  // namespace warp_detail

}  // namespace kavro
