#pragma once
// How much padding a sample needs on each side to reach a needed size, for
// PadIfNeeded and the crops that pad first; the random position is drawn here,
// from the case's stream, so that geo only applies the Pad op it is given.
#include <cstdint>
#include <span>

#include "core/modes.hpp"
#include "core/rng.hpp"
#include "geo/geo_op.hpp"

namespace kavro {

// A Pad op that grows an H x W image to at least need_h x need_w (nothing on
// an axis that is large enough), the image placed by `position`. The random
// position always takes two outputs of the stream, top first, each a
// multiply-high draw in [0, total]; no other position draws. The op holds
// copies of both fill lists. Never fails.
geo::Pad compute_pad_if_needed(RandomStream& stream, uint64_t H, uint64_t W, uint64_t need_h, uint64_t need_w,
                               PadPosition position, BorderMode border_mode, std::span<const double> fill,
                               std::span<const double> fill_mask);

}  // namespace kavro
