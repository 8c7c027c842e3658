/*
 * Rejects box options whose thresholds fall outside the ranges the filters in write_bboxes rely
 * on, reporting only the first failing check as an InvalidParameter.
 */
#include "geo/bbox_params.hpp"

#include <cmath>

#include "json/number_text.hpp"

namespace kavro {

Status validate_bbox_params(const BboxParams& params) {
    // Written so that NaN fails every check.
    const double v = params.min_visibility;
    if (!(v >= 0.0 && v <= 1.0)) return err(CoreError::invalid_parameter("BboxParams.min_visibility must be in [0, 1]"));
    // Infinity is refused along with NaN and negatives, so every threshold stays a usable finite
    // number.
    for (double x : {params.min_area, params.min_width, params.min_height}) {
        if (!(std::isfinite(x) && x >= 0.0)) {
            return err(CoreError::invalid_parameter("BboxParams.min_area/min_width/min_height must be finite and >= 0"));
        }
    }
    // An absent ratio skips this check entirely.
    if (params.max_accept_ratio) {
        const double r = *params.max_accept_ratio;
        if (!(std::isfinite(r) && r > 0.0)) {
            return err(CoreError::invalid_parameter(
                "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got " +
                json::format_single_f64(r)));
        }
    }
    return {};
}

}  // namespace kavro
