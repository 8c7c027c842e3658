/*
 * Splits the missing height and width into top/bottom and left/right padding by placement, then
 * packs them with the border mode and copies of both fill lists into a geo::Pad. Only the Random
 * placement takes outputs from the stream.
 */
#include "dispatch/pad_if_needed.hpp"

#include "core/numeric.hpp"

namespace kavro {

geo::Pad compute_pad_if_needed(RandomStream& stream, uint64_t H, uint64_t W, uint64_t need_h, uint64_t need_w,
                               PadPosition position, BorderMode border_mode, std::span<const double> fill,
                               std::span<const double> fill_mask) {
    const uint64_t vertical = need_h > H ? need_h - H : 0;
    const uint64_t horizontal = need_w > W ? need_w - W : 0;
    uint64_t top = 0, left = 0;
    switch (position) {
        case PadPosition::Center:
            // Center puts the odd pixel at the bottom or right: a vertical total of 5 gives top 2
            // and bottom 3.
            top = vertical / 2;
            left = horizontal / 2;
            break;
        case PadPosition::TopLeft:
            break;
        case PadPosition::TopRight:
            left = horizontal;
            break;
        case PadPosition::BottomLeft:
            top = vertical;
            break;
        case PadPosition::BottomRight:
            top = vertical;
            left = horizontal;
            break;
        case PadPosition::Random: {
            // Both outputs are taken even when a total is 0. A total is at
            // most the 1048576-pixel limit, so total + 1 does not wrap.
            const uint64_t u1 = next_u64(stream);
            const uint64_t u2 = next_u64(stream);
            // The high half of u1 x (total + 1) spreads one 64-bit output over every value from 0
            // to total, so the image can sit anywhere from flush top to flush bottom.
            top = vertical > 0 ? mulhi(u1, vertical + 1) : 0;
            left = horizontal > 0 ? mulhi(u2, horizontal + 1) : 0;
            break;
        }
    }
    geo::Pad op;
    op.fill.assign(fill.begin(), fill.end());
    op.fill_mask.assign(fill_mask.begin(), fill_mask.end());
    op.top = top;
    // This never wraps, since every placement keeps top at most vertical and left at most
    // horizontal.
    op.bottom = vertical - top;
    op.left = left;
    op.right = horizontal - left;
    op.border_mode = border_mode;
    return op;
}

}  // namespace kavro
