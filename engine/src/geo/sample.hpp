#pragma once
// What one run takes in, works on and hands back.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/buffer.hpp"
#include "core/geometry.hpp"
#include "core/limits.hpp"
#include "geo/annotation_rows.hpp"
#include "geo/boxes.hpp"
#include "geo/keypoints.hpp"
#include "records/applied.hpp"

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

}  // namespace kavro
