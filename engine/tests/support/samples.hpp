#pragma once
// Samples for the tests that apply a transform to a sample directly, below the
// pipeline: a transform read from its text, the small 2 x 3 image, a sample
// around an image with its records on or off, and its pixels and record text
// read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/buffer.hpp"
#include "geo/sample.hpp"
#include "records/applied.hpp"
#include "records/read.hpp"
#include "records/transform.hpp"
#include "support/buffers.hpp"

namespace test_support {

// The transform of a text; a text that does not read is a test failure and
// gives an empty Compose.
inline kavro::Transform parse(std::string_view text) {
    auto r = kavro::read_transform_text(text);
    if (!r.ok()) {
        ADD_FAILURE() << text << ": " << r.error().message;
        return kavro::Transform{kavro::Compose{}};
    }
    return std::move(r).value();
}

// A 2 x 3 single-channel image holding 1..6 row by row.
inline ImageBuffer small_image() {
    return ImageBuffer::from_elements<uint8_t>({2, 3, 1}, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
}

inline kavro::Sample make_sample(ImageBuffer image, bool record = true) {
    kavro::Sample s;
    s.image = std::move(image);
    s.applied = record ? kavro::AppliedList::on() : kavro::AppliedList::off();
    return s;
}

// The elements of a uint8 image.
inline std::vector<uint8_t> pixels(const ImageBuffer& b) { return elements<uint8_t>(b); }

// The sample's applied records as text, or "<off>" when it keeps none.
inline std::string records_json(const kavro::Sample& s) {
    if (!s.applied.records()) return "<off>";
    return kavro::write_applied_records_json(*s.applied.records());
}

}  // namespace test_support
