#pragma once
// The engine's single entry for augmentation: one sample through a pipeline.
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/error.hpp"
#include "geo/sample.hpp"
#include "pipeline.hpp"

namespace kavro {

// Checks the input, converts the annotations in, runs the root transform on a
// stream seeded from `seed`, and converts the annotations out. Takes no lock;
// any number of runs may share one pipeline. Input buffers may borrow memory
// (ImageBuffer::borrow) that stays valid and unchanged until the call returns;
// it is only read, and every output buffer owns its storage.
Result<SampleOutput> run_sample(const Pipeline& pipeline, SampleInput input, uint64_t seed, bool record);

// run_sample for a caller that has already run check_input_buffers on these
// buffers' shapes and element types (and had them pass): the rest of the run,
// without checking them again.
Result<SampleOutput> run_checked_sample(const Pipeline& pipeline, SampleInput input, uint64_t seed, bool record);

// The element type and shape of one input buffer: all that the buffer checks
// look at.
struct BufferShape {
    ImageDtype dtype = ImageDtype::Uint8;
    Shape3 shape{0, 0, 0};
};

// The checks that run_sample makes first, on the image, the additional images
// and the masks, in the same order and with the same messages. They need only
// shapes and element types, so a caller that holds views of someone else's
// memory runs them before copying anything: a view that no buffer could hold
// (a broadcast view of 10^12 elements) is refused without allocating.
Status check_input_buffers(const BufferShape& image, std::span<const BufferShape> extra_images,
                           std::span<const BufferShape> masks);

}  // namespace kavro
