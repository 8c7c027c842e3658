#pragma once
// The warp tests' shared pieces: the border modes and interpolations they
// sweep, the three warps with their fill lists given in place, and the uint8
// path comparison the affine and perspective instances share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/modes.hpp"
#include "ops/remap.hpp"
#include "ops/warp.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

namespace test_support {

using kavro::AffineMatrix;
using kavro::BorderMode;
using kavro::DisplacementField;
using kavro::Homography;
using kavro::Interpolation;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
inline constexpr BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect,
                                        BorderMode::Wrap, BorderMode::Reflect101};
inline constexpr Interpolation kInterpolations[] = {Interpolation::Nearest, Interpolation::Linear,
                                                    Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos};

// Nearest sampling only moves elements, so any bits must come through; a
// blend computes its values, so it gets values a weight of 0 reproduces.
inline Values values_for(Interpolation interp) {
    return interp == Interpolation::Nearest ? Values::AnyBits : Values::Blendable;
}

// The kernels with the fill list given in place.
inline ImageBuffer affine(const ImageBuffer& src, const AffineMatrix& inverse, uint64_t h, uint64_t w,
                          Interpolation interp, BorderMode mode, const std::vector<double>& fill) {
    return kavro::warp_affine(src, inverse, {h, w}, interp, mode, fill);
}
inline ImageBuffer perspective(const ImageBuffer& src, uint64_t h, uint64_t w, Interpolation interp, BorderMode mode,
                               const std::vector<double>& fill, const Homography& inverse) {
    return kavro::warp_perspective(src, inverse, {h, w}, interp, mode, fill);
}

// Constant displacement fields of h x w values.
inline DisplacementField constant_field(uint64_t h, uint64_t w, float v) {
    return {h, w, std::vector<float>(h * w, v)};
}
inline ImageBuffer remap(const ImageBuffer& src, Interpolation interp, BorderMode mode, const std::vector<double>& fill,
                         const DisplacementField& dx, const DisplacementField& dy) {
    return kavro::remap_displacement(src, dx, dy, src.width(), {src.height(), src.width()}, interp, mode, fill);
}

inline const AffineMatrix kIdentity{1, 0, 0, 0, 1, 0};
inline const Homography kIdentityH{};

// Source and output sizes for the path comparisons: odd sides, one pixel
// wide, and outputs across the 64-column tiles and the 8-pixel steps.
struct SizePair {
    Shape3 source;  // the channel count is set per case
    uint64_t out_h, out_w;
};
inline constexpr SizePair kU8WarpSizes[] = {{{13, 21, 0}, 17, 37}, {{7, 2, 0}, 9, 70}, {{1, 9, 0}, 3, 131}};

// Every path (explicit kernels, twins only, portable) against the reference.
template <class Warp, class Reference>
void expect_every_path_gives(const Warp& warp, const Reference& reference, const char* what) {
    const std::vector<double> fill = {77, 5.6, 250};
    for (const SizePair& size : kU8WarpSizes)
        for (uint64_t c = 1; c <= 4; ++c) {
            const ImageBuffer src = patterned(ImageDtype::Uint8, {size.source[0], size.source[1], c}, Values::AnyBits, c);
            for (BorderMode mode : kModes)
                for (Interpolation interp : {Interpolation::Nearest, Interpolation::Linear}) {
                    const auto want = reference(src, size.out_h, size.out_w, interp, mode, fill);
                    for (test_support::Paths paths : test_support::kAllPaths) {
                        std::vector<unsigned char> got;
                        test_support::run_with(paths, [&] {
                            got = bytes_of(warp(src, size.out_h, size.out_w, interp, mode, fill));
                        });
                        ASSERT_EQ(got, want) << what << ", " << test_support::paths_name(paths) << ", "
                                             << size.source[0] << "x" << size.source[1] << "x" << c << ", mode "
                                             << int(mode) << ", interp " << int(interp);
                    }
                }
        }
}

}  // namespace test_support
