#pragma once
// What one run takes in, works on and hands back.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/buffer.hpp"
#include "geo/boxes.hpp"
#include "geo/geometry.hpp"
#include "geo/keypoints.hpp"
#include "spec/applied.hpp"

namespace kavro {

// Built by the Python module and consumed by the run. Rows are padded with
// zeros to four columns.
struct SampleInput {
    ImageBuffer image;
    std::vector<ImageBuffer> extra_images;
    std::vector<ImageBuffer> masks;
    std::vector<AnnotationRow> bbox_rows;
    std::vector<AnnotationRow> keypoint_rows;
};

// The working record that the transforms change in place; every buffer is in
// standard layout.
struct Sample {
    ImageBuffer image;
    std::vector<ImageBuffer> extra_images;
    std::vector<ImageBuffer> masks;
    std::vector<AnnotatedBox> boxes;
    std::vector<AnnotatedKeypoint> keypoints;
    AppliedList applied;
};

struct SampleOutput {
    ImageBuffer image;
    std::vector<ImageBuffer> extra_images;
    std::vector<ImageBuffer> masks;
    std::vector<AnnotationRow> bboxes;
    std::vector<uint64_t> bbox_ids;
    std::vector<AnnotationRow> keypoints;
    std::vector<uint64_t> keypoint_ids;
    std::optional<std::vector<AppliedRecord>> applied;  // present exactly when recording was asked for
    uint64_t seed = 0;
};

// The engine's size limits, for every buffer.
inline constexpr uint64_t kMaxSide = 1048576;
inline constexpr uint64_t kMaxElements = 2147483647;

// Whether h x w x c stays within the element limit (an overflowing product does not).
bool within_element_limit(uint64_t h, uint64_t w, uint64_t c);
// "{what} would be {h}x{w}x{c}, over kavro' size limit (...)".
CoreError size_limit_error(std::string_view what, uint64_t h, uint64_t w, uint64_t c);

}  // namespace kavro
