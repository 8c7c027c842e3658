// The displacement remap of every element type: the shared warp sampling with
// a row generator that reads the two fields.
#include "ops/remap.hpp"

#include "core/error.hpp"
#include "ops/warp_sampling.hpp"

namespace kavro {

void displacement_row_positions(uint64_t y, uint64_t field_width, const DisplacementField& dx,
                                const DisplacementField& dy, uint64_t out_width, double* xs, double* ys) {
    const uint64_t start = y * field_width;
    // The engine builds both fields at the image's size; a shorter one would
    // be read past its end.
    if (start + out_width > dx.values.size() || start + out_width > dy.values.size())
        internal_error("kavro: displacement field is shorter than the image");
    const float* fx = dx.values.data() + start;
    const float* fy = dy.values.data() + start;
    const double row = static_cast<double>(y);
    for (uint64_t x = 0; x < out_width; ++x) {
        xs[x] = static_cast<double>(fx[x]) + static_cast<double>(x);
        ys[x] = static_cast<double>(fy[x]) + row;
    }
}

ImageBuffer remap_displacement(const ImageBuffer& src, const DisplacementField& dx, const DisplacementField& dy,
                               uint64_t field_width, const PixelSize& out, Interpolation interpolation,
                               BorderMode mode, std::span<const double> fill) {
    return dispatch_dtype(src.dtype(), [&](auto tag) -> ImageBuffer {
        using T = typename decltype(tag)::type;
        return remap_by_coordinates<T>(src, out, interpolation, mode, fill, [&](uint64_t y, double* xs, double* ys) {
            displacement_row_positions(y, field_width, dx, dy, out.width, xs, ys);
        });
    });
}

}  // namespace kavro
