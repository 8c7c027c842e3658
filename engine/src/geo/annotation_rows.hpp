#pragma once
// The rows in which callers hand boxes and keypoints in and out.
#include <array>
#include <cstdint>
#include <vector>

namespace kavro {

// One caller row of a box or a keypoint: always four numbers, the unused
// columns padded with zeros.
using AnnotationRow = std::array<double, 4>;

// Rows going back to the caller, with the index of the input row each came from.
struct AnnotationRows {
    std::vector<AnnotationRow> rows;
    std::vector<uint64_t> ids;
};

}  // namespace kavro
