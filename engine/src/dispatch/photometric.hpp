#pragma once
// The photometric pass, beside apply_geo_op: a photometric transform draws its
// parameters once, pushes its record, then runs one kernel on the image and
// on each additional image in list order. The first failure ends the pass;
// the buffers done before it keep their new contents. Masks, boxes and
// keypoints are not touched.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/rng.hpp"
#include "geo/sample.hpp"
#include "ops/failure.hpp"
#include "records/transform.hpp"

namespace kavro {

// A kernel's failure as the transform R reports it: R's name where the
// kernel left the subject open (ops/failure.hpp).
template <class R>
Status named(Status status) {
    if (!status.ok()) {
        std::string& message = status.error().message;
        if (message.starts_with(kSubject)) message.replace(0, kSubject.size(), record_name<R>);
    }
    return status;
}

// kernel(buffer) for the image, then for each additional image. The kernel
// returns a Status or nothing.
template <class R, class Kernel>
Status apply_photometric(Sample& sample, Kernel&& kernel) {
    const auto one = [&](ImageBuffer& buffer) -> Status {
        if constexpr (std::is_void_v<std::invoke_result_t<Kernel&, ImageBuffer&>>) {
            kernel(buffer);
            return {};
        } else {
            return named<R>(kernel(buffer));
        }
    };
    KAVRO_TRY(one(sample.image));
    for (ImageBuffer& extra : sample.extra_images) KAVRO_TRY(one(extra));
    return {};
}

// The same, with kernel(buffer, stream) taking each buffer's own random
// stream, freshly seeded from `seed`: every buffer starts from one state, so
// buffers of one shape and element type receive the same random values.
template <class R, class Kernel>
Status apply_photometric_seeded(Sample& sample, uint64_t seed, Kernel&& kernel) {
    return apply_photometric<R>(sample, [&](ImageBuffer& buffer) {
        RandomStream stream = seed_random_stream(seed);
        return kernel(buffer, stream);
    });
}

}  // namespace kavro
