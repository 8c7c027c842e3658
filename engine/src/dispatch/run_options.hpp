#pragma once
// What holds for a whole run rather than for one transform: read once from
// the pipeline's options and handed, read only, down the transform tree.

namespace kavro {

struct RunOptions {
    // Keypoints that leave the image are dropped: KeypointParams'
    // remove_invisible, true when the pipeline has no keypoint params.
    bool remove_invisible = true;
};

}  // namespace kavro
