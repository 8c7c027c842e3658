/*
 * Converts the caller's annotation rows into keypoints and back, and moves keypoints through
 * affine maps, homographies and dropout holes. Reading picks columns through a per-format layout,
 * rejects non-finite values, turns degrees into radians and adds the pixel-index offset. Writing
 * undoes the offset and unit and can drop points outside the final image. The affine and
 * perspective mappers move the position and then turn the angle and scale by the map's Jacobian,
 * wrapping the angle into [0, 2π). Removal uses the same half-open bounds everywhere and keeps
 * survivors in their original order.
 */
#include "geo/keypoints.hpp"

#include <cmath>
#include <string>

#include "json/number_text.hpp"

namespace kavro {

namespace {

// Where a format keeps its columns; -1 for a column it lacks.
struct KeypointLayout {
    // Each field is an index into the four-column row, or -1 when the format has no such column.
    int x, y, angle, scale;
};

// Xysa stores scale before angle, so its layout is {0, 1, 3, 2}: angle in column 3, scale in
// column 2.
KeypointLayout keypoint_layout(KeypointFormat format) {
    switch (format) {
        case KeypointFormat::Xy: return {0, 1, -1, -1};
        case KeypointFormat::Yx: return {1, 0, -1, -1};
        case KeypointFormat::Xya: return {0, 1, 2, -1};
        case KeypointFormat::Xys: return {0, 1, -1, 2};
        case KeypointFormat::Xyas: return {0, 1, 2, 3};
        case KeypointFormat::Xysa: return {0, 1, 3, 2};
    }
    // Reached only for a value outside the enumerators listed above.
    internal_error("kavro: unknown keypoint format");
}

// Half-open bounds: a point exactly on the right or bottom edge is outside.
// NaN positions fail every comparison and count as outside.
inline bool inside(double x, double y, double w, double h) { return 0.0 <= x && x < w && 0.0 <= y && y < h; }

}  // namespace

size_t keypoint_format_columns(KeypointFormat format) {
    switch (format) {
        case KeypointFormat::Xy:
        case KeypointFormat::Yx: return 2;
        case KeypointFormat::Xya:
        case KeypointFormat::Xys: return 3;
        case KeypointFormat::Xyas:
        case KeypointFormat::Xysa: return 4;
    }
    internal_error("kavro: unknown keypoint format");
}

// A -1 in the layout skips the row lookup, so an absent angle reads as 0 and an absent scale as 1.
// The offset is added only after the checks: an Xy row {3, 4} with offset 0.5 gives (3.5, 4.5).
Result<AnnotatedKeypoint> read_keypoint_row(const AnnotationRow& row, uint64_t i, const KeypointParams& params,
                                            double offset) {
    const KeypointLayout l = keypoint_layout(params.format);
    const double x = row[l.x];
    const double y = row[l.y];
    double angle = l.angle >= 0 ? row[l.angle] : 0.0;
    const double scale = l.scale >= 0 ? row[l.scale] : 1.0;

    // Messages show only the columns the format uses; the padding is not the caller's.
    auto used = [&] {
        // For an Xy row {1, NaN, 0, 0} this shows [1.0, NaN].
        return json::format_debug_list(std::span<const double>(row.data(), keypoint_format_columns(params.format)));
    };
    if (!std::isfinite(x) || !std::isfinite(y))
        return err(CoreError::invalid_input("keypoint " + std::to_string(i) + " has non-finite coordinates: " + used()));
    if (!std::isfinite(angle) || !std::isfinite(scale))
        return err(
            CoreError::invalid_input("keypoint " + std::to_string(i) + " has a non-finite angle or scale: " + used()));

    // The angle is converted but not wrapped here; wrapping waits for the first geometric op.
    if (params.angle_in_degrees) angle = angle * kDegreesToRadians;
    return AnnotatedKeypoint{offset + x, offset + y, angle, scale, i};
}

Result<std::vector<AnnotatedKeypoint>> collect_keypoints(std::span<const AnnotationRow> rows,
                                                         const KeypointParams& params, double offset) {
    std::vector<AnnotatedKeypoint> out;
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The row's index becomes the keypoint's id. The first failing row returns its error, and
        // the keypoints read so far are discarded.
        KAVRO_ASSIGN_OR_RETURN(AnnotatedKeypoint kp, read_keypoint_row(rows[i], static_cast<uint64_t>(i), params, offset));
        out.push_back(kp);
    }
    return out;
}

// With pixel_index_coords the caller counts pixel centres from 0; the engine
// counts them from 0.5.
static double pixel_offset(const KeypointParams& params) { return params.pixel_index_coords ? 0.5 : 0.0; }

Result<std::vector<AnnotatedKeypoint>> read_keypoints(std::span<const AnnotationRow> rows,
                                                      const KeypointParams& params) {
    return collect_keypoints(rows, params, pixel_offset(params));
}

AnnotationRows write_keypoints(std::span<const AnnotatedKeypoint> keypoints, const KeypointParams& params,
                               uint64_t height, uint64_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    const double offset = pixel_offset(params);
    AnnotationRows out;
    out.rows.reserve(keypoints.size());
    out.ids.reserve(keypoints.size());
    for (const AnnotatedKeypoint& kp : keypoints) {
        // The test uses engine coordinates, before the offset is taken off, against the final
        // width and height.
        if (params.remove_invisible && !inside(kp.x, kp.y, W, H)) continue;
        // This undoes the degree conversion made on reading, so the caller gets back the unit it
        // supplied.
        const double a = params.angle_in_degrees ? kp.angle * kRadiansToDegrees : kp.angle;
        const double x = kp.x - offset;
        const double y = kp.y - offset;
        // Unused trailing columns are written as zero, so every row keeps four columns, as the
        // input rows do.
        AnnotationRow row{};
        switch (params.format) {
            case KeypointFormat::Xy: row = {x, y, 0.0, 0.0}; break;
            case KeypointFormat::Yx: row = {y, x, 0.0, 0.0}; break;
            case KeypointFormat::Xya: row = {x, y, a, 0.0}; break;
            case KeypointFormat::Xys: row = {x, y, kp.scale, 0.0}; break;
            case KeypointFormat::Xyas: row = {x, y, a, kp.scale}; break;
            case KeypointFormat::Xysa: row = {x, y, kp.scale, a}; break;
        }
        out.rows.push_back(row);
        out.ids.push_back(kp.id);
    }
    return out;
}

// For example, -π/2 gives 3π/2 and 5π gives π.
double wrap_angle(double r) {
    r = std::fmod(r, kTwoPi);
    if (r < 0.0) r = r + kTwoPi;
    // A tiny negative r makes r + 2π round to 2π itself, which is outside
    // [0, 2π); that direction is 0.
    if (r >= kTwoPi) r = 0.0;
    return r;
}

// Multiplying the Jacobian by the unit direction (cos, sin) gives the mapped direction, and atan2
// gives its angle. The column norms are the lengths of the images of the unit x and unit y
// vectors.
void apply_keypoint_jacobian(AnnotatedKeypoint& kp, double j00, double j01, double j10, double j11) {
    const double c = std::cos(kp.angle);
    const double s = std::sin(kp.angle);
    // A horizontal flip (j00 = -1, j11 = 1) sends angle 0 to atan2(0, -1) = π.
    kp.angle = wrap_angle(std::atan2(j10 * c + j11 * s, j00 * c + j01 * s));
    // fmax keeps the other length when one is NaN, and NaN only when both are.
    kp.scale = kp.scale * std::fmax(std::hypot(j00, j10), std::hypot(j01, j11));
}

void map_keypoints_affine(std::vector<AnnotatedKeypoint>& keypoints, const AffineMatrix& m, double out_width,
                          double out_height, bool remove_invisible) {
    // The Jacobian is the matrix itself, the same everywhere.
    const double factor = std::fmax(std::hypot(m.a, m.d), std::hypot(m.b, m.e));
    // Every keypoint is rewritten before the removal test; the kept ones close
    // ranks in order.
    size_t kept = 0;
    // This is an in-place compaction. Since kept never exceeds i, a write never overwrites an
    // entry that has not been read yet.
    for (size_t i = 0; i < keypoints.size(); ++i) {
        AnnotatedKeypoint kp = keypoints[i];
        const Point2 p = apply_affine(m, kp.x, kp.y);
        kp.x = p.x;
        kp.y = p.y;
        const double c = std::cos(kp.angle);
        const double s = std::sin(kp.angle);
        kp.angle = wrap_angle(std::atan2(m.d * c + m.e * s, m.a * c + m.b * s));
        kp.scale = kp.scale * factor;
        if (remove_invisible && !inside(kp.x, kp.y, out_width, out_height)) continue;
        keypoints[kept++] = kp;
    }
    keypoints.resize(kept);
}

void move_keypoints_affine(std::vector<AnnotatedKeypoint>& keypoints, const AffineMatrix& m, uint64_t out_height,
                           uint64_t out_width, bool remove_invisible) {
    // The height and width arrive in that order and are passed on as width, then height.
    map_keypoints_affine(keypoints, m, static_cast<double>(out_width), static_cast<double>(out_height),
                         remove_invisible);
}

bool map_keypoint_perspective(AnnotatedKeypoint& kp, const Homography& h, bool remove_invisible, double out_width,
                              double out_height) {
    const double w = homography_weight(h, kp.x, kp.y);
    // The point is dropped whatever remove_invisible says, and kp is left unchanged.
    if (w <= kHorizonWeight) return false;
    const Point2 n = homography_numerators(h, kp.x, kp.y);
    const double X = n.x;
    const double Y = n.y;
    const double w2 = w * w;
    // The quotient rule applied to X/w and Y/w: for example, d(X/w)/dx = (h00·w − X·h20) / w².
    const double j00 = (h.h00 * w - X * h.h20) / w2;
    const double j01 = (h.h01 * w - X * h.h21) / w2;
    const double j10 = (h.h10 * w - Y * h.h20) / w2;
    const double j11 = (h.h11 * w - Y * h.h21) / w2;
    kp.x = X / w;
    kp.y = Y / w;
    apply_keypoint_jacobian(kp, j00, j01, j10, j11);
    // True means the keypoint is kept; it can be false only when remove_invisible is set.
    return !(remove_invisible && !inside(kp.x, kp.y, out_width, out_height));
}

void drop_keypoints_in_holes(std::vector<AnnotatedKeypoint>& keypoints, std::span<const PixelRect> holes) {
    if (holes.empty()) return;
    // erase_if compacts the vector in place and keeps the order of the survivors.
    std::erase_if(keypoints, [&](const AnnotatedKeypoint& kp) {
        for (const PixelRect& hole : holes) {
            // The same half-open test as the image bounds: a point exactly on x_max or y_max is
            // kept, and so is a NaN position.
            if (static_cast<double>(hole.x_min) <= kp.x && kp.x < static_cast<double>(hole.x_max) &&
                static_cast<double>(hole.y_min) <= kp.y && kp.y < static_cast<double>(hole.y_max))
                return true;
        }
        return false;
    });
}

}  // namespace kavro
